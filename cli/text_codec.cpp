#include "cli/text_codec.hpp"

#include <array>

#include "cli/iconv_codec.hpp"
#include "cli/locale_charset.hpp"
#include "cli/utf_codecs.hpp"

namespace cli {

Text asciiText(std::string_view ascii) { return Text(ascii.begin(), ascii.end()); }

CodecResult TextCodec::finishDecode(std::span<char32_t>) { return {0, 0, CodecStop::InputUsed}; }

CodecResult TextCodec::finishEncode(std::span<unsigned char>) { return {0, 0, CodecStop::InputUsed}; }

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

std::unique_ptr<TextCodec> makeLocaleCodec() { return makeCodec(localeCharset()); }

namespace {

// Runs a whole conversion through a fixed block of output, calling
// `onStop` for the unit at which the codec stopped with Invalid or Incomplete;
// `onStop` consumes that unit and returns how many input units it took.
// `finish` empties the codec of what it holds back: before such a unit, so
// that what came before it stays before it, and at the end, so that nothing
// is lost or carried into the next conversion with the same codec.
template <class In, class Out, class Convert, class Finish, class OnStop>
void convertAll(std::span<const In> in, std::basic_string<Out>& result, Convert convert, Finish finish, OnStop onStop) {
  std::array<Out, 1024> block;
  const auto flush = [&] {
    for (;;) {
      const CodecResult step = finish(std::span<Out>(block));
      result.append(block.data(), step.produced);
      if (step.stop != CodecStop::OutputFull) return;
    }
  };
  while (!in.empty()) {
    const CodecResult step = convert(in, std::span<Out>(block));
    result.append(block.data(), step.produced);
    in = in.subspan(step.consumed);
    if (step.stop == CodecStop::Invalid || step.stop == CodecStop::Incomplete) {
      flush();
      in = in.subspan(onStop(in));
    }
  }
  flush();
}

}  // namespace

Text decodeLossless(TextCodec& codec, std::string_view bytes) {
  Text text;
  std::span<const unsigned char> in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // A word is complete, so an incomplete sequence at its end can never be
  // completed: its first byte is taken alone like an invalid one.
  convertAll<unsigned char, char32_t>(
      in, text, [&](auto i, auto o) { return codec.decode(i, o); }, [&](auto o) { return codec.finishDecode(o); },
      [&](std::span<const unsigned char> rest) {
        const unsigned char b = rest.front();
        text.push_back(b < 0x80 ? char32_t{b} : char32_t{0xDC00u + b});
        return std::size_t{1};
      });
  return text;
}

std::string encodeLossless(TextCodec& codec, TextView text) {
  std::basic_string<unsigned char> bytes;
  std::span<const char32_t> in(text.data(), text.size());
  convertAll<char32_t, unsigned char>(
      in, bytes, [&](auto i, auto o) { return codec.encode(i, o); }, [&](auto o) { return codec.finishEncode(o); },
      [&](std::span<const char32_t> rest) {
        const char32_t c = rest.front();
        if (c >= 0xDC80 && c <= 0xDCFF) bytes.push_back(static_cast<unsigned char>(c - 0xDC00));
        return std::size_t{1};  // anything else cannot have come from a decoded word
      });
  return std::string(bytes.begin(), bytes.end());
}

std::string encodeDropping(TextCodec& codec, TextView text) {
  std::basic_string<unsigned char> bytes;
  std::span<const char32_t> in(text.data(), text.size());
  convertAll<char32_t, unsigned char>(
      in, bytes, [&](auto i, auto o) { return codec.encode(i, o); }, [&](auto o) { return codec.finishEncode(o); },
      [](std::span<const char32_t>) { return std::size_t{1}; });
  return std::string(bytes.begin(), bytes.end());
}

Text decodeDropping(TextCodec& codec, std::string_view bytes) {
  Text text;
  std::span<const unsigned char> in(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  convertAll<unsigned char, char32_t>(
      in, text, [&](auto i, auto o) { return codec.decode(i, o); }, [&](auto o) { return codec.finishDecode(o); },
      [](std::span<const unsigned char>) { return std::size_t{1}; });
  return text;
}

}  // namespace cli
