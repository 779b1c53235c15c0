// Feeds the strict UTF-8 decoder arbitrary bytes through outputs of every
// small size and checks each verdict against a plain reading of the Unicode
// table of well-formed UTF-8 byte sequences.
//
// Input layout: the first byte chooses the room of the output (0..63), the
// rest is the text.
//
// Every check is linear in the input and reuses its buffers, so a run keeps
// its pace as inputs grow to kilobytes. The checks themselves are built
// without coverage instrumentation (see CMakeLists.txt): the fuzzer is guided
// by the decoder's branches, and does not pay for tracing ours.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "cli/frame/utf_codecs.hpp"

namespace {

using frame::CodecResult;
using frame::CodecStop;

// One row of the table of well-formed sequences: the range of the first
// byte and the ranges of the bytes that must follow it.
struct Row {
  unsigned char firstLow, firstHigh;
  int trailing;
  unsigned char low[3], high[3];
};

constexpr Row wellFormed[] = {
    {0x00, 0x7F, 0, {}, {}},
    {0xC2, 0xDF, 1, {0x80}, {0xBF}},
    {0xE0, 0xE0, 2, {0xA0, 0x80}, {0xBF, 0xBF}},
    {0xE1, 0xEC, 2, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xED, 0xED, 2, {0x80, 0x80}, {0x9F, 0xBF}},
    {0xEE, 0xEF, 2, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xF0, 0xF0, 3, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF1, 0xF3, 3, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF4, 0xF4, 3, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
};

// The row each first byte begins, or nullptr: the table above, indexed once
// so that reading costs one look-up per character.
constexpr std::array<const Row*, 256> rowOfFirstByte = [] {
  std::array<const Row*, 256> rows{};
  for (const Row& row : wellFormed) {
    for (unsigned b = row.firstLow; b <= row.firstHigh; ++b) rows[b] = &row;
  }
  return rows;
}();

// The whole input read with no limit on the output: the characters, the
// byte offset after each, and why reading ended.
struct Reading {
  std::vector<char32_t> chars;
  std::vector<std::size_t> ends;
  CodecStop stop = CodecStop::InputUsed;
};

// Fills `r` (emptied first, its room kept) with the reading of the input.
void readReference(const unsigned char* in, std::size_t size, Reading& r) {
  r.chars.clear();
  r.ends.clear();
  r.stop = CodecStop::InputUsed;
  std::size_t at = 0;
  while (at < size) {
    const unsigned char b = in[at];
    const Row* row = rowOfFirstByte[b];
    if (row == nullptr) {
      // No sequence begins with 0x80..0xC1. A byte from 0xF5 up waits for a
      // second byte like any other lead, and no second byte can follow it.
      r.stop = (b >= 0xF5 && at + 1 == size) ? CodecStop::Incomplete : CodecStop::Invalid;
      return;
    }
    char32_t c = row->trailing == 0 ? b : static_cast<char32_t>(b & (0x3F >> row->trailing));
    for (int k = 0; k < row->trailing; ++k) {
      const std::size_t pos = at + 1 + static_cast<std::size_t>(k);
      if (pos == size) {
        r.stop = CodecStop::Incomplete;
        return;
      }
      if (in[pos] < row->low[k] || in[pos] > row->high[k]) {
        r.stop = CodecStop::Invalid;
        return;
      }
      c = (c << 6) | (in[pos] & 0x3Fu);
    }
    at += 1 + static_cast<std::size_t>(row->trailing);
    r.chars.push_back(c);
    r.ends.push_back(at);
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr char32_t untouched = 0xFFFFFFFF;  // no decoder writes this value

// One decode step into `room` characters must give the first characters of
// the reference reading and stop for the right reason. `out` is scratch.
void checkStep(frame::TextCodec& codec, const unsigned char* in, std::size_t size, std::size_t room, const Reading& ref,
               std::vector<char32_t>& out) {
  out.assign(room + 1, untouched);
  const CodecResult r = codec.decode(std::span<const unsigned char>(in, size), std::span<char32_t>(out.data(), room));
  const std::size_t n = ref.chars.size();
  check(r.produced <= room);
  check(out[room] == untouched);  // nothing written past the room given
  if (n > room) {
    check(r.stop == CodecStop::OutputFull);
    check(r.produced == room);
  } else if (n == room && ref.stop != CodecStop::InputUsed) {
    // Full output and a bad sequence next: either reason is a true account.
    check(r.stop == CodecStop::OutputFull || r.stop == ref.stop);
    check(r.produced == n);
  } else {
    check(r.stop == ref.stop);
    check(r.produced == n);
  }
  for (std::size_t i = 0; i < r.produced; ++i) check(out[i] == ref.chars[i]);
  check(r.consumed == (r.produced == 0 ? 0 : ref.ends[r.produced - 1]));
}

// Decoding on from each stop with the small room must reassemble the
// reading: every piece matches the reference where it lands, so the check
// is linear however small the room.
void checkPieces(frame::TextCodec& codec, const unsigned char* in, std::size_t size, std::size_t room,
                 const Reading& ref, std::vector<char32_t>& out) {
  out.assign(room, untouched);
  std::size_t at = 0;
  std::size_t got = 0;
  CodecResult r{};
  do {
    r = codec.decode(std::span<const unsigned char>(in + at, size - at), std::span<char32_t>(out.data(), room));
    check(r.stop != CodecStop::OutputFull || r.produced == room);
    check(got + r.produced <= ref.chars.size());
    for (std::size_t i = 0; i < r.produced; ++i) check(out[i] == ref.chars[got + i]);
    got += r.produced;
    at += r.consumed;
    check(at == (got == 0 ? 0 : ref.ends[got - 1]));
  } while (r.stop == CodecStop::OutputFull);
  check(got == ref.chars.size());
  check(r.stop == ref.stop);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t room = data[0] & 63u;
  const unsigned char* in = data + 1;
  const std::size_t length = size - 1;
  // Kept between inputs: the fuzzer calls from one thread, and reusing the
  // room spares an allocation and its page faults per buffer per input.
  static Reading ref;
  static std::vector<char32_t> out;
  static std::vector<unsigned char> bytes;
  readReference(in, length, ref);
  const auto codec = frame::makeUtf8Codec();

  checkStep(*codec, in, length, room, ref, out);
  checkStep(*codec, in, length, length + 1, ref, out);  // room for everything
  if (room > 0) checkPieces(*codec, in, length, room, ref, out);

  // What was decoded encodes back to exactly the bytes it came from.
  bytes.assign(ref.chars.size() * 4 + 1, 0);
  const CodecResult e = codec->encode(ref.chars, bytes);
  check(e.stop == CodecStop::InputUsed && e.consumed == ref.chars.size());
  const std::size_t used = ref.ends.empty() ? 0 : ref.ends.back();
  check(e.produced == used);
  for (std::size_t i = 0; i < used; ++i) check(bytes[i] == in[i]);
  return 0;
}
