// The choice of a codec by codeset name, and the locale's own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/frame/text_codec.hpp"

namespace frame {

// The codeset name reduced to the form that chooses among our own codecs:
// ASCII letters upper-cased, hyphens removed ("utf-8" -> "UTF8").
std::string normalizedCodesetName(std::string_view name);

// The codec for a codeset name as the platform spells it: our own codecs for
// UTF-8, UTF-16 and UTF-32 (with or without LE/BE), iconv for every other name.
std::unique_ptr<TextCodec> makeCodec(std::string_view codesetName);

// A new codec for the current locale's character encoding.
std::unique_ptr<TextCodec> makeLocaleCodec();

}  // namespace frame
