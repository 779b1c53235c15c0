#include "cli/frame/text_codec.hpp"

#include <array>

namespace frame {

CodecResult TextCodec::finishDecode(std::span<char32_t>) {
  return {0, 0, CodecStop::InputUsed};
}

CodecResult TextCodec::finishEncode(std::span<unsigned char>) {
  return {0, 0, CodecStop::InputUsed};
}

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

}  // namespace frame
