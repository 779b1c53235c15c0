#include "cli/frame/utf_codecs.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace frame {
namespace {

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// A code point every Unicode encoding form can carry: no surrogate, nothing
// above U+10FFFF.
bool isScalarValue(std::uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The number of leading bytes below 0x80 in a block of sixteen.
int asciiPrefix(const unsigned char* block) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, block, 8);
    std::memcpy(&b, block + 8, 8);
    // The lowest set high bit marks the first byte that is not ASCII.
    const std::uint64_t highA = a & 0x8080808080808080ull;
    if (highA != 0) return std::countr_zero(highA) / 8;
    const std::uint64_t highB = b & 0x8080808080808080ull;
    return highB != 0 ? 8 + std::countr_zero(highB) / 8 : 16;
  } else {
    int n = 0;
    while (n < 16 && block[n] < 0x80) ++n;
    return n;
  }
}

class Utf8Codec final : public TextCodec {
 public:
  // A sequence is judged byte by byte as its bytes arrive: the second byte's
  // range excludes overlong forms (after E0 and F0), encoded surrogates
  // (after ED) and values above U+10FFFF (after F4); F5..FF wait for a
  // second byte and are invalid whatever it is.
  CodecResult decode(std::span<const unsigned char> in, std::span<char32_t> out) override {
    const unsigned char* p = in.data();
    const unsigned char* const end = p + in.size();
    char32_t* q = out.data();
    char32_t* const qEnd = q + out.size();
    CodecStop stop = CodecStop::InputUsed;
    while (p != end) {
      if (q == qEnd) {
        stop = CodecStop::OutputFull;
        break;
      }
      const unsigned char b0 = *p;
      if (b0 < 0x80) {
        // The common case: ASCII, sixteen bytes at a time. All sixteen are
        // widened (from a local copy, which lets the compiler use vector
        // code) and the ASCII run at their start is kept; the rest is
        // written over by what follows, inside the room we were given.
        if (end - p >= 16 && qEnd - q >= 16) {
          unsigned char block[16];
          std::memcpy(block, p, 16);
          for (int i = 0; i < 16; ++i) q[i] = block[i];
          const int ascii = asciiPrefix(block);
          p += ascii;
          q += ascii;
        } else {
          *q++ = b0;
          ++p;
        }
        continue;
      }
      const std::ptrdiff_t present = end - p;
      if (b0 < 0xC2) {
        stop = CodecStop::Invalid;
        break;
      }
      if (present < 2) {
        stop = CodecStop::Incomplete;
        break;
      }
      const unsigned char b1 = p[1];
      if (b0 < 0xE0) {
        if (!isContinuation(b1)) {
          stop = CodecStop::Invalid;
          break;
        }
        *q++ = (char32_t{b0 & 0x1Fu} << 6) | (b1 & 0x3Fu);
        p += 2;
        continue;
      }
      if (b0 < 0xF0) {
        const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < low || b1 > high || (present >= 3 && !isContinuation(p[2]))) {
          stop = CodecStop::Invalid;
          break;
        }
        if (present < 3) {
          stop = CodecStop::Incomplete;
          break;
        }
        *q++ = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (p[2] & 0x3Fu);
        p += 3;
        continue;
      }
      const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
      if (b0 > 0xF4 || b1 < low || b1 > high || (present >= 3 && !isContinuation(p[2])) ||
          (present >= 4 && !isContinuation(p[3]))) {
        stop = CodecStop::Invalid;
        break;
      }
      if (present < 4) {
        stop = CodecStop::Incomplete;
        break;
      }
      *q++ =
          (char32_t{b0 & 0x07u} << 18) | (char32_t{b1 & 0x3Fu} << 12) | (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
      p += 4;
    }
    return {static_cast<std::size_t>(p - in.data()), static_cast<std::size_t>(q - out.data()), stop};
  }

  CodecResult encode(std::span<const char32_t> in, std::span<unsigned char> out) override {
    std::size_t i = 0;
    std::size_t n = 0;
    for (; i < in.size(); ++i) {
      const char32_t c = in[i];
      const std::size_t room = out.size() - n;
      if (!isScalarValue(c)) return {i, n, CodecStop::Invalid};
      if (c < 0x80) {
        if (room < 1) return {i, n, CodecStop::OutputFull};
        out[n++] = static_cast<unsigned char>(c);
      } else if (c < 0x800) {
        if (room < 2) return {i, n, CodecStop::OutputFull};
        out[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        if (room < 3) return {i, n, CodecStop::OutputFull};
        out[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      } else {
        if (room < 4) return {i, n, CodecStop::OutputFull};
        out[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
        out[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        out[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      }
    }
    return {i, n, CodecStop::InputUsed};
  }
};

// UTF-16 and UTF-32 share the handling of the byte order and its mark.
class UnitCodec : public TextCodec {
 public:
  UnitCodec(ByteOrder byteOrder, bool detect) : order(byteOrder), detectMark(detect) {}

 protected:
  // Reads the mark at the very start of the input, once. Returns the bytes
  // it took (0 when there is no mark), or -1 while the bytes present are the
  // beginning of a mark and too few to tell. Bytes that begin no mark settle
  // it before a whole unit is there: they come again with the rest, and
  // still begin no mark.
  std::ptrdiff_t takeMark(std::span<const unsigned char> in, std::size_t unit) {
    if (!detectMark) return 0;
    static constexpr unsigned char big16[] = {0xFE, 0xFF};
    static constexpr unsigned char little16[] = {0xFF, 0xFE};
    static constexpr unsigned char big32[] = {0x00, 0x00, 0xFE, 0xFF};
    static constexpr unsigned char little32[] = {0xFF, 0xFE, 0x00, 0x00};
    const unsigned char* const big = unit == 2 ? big16 : big32;
    const unsigned char* const little = unit == 2 ? little16 : little32;
    const std::size_t present = std::min(in.size(), unit);
    const bool maybeBig = std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(present), big);
    const bool maybeLittle = std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(present), little);
    if (present < unit && (maybeBig || maybeLittle)) return -1;
    detectMark = false;
    if (present < unit || (!maybeBig && !maybeLittle)) return 0;
    order = maybeBig ? ByteOrder::Big : ByteOrder::Little;
    return static_cast<std::ptrdiff_t>(unit);
  }

  std::uint32_t read(const unsigned char* p, std::size_t unit) const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < unit; ++i) {
      const std::size_t at = order == ByteOrder::Big ? i : unit - 1 - i;
      v = (v << 8) | p[at];
    }
    return v;
  }

  void write(unsigned char* p, std::uint32_t v, std::size_t unit) const {
    for (std::size_t i = 0; i < unit; ++i) {
      const std::size_t at = order == ByteOrder::Big ? unit - 1 - i : i;
      p[at] = static_cast<unsigned char>(v >> (8 * i));
    }
  }

  ByteOrder order;
  bool detectMark;  // true until the first unit has been seen
};

class Utf16Codec final : public UnitCodec {
 public:
  using UnitCodec::UnitCodec;

  static bool isLowSurrogateHighByte(unsigned char b) { return b >= 0xDC && b <= 0xDF; }

  CodecResult decode(std::span<const unsigned char> in, std::span<char32_t> out) override {
    const std::ptrdiff_t mark = takeMark(in, 2);
    if (mark < 0) return {0, 0, in.empty() ? CodecStop::InputUsed : CodecStop::Incomplete};
    std::size_t i = static_cast<std::size_t>(mark);
    std::size_t n = 0;
    while (i < in.size()) {
      if (n == out.size()) return {i, n, CodecStop::OutputFull};
      const std::size_t left = in.size() - i;
      // A lone byte of a unit is its high byte in big-endian order, and
      // DC..DF there make a low surrogate: valid only after a high one. In
      // little-endian order the high byte comes second, so one byte tells nothing.
      if (left < 2) {
        const bool lowSurrogate = order == ByteOrder::Big && isLowSurrogateHighByte(in[i]);
        return {i, n, lowSurrogate ? CodecStop::Invalid : CodecStop::Incomplete};
      }
      const std::uint32_t u = read(&in[i], 2);
      if (u >= 0xDC00 && u <= 0xDFFF) return {i, n, CodecStop::Invalid};
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (left < 4) {
          const bool noLowSurrogate = left == 3 && order == ByteOrder::Big && !isLowSurrogateHighByte(in[i + 2]);
          return {i, n, noLowSurrogate ? CodecStop::Invalid : CodecStop::Incomplete};
        }
        const std::uint32_t low = read(&in[i + 2], 2);
        if (low < 0xDC00 || low > 0xDFFF) return {i, n, CodecStop::Invalid};
        out[n++] = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 4;
      } else {
        out[n++] = u;
        i += 2;
      }
    }
    return {i, n, CodecStop::InputUsed};
  }

  CodecResult encode(std::span<const char32_t> in, std::span<unsigned char> out) override {
    std::size_t i = 0;
    std::size_t n = 0;
    for (; i < in.size(); ++i) {
      const char32_t c = in[i];
      if (!isScalarValue(c)) return {i, n, CodecStop::Invalid};
      const std::size_t need = c < 0x10000 ? 2 : 4;
      if (out.size() - n < need) return {i, n, CodecStop::OutputFull};
      if (c < 0x10000) {
        write(&out[n], c, 2);
      } else {
        write(&out[n], 0xD800 + ((c - 0x10000) >> 10), 2);
        write(&out[n + 2], 0xDC00 + ((c - 0x10000) & 0x3FF), 2);
      }
      n += need;
    }
    return {i, n, CodecStop::InputUsed};
  }
};

class Utf32Codec final : public UnitCodec {
 public:
  using UnitCodec::UnitCodec;

  // Whether some unit that begins with the `present` bytes at `p` (fewer
  // than four) is a scalar value.
  bool mayBecomeScalarValue(const unsigned char* p, std::size_t present) const {
    if (present == 0) return true;
    const unsigned missingBits = 8 * static_cast<unsigned>(4 - present);
    std::uint32_t known = 0;
    if (order == ByteOrder::Big) {
      // The bytes present are the high ones: the completions are one range.
      for (std::size_t k = 0; k < present; ++k) known = (known << 8) | p[k];
      const std::uint32_t lowest = known << missingBits;
      const std::uint32_t highest = lowest | ((std::uint32_t{1} << missingBits) - 1);
      return lowest <= 0x10FFFF && !(lowest >= 0xD800 && highest <= 0xDFFF);
    }
    // The bytes present are the low ones: the completions are `known` plus
    // the multiples of 2^(8 * present), and the two smallest decide. With
    // two bytes present a surrogate `known` has its next one in plane 1;
    // with three, every completion but `known` lies above U+10FFFF.
    for (std::size_t k = present; k > 0; --k) known = (known << 8) | p[k - 1];
    const std::uint32_t step = std::uint32_t{1} << (8 * present);
    return isScalarValue(known) || isScalarValue(known + step);
  }

  CodecResult decode(std::span<const unsigned char> in, std::span<char32_t> out) override {
    const std::ptrdiff_t mark = takeMark(in, 4);
    if (mark < 0) return {0, 0, in.empty() ? CodecStop::InputUsed : CodecStop::Incomplete};
    std::size_t i = static_cast<std::size_t>(mark);
    std::size_t n = 0;
    while (i < in.size()) {
      if (n == out.size()) return {i, n, CodecStop::OutputFull};
      const std::size_t left = in.size() - i;
      if (left < 4) return {i, n, mayBecomeScalarValue(&in[i], left) ? CodecStop::Incomplete : CodecStop::Invalid};
      const std::uint32_t u = read(&in[i], 4);
      if (!isScalarValue(u)) return {i, n, CodecStop::Invalid};
      out[n++] = u;
      i += 4;
    }
    return {i, n, CodecStop::InputUsed};
  }

  CodecResult encode(std::span<const char32_t> in, std::span<unsigned char> out) override {
    std::size_t i = 0;
    std::size_t n = 0;
    for (; i < in.size(); ++i) {
      const char32_t c = in[i];
      if (!isScalarValue(c)) return {i, n, CodecStop::Invalid};
      if (out.size() - n < 4) return {i, n, CodecStop::OutputFull};
      write(&out[n], c, 4);
      n += 4;
    }
    return {i, n, CodecStop::InputUsed};
  }
};

}  // namespace

std::unique_ptr<TextCodec> makeUtf8Codec() {
  return std::make_unique<Utf8Codec>();
}

std::unique_ptr<TextCodec> makeUtf16Codec(ByteOrder order, bool detectByteOrderMark) {
  return std::make_unique<Utf16Codec>(order, detectByteOrderMark);
}

std::unique_ptr<TextCodec> makeUtf32Codec(ByteOrder order, bool detectByteOrderMark) {
  return std::make_unique<Utf32Codec>(order, detectByteOrderMark);
}

std::string renderUtf8(TextView text) {
  Utf8Codec codec;
  std::string out;
  unsigned char bytes[4];
  for (char32_t c : text) {
    const CodecResult r = codec.encode(std::span<const char32_t>(&c, 1), bytes);
    if (r.stop == CodecStop::Invalid) {
      out.push_back('?');
    } else {
      out.append(reinterpret_cast<const char*>(bytes), r.produced);
    }
  }
  return out;
}

}  // namespace frame
