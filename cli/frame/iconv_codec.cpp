#include "cli/frame/iconv_codec.hpp"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "cli/frame/io_error.hpp"

namespace frame {
namespace {

// Code points travel through iconv as 32-bit units in host order. glibc's
// wchar_t is exactly that, and its "WCHAR_T" is built into the C library:
// no conversion module has to be loaded for it, and no byte-order mark is written.
constexpr const char* hostUtf32 = "WCHAR_T";

class IconvCodec final : public TextCodec {
 public:
  IconvCodec(iconv_t decoder, iconv_t encoder) : toChars(decoder), toBytes(encoder) {}
  ~IconvCodec() override {
    ::iconv_close(toChars);
    ::iconv_close(toBytes);
  }
  IconvCodec(const IconvCodec&) = delete;
  IconvCodec& operator=(const IconvCodec&) = delete;

  CodecResult decode(std::span<const unsigned char> in, std::span<char32_t> out) override {
    char* inPtr = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    std::size_t inLeft = in.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    std::size_t outLeft = out.size() * sizeof(char32_t);
    const std::size_t r = ::iconv(toChars, &inPtr, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    const CodecResult done{in.size() - inLeft, (out.size() * sizeof(char32_t) - outLeft) / sizeof(char32_t),
                           CodecStop::InputUsed};
    if (r != static_cast<std::size_t>(-1)) return done;
    switch (err) {
      case EINVAL: return {done.consumed, done.produced, CodecStop::Incomplete};
      case EILSEQ: return {done.consumed, done.produced, CodecStop::Invalid};
      case E2BIG: return {done.consumed, done.produced, CodecStop::OutputFull};
      default: throw errnoToIOError("iconv", err, nullptr, std::nullopt);
    }
  }

  CodecResult encode(std::span<const char32_t> in, std::span<unsigned char> out) override {
    char* inPtr = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    std::size_t inLeft = in.size() * sizeof(char32_t);
    char* outPtr = reinterpret_cast<char*>(out.data());
    std::size_t outLeft = out.size();
    const std::size_t r = ::iconv(toBytes, &inPtr, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    const CodecResult done{(in.size() * sizeof(char32_t) - inLeft) / sizeof(char32_t), out.size() - outLeft,
                           CodecStop::InputUsed};
    if (r != static_cast<std::size_t>(-1)) return done;
    switch (err) {
      case EILSEQ:
      case EINVAL: return {done.consumed, done.produced, CodecStop::Invalid};
      case E2BIG: return {done.consumed, done.produced, CodecStop::OutputFull};
      default: throw errnoToIOError("iconv", err, nullptr, std::nullopt);
    }
  }

  CodecResult finishDecode(std::span<char32_t> out) override {
    const std::size_t room = out.size() * sizeof(char32_t);
    const CodecResult done = finish(toChars, reinterpret_cast<char*>(out.data()), room);
    return {0, done.produced / sizeof(char32_t), done.stop};
  }

  CodecResult finishEncode(std::span<unsigned char> out) override {
    return finish(toBytes, reinterpret_cast<char*>(out.data()), out.size());
  }

 private:
  // iconv without input writes what the conversion still holds back (a
  // letter waiting for a combining mark, the sequence that ends a shift
  // state) and returns it to its initial state. `produced` counts bytes.
  static CodecResult finish(iconv_t conversion, char* out, std::size_t room) {
    char* outPtr = out;
    std::size_t outLeft = room;
    const std::size_t r = ::iconv(conversion, nullptr, nullptr, &outPtr, &outLeft);
    const int err = errno;
    const CodecResult done{0, room - outLeft, CodecStop::InputUsed};
    if (r != static_cast<std::size_t>(-1)) return done;
    if (err == E2BIG) return {0, done.produced, CodecStop::OutputFull};
    throw errnoToIOError("iconv", err, nullptr, std::nullopt);
  }

  iconv_t toChars;
  iconv_t toBytes;
};

}  // namespace

std::unique_ptr<TextCodec> makeIconvCodec(std::string_view codesetName) {
  const std::string name(codesetName);
  // iconv_open's own way of saying it failed.
  const iconv_t failed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  iconv_t decoder = ::iconv_open(hostUtf32, name.c_str());
  if (decoder == failed) return nullptr;
  iconv_t encoder = ::iconv_open(name.c_str(), hostUtf32);
  if (encoder == failed) {
    ::iconv_close(decoder);
    return nullptr;
  }
  return std::make_unique<IconvCodec>(decoder, encoder);
}

}  // namespace frame
