// Text in the program is a sequence of Unicode code points; this is the
// interface of the codecs that turn it into bytes of the locale's encoding and back.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// Text as the program holds it: one code point per element. Words of the
// command line may hold the escape characters U+DC80..U+DCFF for bytes that
// did not decode.
using Text = std::u32string;
using TextView = std::u32string_view;

// Widens an ASCII literal; every byte must be below 0x80.
Text asciiText(std::string_view ascii);

// Why a conversion step stopped.
enum class CodecStop {
  InputUsed,   // every input unit was converted
  OutputFull,  // the next result does not fit into the room that is left
  Incomplete,  // decoding: the bytes left begin a sequence whose end is missing
  Invalid,     // decoding: an invalid sequence; encoding: a character the encoding lacks
};

struct CodecResult {
  std::size_t consumed;  // input units used
  std::size_t produced;  // output units written
  CodecStop stop;
};

// A codec for one codeset. Decoding may keep state between calls (a
// byte-order mark seen at the very start, iconv's shift state), so every
// stream owns its own codec. Neither call is thread-safe.
class TextCodec {
 public:
  virtual ~TextCodec() = default;
  // Converts complete byte sequences of `in` into code points in `out`.
  // A failure of the conversion itself (not of the input) raises an IOError.
  virtual CodecResult decode(std::span<const unsigned char> in, std::span<char32_t> out) = 0;
  // Converts code points of `in` into bytes in `out`; stops with Invalid at
  // the first character the encoding cannot represent.
  virtual CodecResult encode(std::span<const char32_t> in, std::span<unsigned char> out) = 0;
  // The end of a conversion: writes what the codec still holds back from
  // earlier calls (iconv keeps a letter of some codesets until it sees
  // whether a combining mark follows) and returns to the initial state.
  // `consumed` is always 0; OutputFull asks for another call with more room.
  // Codecs that keep nothing back produce nothing.
  virtual CodecResult finishDecode(std::span<char32_t> out);
  virtual CodecResult finishEncode(std::span<unsigned char> out);
};

// The codeset name reduced to the form that chooses among our own codecs:
// ASCII letters upper-cased, hyphens removed ("utf-8" -> "UTF8").
std::string normalizedCodesetName(std::string_view name);

// The codec for a codeset name as the platform spells it: our own codecs for
// UTF-8, UTF-16 and UTF-32 (with or without LE/BE), iconv for every other name.
std::unique_ptr<TextCodec> makeCodec(std::string_view codesetName);

// A new codec for the current locale's character encoding.
std::unique_ptr<TextCodec> makeLocaleCodec();

// Decodes a command-line word without ever failing: a byte at which decoding
// fails becomes U+DC00 plus its value (0x80..0xFF) or its own value (below 0x80).
Text decodeLossless(TextCodec& codec, std::string_view bytes);

// The reverse of decodeLossless: the escape characters become their single
// byte again, so a decoded word encodes back to the bytes it came from.
std::string encodeLossless(TextCodec& codec, TextView text);

// Encodes and leaves out every character the encoding cannot represent.
std::string encodeDropping(TextCodec& codec, TextView text);

// Decodes and leaves out every byte that does not decode.
Text decodeDropping(TextCodec& codec, std::string_view bytes);

}  // namespace cli
