// The interface of the codecs that turn text into bytes of an encoding and
// back, and whole conversions through them.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/frame/text.hpp"

namespace frame {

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

// Decodes a command-line word without ever failing: a byte at which decoding
// fails becomes U+DC00 plus its value (0x80..0xFF) or its own value (below 0x80).
Text decodeLossless(TextCodec& codec, std::string_view bytes);

// The reverse of decodeLossless: the escape characters become their single
// byte again. A decoded word comes back as the bytes it came from only where
// the encoding maps each character to one byte sequence (not in Big5, for
// one), so the children are given the bytes themselves, never this.
std::string encodeLossless(TextCodec& codec, TextView text);

// Encodes and leaves out every character the encoding cannot represent.
std::string encodeDropping(TextCodec& codec, TextView text);

// Decodes and leaves out every byte that does not decode.
Text decodeDropping(TextCodec& codec, std::string_view bytes);

}  // namespace frame
