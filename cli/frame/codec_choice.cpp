#include "cli/frame/codec_choice.hpp"

#include "cli/frame/iconv_codec.hpp"
#include "cli/frame/locale_charset.hpp"
#include "cli/frame/utf_codecs.hpp"

namespace frame {

std::string normalizedCodesetName(std::string_view name) {
  std::string normal;
  normal.reserve(name.size());
  for (char c : name) {
    if (c == '-') continue;
    normal.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return normal;
}

std::unique_ptr<TextCodec> makeCodec(std::string_view codesetName) {
  const std::string normal = normalizedCodesetName(codesetName);
  if (normal == "UTF8") return makeUtf8Codec();
  if (normal == "UTF16") return makeUtf16Codec(ByteOrder::Big, true);
  if (normal == "UTF16LE") return makeUtf16Codec(ByteOrder::Little, false);
  if (normal == "UTF16BE") return makeUtf16Codec(ByteOrder::Big, false);
  if (normal == "UTF32") return makeUtf32Codec(ByteOrder::Big, true);
  if (normal == "UTF32LE") return makeUtf32Codec(ByteOrder::Little, false);
  if (normal == "UTF32BE") return makeUtf32Codec(ByteOrder::Big, false);
  // iconv gets the name as the platform spells it: glibc's C locale says
  // "ANSI_X3.4-1968", which the normal form would not name.
  if (auto codec = makeIconvCodec(codesetName)) return codec;
  // A locale whose codeset iconv does not know cannot be honoured; UTF-8
  // is the closest strict reading of its bytes.
  return makeUtf8Codec();
}

std::unique_ptr<TextCodec> makeLocaleCodec() {
  return makeCodec(localeCharset());
}

}  // namespace frame
