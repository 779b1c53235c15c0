// Every codeset other than the UTF encodings goes through the C library's iconv.
#pragma once

#include <memory>
#include <string_view>

#include "cli/frame/text_codec.hpp"

namespace frame {

// A codec over iconv for `codesetName` as the platform spells it, or nullptr
// when iconv does not know the name.
std::unique_ptr<TextCodec> makeIconvCodec(std::string_view codesetName);

}  // namespace frame
