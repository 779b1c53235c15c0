// Test helpers for the codecs: byte strings, one decode or encode step into
// an output of a chosen size, and readable names for the stop reasons.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/frame/text_codec.hpp"

namespace frame {

inline void PrintTo(CodecStop stop, std::ostream* os) {
  switch (stop) {
    case CodecStop::InputUsed: *os << "InputUsed"; return;
    case CodecStop::OutputFull: *os << "OutputFull"; return;
    case CodecStop::Incomplete: *os << "Incomplete"; return;
    case CodecStop::Invalid: *os << "Invalid"; return;
  }
  *os << "CodecStop(" << static_cast<int>(stop) << ")";
}

}  // namespace frame

namespace frametest {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// What one decode call gave: the characters written and where it stopped.
struct DecodeStep {
  frame::Text text;
  std::size_t consumed;
  frame::CodecStop stop;
};

inline DecodeStep decodeStep(frame::TextCodec& codec, const Bytes& in, std::size_t room = 64) {
  std::vector<char32_t> out(room + 1, U'\uFFFD');
  const frame::CodecResult r =
      codec.decode(std::span<const unsigned char>(in.data(), in.size()), std::span<char32_t>(out.data(), room));
  return {frame::Text(out.data(), r.produced), r.consumed, r.stop};
}

struct EncodeStep {
  Bytes bytes;
  std::size_t consumed;
  frame::CodecStop stop;
};

inline EncodeStep encodeStep(frame::TextCodec& codec, const frame::Text& in, std::size_t room = 64) {
  std::vector<unsigned char> out(room + 1, 0xEE);
  const frame::CodecResult r =
      codec.encode(std::span<const char32_t>(in.data(), in.size()), std::span<unsigned char>(out.data(), room));
  return {Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced)), r.consumed, r.stop};
}

}  // namespace frametest
