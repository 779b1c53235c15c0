// The strict UTF-8, UTF-16 and UTF-32 codecs: which byte sequences they
// accept, when a sequence is invalid and when merely incomplete, and how a
// step ends when its output is full.
#include "cli/frame/utf_codecs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/frame/codec_choice.hpp"
#include "tests/unit/frame/codec_test_support.hpp"

namespace frame {
namespace {

using namespace std::literals;
using frametest::bytes;
using frametest::Bytes;
using frametest::decodeStep;
using frametest::encodeStep;

// Pins down the strict codecs one step at a time: what comes out, how much input is consumed and
// which CodecStop ends the step. Most cases are table rows run through decodeStep or encodeStep,
// and the UTF-16 and UTF-32 decoding tables share checkDecodeCases. A step that stops early leaves
// the refused or unfinished sequence unconsumed, so a caller can offer the same bytes again with
// more behind them. Beyond the samples, one test round-trips every scalar value through UTF-8, and
// another holds the decoders' verdict on short input against prefixes gathered from the encoders.
// Failures are labelled with the input in hex.
std::string hex(const Bytes& b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (const unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The rows sit on the edges where the encoded length or the permitted second byte changes, and on
// both sides of the surrogate gap, 0xD7FF and 0xE000. The sv suffix matters for the NUL row: it
// keeps the length of one, where a plain C string would be empty.
TEST(Utf8Decoder, DecodesEveryLengthClassUpToItsBoundaries) {
  const struct {
    std::string_view in;
    char32_t expected;
  } cases[] = {
      {"\x00"sv, 0x0},
      {"A"sv, 0x41},
      {"\x7F"sv, 0x7F},
      {"\xC2\x80"sv, 0x80},
      {"\xDF\xBF"sv, 0x7FF},
      {"\xE0\xA0\x80"sv, 0x800},
      {"\xED\x9F\xBF"sv, 0xD7FF},
      {"\xEE\x80\x80"sv, 0xE000},
      {"\xEF\xBF\xBF"sv, 0xFFFF},
      {"\xF0\x90\x80\x80"sv, 0x10000},
      {"\xF3\xBF\xBF\xBF"sv, 0xFFFFF},
      {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF},
  };
  const auto codec = makeUtf8Codec();
  for (const auto& c : cases) {
    const Bytes in = bytes(c.in);
    SCOPED_TRACE(hex(in));
    const auto step = decodeStep(*codec, in);
    EXPECT_EQ(step.text, Text(1, c.expected));
    EXPECT_EQ(step.consumed, in.size());
    EXPECT_EQ(step.stop, CodecStop::InputUsed);
  }
  // One character of each length in a row, then z: 1 + 2 + 3 + 4 + 1 = 11 bytes. A decoder that
  // advances by the wrong length loses its place here.
  const auto mixed = decodeStep(*codec, bytes("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"));
  EXPECT_EQ(mixed.text, U"a\u00E9\u20AC\U0001F600z");
  EXPECT_EQ(mixed.consumed, 11u);
  EXPECT_EQ(mixed.stop, CodecStop::InputUsed);
}

TEST(Utf8Decoder, StopsAtABadSequenceAfterTheGoodCharactersBeforeIt) {
  const struct {
    std::string_view in;
    Text text;
    // Counts the bytes of the good characters only. For abc, the euro sign and an encoded
    // surrogate it is 3 + 3 = 6, so the caller finds the bad sequence at that offset.
    std::size_t consumed;
    // Invalid means that no further byte can help, Incomplete that more input might still decide.
    // A final 0xFF is therefore Incomplete, yet the same 0xFF followed by 0x41 is Invalid.
    CodecStop stop;
  } cases[] = {
      // overlong forms
      {"\xC0\x80"sv, U"", 0, CodecStop::Invalid},
      {"\xC1\xBF"sv, U"", 0, CodecStop::Invalid},
      {"\xE0\x80\x80"sv, U"", 0, CodecStop::Invalid},
      {"\xE0\x9F\xBF"sv, U"", 0, CodecStop::Invalid},
      {"\xF0\x80\x80\x80"sv, U"", 0, CodecStop::Invalid},
      {"\xF0\x8F\xBF\xBF"sv, U"", 0, CodecStop::Invalid},
      // encoded surrogates, values above U+10FFFF
      {"\xED\xA0\x80"sv, U"", 0, CodecStop::Invalid},
      {"\xED\xBF\xBF"sv, U"", 0, CodecStop::Invalid},
      {"\xF4\x90\x80\x80"sv, U"", 0, CodecStop::Invalid},
      // a second byte that rules out every completion is enough
      {"\xE0\x80"sv, U"", 0, CodecStop::Invalid},
      {"\xED\xA0"sv, U"", 0, CodecStop::Invalid},
      {"\xF0\x8F"sv, U"", 0, CodecStop::Invalid},
      {"\xF4\x90"sv, U"", 0, CodecStop::Invalid},
      {"\xE2\x41"sv, U"", 0, CodecStop::Invalid},
      {"\xC2\x41"sv, U"", 0, CodecStop::Invalid},
      {"\xC2\xC2\x80"sv, U"", 0, CodecStop::Invalid},
      // a bad later byte
      {"\xE2\x82\x41"sv, U"", 0, CodecStop::Invalid},
      {"\xF0\x90\x41"sv, U"", 0, CodecStop::Invalid},
      {"\xF0\x90\x80\x41"sv, U"", 0, CodecStop::Invalid},
      {"\xF1\x80\xC0"sv, U"", 0, CodecStop::Invalid},
      // a beginning that may still be completed
      {"\xE2\x82"sv, U"", 0, CodecStop::Incomplete},
      {"\xF0\x90\x80"sv, U"", 0, CodecStop::Incomplete},
      {"\xF4\x8F"sv, U"", 0, CodecStop::Incomplete},
      // good characters first
      {"ab\x80"
       "cd"sv,
       U"ab", 2, CodecStop::Invalid},
      {"abc\xE2\x82\xAC\xED\xA0\x80"sv, U"abc\u20AC", 6, CodecStop::Invalid},
      {"x\xE2\x82"sv, U"x", 1, CodecStop::Incomplete},
      {"\xC3\xA9\xFF"sv, U"\u00E9", 2, CodecStop::Incomplete},
      {"\xC3\xA9\xFF\x41"sv, U"\u00E9", 2, CodecStop::Invalid},
      {"a\x00\xC3"sv, Text(U"a\0", 2), 2, CodecStop::Incomplete},
  };
  for (const auto& c : cases) {
    const Bytes in = bytes(c.in);
    SCOPED_TRACE(hex(in));
    const auto codec = makeUtf8Codec();
    const auto step = decodeStep(*codec, in);
    EXPECT_EQ(step.text, c.text);
    EXPECT_EQ(step.consumed, c.consumed);
    EXPECT_EQ(step.stop, c.stop);
  }
}

// Each sequence is cut at every length short of its own, so F4 8F BF BF is tried as F4, F4 8F and
// F4 8F BF. All of them must leave the step waiting, including those whose second byte is at the
// limit of its range.
TEST(Utf8Decoder, CallsEveryTruncatedPrefixOfAValidSequenceIncomplete) {
  const std::string_view sequences[] = {
      "\xC2\x80"sv,     "\xDF\xBF"sv,         "\xE0\xA0\x80"sv,     "\xE2\x82\xAC"sv,     "\xED\x9F\xBF"sv,
      "\xEF\xBF\xBF"sv, "\xF0\x90\x80\x80"sv, "\xF3\xBF\xBF\xBF"sv, "\xF4\x8F\xBF\xBF"sv,
  };
  const auto codec = makeUtf8Codec();
  for (const std::string_view sequence : sequences) {
    for (std::size_t length = 1; length < sequence.size(); ++length) {
      const Bytes prefix = bytes(sequence.substr(0, length));
      SCOPED_TRACE(hex(prefix));
      const auto alone = decodeStep(*codec, prefix);
      EXPECT_EQ(alone.text, U"");
      EXPECT_EQ(alone.consumed, 0u);
      EXPECT_EQ(alone.stop, CodecStop::Incomplete);

      // The same prefix behind a good character: q must be delivered and consumed, while the
      // prefix stays in the input for the next call.
      Bytes afterOne = bytes("q");
      afterOne.insert(afterOne.end(), prefix.begin(), prefix.end());
      const auto after = decodeStep(*codec, afterOne);
      EXPECT_EQ(after.text, U"q");
      EXPECT_EQ(after.consumed, 1u);
      EXPECT_EQ(after.stop, CodecStop::Incomplete);
    }
  }
}

TEST(Utf8Decoder, JudgesAFirstByteAloneByWhetherAnySequenceBeginsWithIt) {
  const auto codec = makeUtf8Codec();
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const auto c = static_cast<unsigned char>(b);
    // 0x80..0xC1 begin nothing: invalid at once. 0xC2..0xFF are incomplete
    // until a second byte is there, 0xF5..0xFF included.
    const CodecStop expected = b <= 0xC1 ? CodecStop::Invalid : CodecStop::Incomplete;
    EXPECT_EQ(decodeStep(*codec, Bytes{c}).stop, expected);
    EXPECT_EQ(decodeStep(*codec, Bytes{c}).consumed, 0u);
    // A byte that begins nothing stays invalid when another follows, so the verdict given on the
    // lone byte is never taken back.
    if (b <= 0xC1) {
      EXPECT_EQ(decodeStep(*codec, Bytes{c, 'a'}).stop, CodecStop::Invalid);
    }
  }
}

// All 256 second bytes are tried, including 0x80 to 0xBF, which would be proper continuation bytes
// after a valid first byte. The ASSERT forms end the test at the first wrong pair instead of
// reporting thousands.
TEST(Utf8Decoder, RejectsF5ToFFAsSoonAsAnySecondByteFollows) {
  const auto codec = makeUtf8Codec();
  for (unsigned first = 0xF5; first <= 0xFF; ++first) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      const Bytes in{static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
      const auto step = decodeStep(*codec, in);
      ASSERT_EQ(step.stop, CodecStop::Invalid) << hex(in);
      ASSERT_EQ(step.consumed, 0u) << hex(in);
    }
  }
}

TEST(Utf8Decoder, FindsABadByteAtAnyPlaceInALongAsciiRun) {
  // Runs of ASCII may be taken several bytes at a time; a bad byte must
  // still stop the step exactly where it stands.
  const auto codec = makeUtf8Codec();
  // Forty positions put the bad byte at every offset within blocks of 4, 8 or 16 bytes, as well as
  // in the shorter remainder after the last whole block.
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    Bytes in(40, 'a');
    in[at] = 0x80;
    auto step = decodeStep(*codec, in);
    EXPECT_EQ(step.text, Text(at, U'a'));
    EXPECT_EQ(step.consumed, at);
    EXPECT_EQ(step.stop, CodecStop::Invalid);

    // Cutting the input right behind the position makes the bad byte the last one. Replaced by
    // 0xE2, it begins a three-byte character with nothing after it, so the run must end as
    // Incomplete and not Invalid.
    in.resize(at + 1);
    in[at] = 0xE2;
    step = decodeStep(*codec, in);
    EXPECT_EQ(step.consumed, at);
    EXPECT_EQ(step.stop, CodecStop::Incomplete);
  }
}

TEST(Utf8Decoder, StopsWithOutputFullWhenTheOutputHasNoRoomForTheNextCharacter) {
  const struct {
    std::string_view in;
    // Room is counted in characters, not bytes: with room for 2, two euro signs are written and 6
    // bytes consumed. Every row has more input than room, and the row with room 0 must report
    // OutputFull without consuming anything.
    std::size_t room;
    Text text;
    std::size_t consumed;
  } cases[] = {
      {"abcdef"sv, 3, U"abc", 3},
      {"abcdefghijklmnopqrstuvwx"sv, 9, U"abcdefghi", 9},
      {"abcdefghijklmnopqrstuvwx"sv, 16, U"abcdefghijklmnop", 16},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"sv, 2, U"\u20AC\u20AC", 6},
      {"a\xF0\x9F\x98\x80"
       "b"sv,
       2, U"a\U0001F600", 5},
      {"a"sv, 0, U"", 0},
  };
  const auto codec = makeUtf8Codec();
  for (const auto& c : cases) {
    const Bytes in = bytes(c.in);
    SCOPED_TRACE(hex(in) + " into " + std::to_string(c.room));
    const auto step = decodeStep(*codec, in, c.room);
    EXPECT_EQ(step.text, c.text);
    EXPECT_EQ(step.consumed, c.consumed);
    EXPECT_EQ(step.stop, CodecStop::OutputFull);
  }
}

// Feeds the unread rest back in after each full output, as a caller with a small buffer would.
// Rooms of 1 to 9 characters move the cut through the text, so it falls before, after and between
// the multibyte characters; nothing may be lost or repeated at the seams.
TEST(Utf8Decoder, GoesOnWhereAFullOutputStoppedIt) {
  const Bytes in = bytes(
      "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC"
      "uro \xF0\x9F\x98\x80 and a long ascii tail");
  const Text expected = U"h\u00E9llo w\u00F6rld \u20ACuro \U0001F600 and a long ascii tail";
  const auto codec = makeUtf8Codec();
  for (std::size_t room = 1; room <= 9; ++room) {
    SCOPED_TRACE(room);
    Text text;
    std::size_t at = 0;
    for (;;) {
      // The slice starts at the sum of all consumed counts, so a single wrong count shifts
      // everything that follows and shows up in the joined text.
      const auto step = decodeStep(*codec, Bytes(in.begin() + static_cast<std::ptrdiff_t>(at), in.end()), room);
      text += step.text;
      at += step.consumed;
      if (step.stop != CodecStop::OutputFull) {
        EXPECT_EQ(step.stop, CodecStop::InputUsed);
        break;
      }
      // This also keeps the loop finite. A step that claimed OutputFull without writing anything
      // would otherwise be repeated forever on the same input.
      ASSERT_EQ(step.text.size(), room) << "a full output is full";
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(at, in.size());
  }
}

// The counterpart of the decoder's boundary table: the encoder must choose the shortest form, so
// 0x7F takes one byte and 0x80 two, 0x7FF two and 0x800 three.
TEST(Utf8Encoder, EncodesEveryLengthClassUpToItsBoundaries) {
  const struct {
    char32_t c;
    std::string_view expected;
  } cases[] = {
      {0x0, "\x00"sv},
      {0x41, "A"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xD7FF, "\xED\x9F\xBF"sv},
      {0xE000, "\xEE\x80\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
  };
  const auto codec = makeUtf8Codec();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    const auto step = encodeStep(*codec, Text(1, c.c));
    EXPECT_EQ(step.bytes, bytes(c.expected));
    EXPECT_EQ(step.consumed, 1u);
    EXPECT_EQ(step.stop, CodecStop::InputUsed);
  }
}

TEST(Utf8Encoder, RefusesSurrogatesAndValuesAboveTheLastCodePoint) {
  const auto codec = makeUtf8Codec();
  // Both ends of each surrogate half are here, along with 0xDC80 and 0xDCFF, the ends of the range
  // that lossless decoding uses for escapes. The largest values check that high bits are not
  // simply cut off, which could turn them into valid characters.
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDC80}, char32_t{0xDCFF},
                             char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(static_cast<unsigned>(bad));
    const auto step = encodeStep(*codec, U"a\u00E9" + Text(1, bad) + U"z");
    EXPECT_EQ(step.bytes, bytes("a\xC3\xA9"));
    // Consumed counts characters on the encoding side: a and U+00E9 are two characters but three
    // bytes. The z behind the bad value must not be reached.
    EXPECT_EQ(step.consumed, 2u);
    EXPECT_EQ(step.stop, CodecStop::Invalid);
  }
}

TEST(Utf8Encoder, StopsWithOutputFullWhenTheNextCharacterDoesNotFit) {
  const struct {
    char32_t c;
    std::size_t length;
  } cases[] = {{0x41, 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}};
  const auto codec = makeUtf8Codec();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    const Text text = U"x" + Text(1, c.c);
    // The x takes one byte of the room, which leaves length - 1 for the second character. For
    // U+20AC that is 2 of the 3 bytes needed, and the step must write none of them rather than a
    // partial sequence.
    const auto tight = encodeStep(*codec, text, c.length);  // one byte short
    EXPECT_EQ(tight.bytes, bytes("x"));
    EXPECT_EQ(tight.consumed, 1u);
    EXPECT_EQ(tight.stop, CodecStop::OutputFull);
    const auto enough = encodeStep(*codec, text, c.length + 1);
    EXPECT_EQ(enough.consumed, 2u);
    EXPECT_EQ(enough.bytes.size(), c.length + 1);
    EXPECT_EQ(enough.stop, CodecStop::InputUsed);
  }
}

TEST(Utf8Codec, DecodesWhatItEncodedForEveryScalarValue) {
  Text all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are left out because the strict encoder refuses them, which would end the single
    // large step early. What remains is 0x110000 - 0x800 = 1,112,064 characters.
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  }
  const auto codec = makeUtf8Codec();
  // Four bytes are the most UTF-8 needs for one character, so this buffer cannot run full and
  // InputUsed is the only right end.
  std::vector<unsigned char> encoded(all.size() * 4);
  const CodecResult e = codec->encode(all, encoded);
  ASSERT_EQ(e.stop, CodecStop::InputUsed);
  ASSERT_EQ(e.consumed, all.size());
  Text decoded(all.size() + 1, U'\0');
  // Only the bytes actually produced are passed on. The rest of the buffer is still zero and would
  // decode as additional NUL characters.
  const CodecResult d = codec->decode(std::span<const unsigned char>(encoded.data(), e.produced), decoded);
  ASSERT_EQ(d.stop, CodecStop::InputUsed);
  ASSERT_EQ(d.consumed, e.produced);
  decoded.resize(d.produced);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of more than a million
  // characters.
  EXPECT_TRUE(decoded == all);
}

// One row for the UTF-16 and UTF-32 decoders: the codec is named instead of built, so that rows
// for different byte orders can stand in one table.
struct UnitDecodeCase {
  const char* codeset;
  std::string_view in;
  Text text;
  // Bytes used, including a byte order mark. A mark followed by one UTF-16 character gives 4
  // although only one character comes out, and a mark before a bad unit still counts as consumed.
  std::size_t consumed;
  CodecStop stop;
  // Counted in characters. The default is ample for these short inputs, so only rows about a full
  // output set it.
  std::size_t room = 64;
};

// Runs each row as one decode step and compares text, consumed bytes and stop. The trace names the
// codeset as well as the bytes, since the same bytes appear under several byte orders with
// different results.
void checkDecodeCases(const std::vector<UnitDecodeCase>& cases) {
  for (const auto& c : cases) {
    const Bytes in = bytes(c.in);
    SCOPED_TRACE(std::string(c.codeset) + ": " + hex(in));
    const auto codec = makeCodec(c.codeset);  // a fresh one: a mark is only seen at the very start
    const auto step = decodeStep(*codec, in, c.room);
    EXPECT_EQ(step.text, c.text);
    EXPECT_EQ(step.consumed, c.consumed);
    EXPECT_EQ(step.stop, c.stop);
  }
}

TEST(Utf16Decoder, ReadsTheOrderOfTheNameOrOfALeadingMark) {
  // Only the names without an order swallow a mark. Under UTF-16LE or UTF-16BE the same two bytes
  // are an ordinary U+FEFF and appear in the text. The pair D83D DE00 is 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600.
  checkDecodeCases({
      {"UTF-16", "\xFE\xFF\x00\x41"sv, U"A", 4, CodecStop::InputUsed},
      {"UTF-16", "\xFF\xFE\x41\x00"sv, U"A", 4, CodecStop::InputUsed},
      {"UTF-16", "\x00\x41\x00\x42"sv, U"AB", 4, CodecStop::InputUsed},  // big-endian without a mark
      {"UTF-16", "\xFF\xFE\x3D\xD8\x00\xDE"sv, U"\U0001F600", 6, CodecStop::InputUsed},
      {"UTF-16", "\xFE\xFF\x00\x41\xFE\xFF"sv, U"A\uFEFF", 6, CodecStop::InputUsed},  // only the first is a mark
      {"UTF-16", "\xFE\xFF"sv, U"", 2, CodecStop::InputUsed},
      {"UTF-16", "\xFE"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16LE", "\xFF\xFE\x41\x00"sv, U"\uFEFFA", 4, CodecStop::InputUsed},
      {"UTF-16BE", "\xFE\xFF\x00\x41"sv, U"\uFEFFA", 4, CodecStop::InputUsed},
      {"UTF-16BE", "\xD8\x3D\xDE\x00"sv, U"\U0001F600", 4, CodecStop::InputUsed},
      {"UTF-16BE", "\xDB\xFF\xDF\xFF"sv, U"\U0010FFFF", 4, CodecStop::InputUsed},
      {"UTF-16LE", "\x3D\xD8\x00\xDE"sv, U"\U0001F600", 4, CodecStop::InputUsed},
      {"utf-16le", "\x41\x00"sv, U"A", 2, CodecStop::InputUsed},
      {"UTF16BE", "\x00\x41"sv, U"A", 2, CodecStop::InputUsed},
  });
}

TEST(Utf16Decoder, RejectsUnpairedSurrogatesAndWaitsForMissingBytes) {
  // A surrogate pair is taken whole or not at all. With 00 41 D8 3D the high half stays unread and
  // consumed is 2, and with room for one character the complete pair after A also stays unread and
  // the step ends as OutputFull.
  checkDecodeCases({
      {"UTF-16BE", "\xD8\x3D\x00\x41"sv, U"", 0, CodecStop::Invalid},   // high, then no low
      {"UTF-16BE", "\xDB\xFF\xDB\xFF"sv, U"", 0, CodecStop::Invalid},   // high, then high
      {"UTF-16BE", "\x00\x41\xDC\x00"sv, U"A", 2, CodecStop::Invalid},  // a lone low
      {"UTF-16LE", "\x80\xDC"sv, U"", 0, CodecStop::Invalid},
      {"UTF-16", "\xFF\xFE\x00\xDC"sv, U"", 2, CodecStop::Invalid},
      {"UTF-16BE", "\x00\x41\xD8\x3D"sv, U"A", 2, CodecStop::Incomplete},  // high at the end
      {"UTF-16BE", "\xD8\x3D\xDE"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16BE", "\x00"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16BE", "\x00\x41\x00"sv, U"A", 2, CodecStop::Incomplete},
      {"UTF-16BE", "\x00\x41\x00\x42\x00\x43"sv, U"AB", 4, CodecStop::OutputFull, 2},
      {"UTF-16BE", "\x00\x41\xD8\x3D\xDE\x00"sv, U"A", 2, CodecStop::OutputFull, 1},
  });
}

TEST(Utf16Decoder, DecidesTheOrderOnceAcrossCalls) {
  const auto codec = makeCodec("UTF-16");
  // A lone 0xFF may still become the mark FF FE, so nothing is consumed and the byte order stays
  // open. The caller has to offer this byte again, because the codec reports it as unread.
  auto step = decodeStep(*codec, bytes("\xFF"sv));
  EXPECT_EQ(step.consumed, 0u);
  EXPECT_EQ(step.stop, CodecStop::Incomplete);
  step = decodeStep(*codec, bytes("\xFF\xFE\x41\x00"sv));  // the same byte again, now with the rest
  EXPECT_EQ(step.text, U"A");
  EXPECT_EQ(step.consumed, 4u);
  step = decodeStep(*codec, bytes("\xFF\xFE\x42\x00"sv));  // no mark any more, the order stays
  EXPECT_EQ(step.text, U"\uFEFFB");
  EXPECT_EQ(step.stop, CodecStop::InputUsed);

  // Here the first character, 00 41, settles the order as big-endian without any mark. FF FE in
  // the next call is then no little-endian mark but the character U+FFFE.
  const auto unmarked = makeCodec("UTF-16");
  EXPECT_EQ(decodeStep(*unmarked, bytes("\x00\x41"sv)).text, U"A");
  EXPECT_EQ(decodeStep(*unmarked, bytes("\xFF\xFE"sv)).text, U"\uFFFE");
}

TEST(Utf32Decoder, ReadsTheOrderOfTheNameOrOfALeadingMark) {
  // The mark takes four bytes here, so a lone mark consumes 4 and three bytes of one are still
  // Incomplete. In little-endian order the lowest byte comes first: 00 F6 01 00 is 0x0001F600.
  checkDecodeCases({
      {"UTF-32", "\x00\x00\xFE\xFF\x00\x00\x00\x41"sv, U"A", 8, CodecStop::InputUsed},
      {"UTF-32", "\xFF\xFE\x00\x00\x41\x00\x00\x00"sv, U"A", 8, CodecStop::InputUsed},
      {"UTF-32", "\x00\x00\x00\x41"sv, U"A", 4, CodecStop::InputUsed},
      {"UTF-32", "\xFF\xFE\x00\x00"sv, U"", 4, CodecStop::InputUsed},
      {"UTF-32", "\x00\x00\xFE"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32LE", "\xFF\xFE\x00\x00"sv, U"\uFEFF", 4, CodecStop::InputUsed},
      {"UTF-32BE", "\x00\x00\xFE\xFF"sv, U"\uFEFF", 4, CodecStop::InputUsed},
      {"UTF-32BE", "\x00\x10\xFF\xFF"sv, U"\U0010FFFF", 4, CodecStop::InputUsed},
      {"UTF-32LE", "\x00\xF6\x01\x00"sv, U"\U0001F600", 4, CodecStop::InputUsed},
      {"utf32be", "\x00\x00\x00\x41"sv, U"A", 4, CodecStop::InputUsed},
  });
}

TEST(Utf32Decoder, RejectsSurrogateValuesAndValuesAboveTheLastCodePoint) {
  // UTF-32 can hold any 32-bit value, so the range check alone separates characters from the rest:
  // 80 DC 00 00 in little-endian order is 0xDC80, a surrogate, and 00 11 00 00 in big-endian order
  // is 0x110000, one past the last code point.
  checkDecodeCases({
      {"UTF-32BE", "\x00\x00\xD8\x00"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32BE", "\x00\x00\xDF\xFF"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32LE", "\x80\xDC\x00\x00"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32BE", "\x00\x11\x00\x00"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32BE", "\xFF\xFF\xFF\xFF"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32BE", "\x00\x00\x00\x41\x00\x00\xDC\x80"sv, U"A", 4, CodecStop::Invalid},
      {"UTF-32BE", "\x00\x00\x00\x41\x00"sv, U"A", 4, CodecStop::Incomplete},
      {"UTF-32BE", "\x00\x00\x00\x41\x00\x00"sv, U"A", 4, CodecStop::Incomplete},
      {"UTF-32BE", "\x00\x00\x00\x41\x00\x00\x00"sv, U"A", 4, CodecStop::Incomplete},
      {"UTF-32LE", "\x41\x00\x00\x00\x42\x00\x00\x00"sv, U"A", 4, CodecStop::OutputFull, 1},
  });
}

TEST(UnitDecoders, CallAnUnfinishedUnitInvalidAsSoonAsNoCompletionIsValid) {
  // A decoder that reads a mark has two ways to keep short input open: it may become a mark or a
  // big-endian character. Under UTF-32, FF FE 00 waits only because another 00 would complete the
  // little-endian mark, while FF FE 01 can become neither and is Invalid. Once a mark has been
  // consumed, the rules of its order apply to what follows.
  checkDecodeCases({
      // Big-endian UTF-16: the high byte of a unit comes first.
      {"UTF-16BE", "\xDC"sv, U"", 0, CodecStop::Invalid},  // a low surrogate with no high one before it
      {"UTF-16BE", "\xDF"sv, U"", 0, CodecStop::Invalid},
      {"UTF-16BE", "\xD8\x00\x00"sv, U"", 0, CodecStop::Invalid},  // a high surrogate, then no low one
      {"UTF-16BE", "\xDB\xFF\xDB"sv, U"", 0, CodecStop::Invalid},
      {"UTF-16BE", "\xDB\xFF\xE0"sv, U"", 0, CodecStop::Invalid},
      {"UTF-16BE", "\x00\x41\xDD"sv, U"A", 2, CodecStop::Invalid},
      {"UTF-16BE", "\x00\x41\xD8\x3D\x41"sv, U"A", 2, CodecStop::Invalid},
      {"UTF-16BE", "\xD8"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16BE", "\xE0"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16BE", "\xD8\x00\xDC"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16BE", "\x00\x41\xDB\xFF\xDF"sv, U"A", 2, CodecStop::Incomplete},
      // Little-endian UTF-16: the deciding byte comes last, so a lone byte
      // and three bytes stay open.
      {"UTF-16LE", "\xDC"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16LE", "\x00\xD8\x00"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16LE", "\x00\xD8\xFF"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16LE", "\x41\x00\x00\xDC"sv, U"A", 2, CodecStop::Invalid},
      // UTF-16 reading a mark: bytes that begin no mark are big-endian at once.
      {"UTF-16", "\xDC"sv, U"", 0, CodecStop::Invalid},
      {"UTF-16", "\xD8\x00\x00"sv, U"", 0, CodecStop::Invalid},
      {"UTF-16", "\xFF"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-16", "\xFE\xFF\xDC"sv, U"", 2, CodecStop::Invalid},
      {"UTF-16", "\xFE\xFF\xD8\x00\x41"sv, U"", 2, CodecStop::Invalid},
      {"UTF-16", "\xFF\xFE\xDC"sv, U"", 2, CodecStop::Incomplete},
      {"UTF-16", "\xFF\xFE\x00\xD8\x00"sv, U"", 2, CodecStop::Incomplete},
      // Big-endian UTF-32: the bytes present bound the value from below.
      {"UTF-32BE", "\x01"sv, U"", 0, CodecStop::Invalid},  // at least 0x01000000
      {"UTF-32BE", "\xFF"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32BE", "\x00\x11"sv, U"", 0, CodecStop::Invalid},  // above U+10FFFF
      {"UTF-32BE", "\x00\xFF"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32BE", "\x00\x00\xD8"sv, U"", 0, CodecStop::Invalid},  // a surrogate, whatever the last byte
      {"UTF-32BE", "\x00\x00\xDF"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32BE", "\x00\x00\x00\x41\x00\x11"sv, U"A", 4, CodecStop::Invalid},
      {"UTF-32BE", "\x00"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32BE", "\x00\x10"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32BE", "\x00\x00\xD7"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32BE", "\x00\x00\xE0"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32BE", "\x00\x01\xD8"sv, U"", 0, CodecStop::Incomplete},  // U+1D8xx
      {"UTF-32BE", "\x00\x10\xFF"sv, U"", 0, CodecStop::Incomplete},
      // Little-endian UTF-32: only the third byte can decide.
      {"UTF-32LE", "\x00\x00\x11"sv, U"", 0, CodecStop::Invalid},  // above U+10FFFF
      {"UTF-32LE", "\xFF\xFF\xFF"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32LE", "\x00\xD8\x00"sv, U"", 0, CodecStop::Invalid},  // U+D800, or above U+10FFFF
      {"UTF-32LE", "\xFF\xDF\x00"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32LE", "\x41\x00\x00\x00\x00\x00\x11"sv, U"A", 4, CodecStop::Invalid},
      {"UTF-32LE", "\xFF"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32LE", "\x00\xD8"sv, U"", 0, CodecStop::Incomplete},  // U+1D800
      {"UTF-32LE", "\xFF\xFF"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32LE", "\x00\xD8\x01"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32LE", "\xFF\xFF\x10"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32LE", "\x00\xE0\x00"sv, U"", 0, CodecStop::Incomplete},
      // UTF-32 reading a mark.
      {"UTF-32", "\x01"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32", "\xFF\xFF"sv, U"", 0, CodecStop::Invalid},  // no mark, and big-endian too large
      {"UTF-32", "\xFF\xFE\x01"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32", "\x00\x11"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32", "\x00\x00\xD8"sv, U"", 0, CodecStop::Invalid},
      {"UTF-32", "\x00\x00\xFE\xFF\x00\x11"sv, U"", 4, CodecStop::Invalid},
      {"UTF-32", "\xFF\xFE\x00\x00\x00\xD8\x00"sv, U"", 4, CodecStop::Invalid},
      {"UTF-32", "\xFF\xFE\x00\x00\x00\x00\x11"sv, U"", 4, CodecStop::Invalid},
      {"UTF-32", "\x00"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32", "\x00\x00"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32", "\xFF"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32", "\xFF\xFE\x00"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32", "\x00\x10\xFF"sv, U"", 0, CodecStop::Incomplete},
      {"UTF-32", "\xFF\xFE\x00\x00\x00\xD8"sv, U"", 4, CodecStop::Incomplete},
  });
}

// The byte strings shorter than a character's encoding that begin the
// encoding of some scalar value, found by encoding every one of them.
class EncodingBeginnings {
 public:
  // Uses the encoder as the reference, so the expected answers do not come from the decoder under
  // test. The codec must write without a mark, or the mark's bytes would be recorded as beginnings
  // of characters.
  explicit EncodingBeginnings(TextCodec& codec) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      unsigned char encoded[4];
      // Four bytes hold any single character in UTF-16 or UTF-32, so each call converts its one
      // character completely.
      const CodecResult r = codec.encode(std::span<const char32_t>(&c, 1), encoded);
      // Stops short of the full length, because a complete encoding is not a beginning. A two-byte
      // UTF-16 unit adds one entry, while a surrogate pair or a UTF-32 character adds three, of
      // lengths 1, 2 and 3.
      for (std::size_t length = 1; length < r.produced; ++length) byLength[length - 1][key(encoded, length)] = true;
    }
  }

  // Needs at least one byte, as size() - 1 is the index. Anything longer than three bytes is
  // answered with false before the array is touched.
  bool contains(const Bytes& beginning) const {
    return beginning.size() <= byLength.size() &&
           byLength[beginning.size() - 1][key(beginning.data(), beginning.size())];
  }

 private:
  // Packs the bytes into a number with the first byte highest: D8 3D DE becomes 0xD83DDE. The
  // result is below 2 to the power of 8 * length, which is why it always fits the table for that
  // length.
  static std::size_t key(const unsigned char* b, std::size_t length) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < length; ++i) k = (k << 8) | b[i];
    return k;
  }

  // One table per length, since 41 and 00 41 have the same key but are different beginnings. They
  // hold 256, 65,536 and 16,777,216 flags; vector<bool> normally packs these into bits, so the
  // largest needs about 2 MB.
  std::array<std::vector<bool>, 3> byLength{std::vector<bool>(1u << 8), std::vector<bool>(1u << 16),
                                            std::vector<bool>(1u << 24)};
};

TEST(UnitDecoders, CallAShortBeginningIncompleteExactlyWhenSomeCharacterBeginsWithIt) {
  // For the third byte of UTF-32, the values around every boundary of the
  // ranges: planes, surrogates, byte halves.
  const unsigned char edges[] = {0x00, 0x01, 0x0F, 0x10, 0x11, 0x7F, 0x80, 0xD7,
                                 0xD8, 0xDB, 0xDC, 0xDF, 0xE0, 0xFE, 0xFF};
  for (const char* codeset : {"UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"}) {
    SCOPED_TRACE(codeset);
    // One codec serves all samples of its codeset, so a step that ends as Incomplete or Invalid
    // must leave nothing behind that changes the next one.
    const auto codec = makeCodec(codeset);
    const EncodingBeginnings beginnings(*codec);
    std::vector<Bytes> samples;
    for (unsigned b0 = 0; b0 <= 0xFF; ++b0) samples.push_back({static_cast<unsigned char>(b0)});
    // UTF-16 gets no two-byte samples: two bytes are a whole unit and often a finished character,
    // which would end as InputUsed and not fit the two answers expected below.
    if (std::string_view(codeset).starts_with("UTF-16")) {
      // A high surrogate, first, middle and last, then any one byte.
      for (const char32_t c : {U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
        // Encoding the character with the same codec puts the high surrogate in the right byte
        // order: for U+1F600 the first two bytes are D8 3D in big-endian and 3D D8 in
        // little-endian order.
        const Bytes pair = encodeStep(*codec, Text(1, c)).bytes;
        for (unsigned b = 0; b <= 0xFF; ++b) samples.push_back({pair[0], pair[1], static_cast<unsigned char>(b)});
      }
    } else {
      // Two bytes are always short of a UTF-32 character, so all 65,536 combinations can be tried.
      // Three bytes would need over 16 million steps, hence the 15 * 15 * 15 = 3,375 combinations
      // of edge values.
      for (unsigned b = 0; b <= 0xFFFF; ++b) {
        samples.push_back({static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)});
      }
      for (const unsigned char b0 : edges) {
        for (const unsigned char b1 : edges) {
          for (const unsigned char b2 : edges) samples.push_back({b0, b1, b2});
        }
      }
    }
    for (const Bytes& in : samples) {
      const auto step = decodeStep(*codec, in);
      // The check works in both directions: waiting for bytes that cannot help is as wrong as
      // refusing a beginning that some character has.
      const CodecStop expected = beginnings.contains(in) ? CodecStop::Incomplete : CodecStop::Invalid;
      ASSERT_EQ(step.stop, expected) << hex(in);
      ASSERT_EQ(step.consumed, 0u) << hex(in);
      ASSERT_EQ(step.text, U"") << hex(in);
    }
  }
}

TEST(UnitEncoders, WriteTheNamedOrderWithoutAMarkAndRefuseNonCharacters) {
  const struct {
    const char* codeset;
    Text in;
    std::string_view expected;
    // Counted in characters, so A followed by U+1F600 gives 2 even where UTF-16 writes three units
    // for them.
    std::size_t consumed;
    CodecStop stop;
    // Counted in bytes. With 5 bytes, A leaves 3 and the surrogate pair needs 4, so UTF-16BE stops
    // after A and writes no half pair. With 7 bytes, UTF-32LE has 3 left for B, again one too few.
    std::size_t room;
  } cases[] = {
      {"UTF-16BE", U"A\U0001F600", "\x00\x41\xD8\x3D\xDE\x00"sv, 2, CodecStop::InputUsed, 64},
      {"UTF-16LE", U"A\U0001F600", "\x41\x00\x3D\xD8\x00\xDE"sv, 2, CodecStop::InputUsed, 64},
      {"UTF-16", U"A", "\x00\x41"sv, 1, CodecStop::InputUsed, 64},
      {"UTF-32LE", U"A\U0001F600", "\x41\x00\x00\x00\x00\xF6\x01\x00"sv, 2, CodecStop::InputUsed, 64},
      {"UTF-32BE", U"\U0010FFFF", "\x00\x10\xFF\xFF"sv, 1, CodecStop::InputUsed, 64},
      {"UTF-32", U"A", "\x00\x00\x00\x41"sv, 1, CodecStop::InputUsed, 64},
      {"UTF-16BE", Text(U"A\xD800"), "\x00\x41"sv, 1, CodecStop::Invalid, 64},
      {"UTF-16LE", Text(U"\xDC80"), ""sv, 0, CodecStop::Invalid, 64},
      {"UTF-16BE", Text(1, char32_t{0x110000}), ""sv, 0, CodecStop::Invalid, 64},
      {"UTF-32BE", Text(U"\xDFFF"), ""sv, 0, CodecStop::Invalid, 64},
      {"UTF-32LE", Text(1, char32_t{0x110000}), ""sv, 0, CodecStop::Invalid, 64},
      {"UTF-16BE", U"A\U0001F600", "\x00\x41"sv, 1, CodecStop::OutputFull, 5},
      {"UTF-32LE", U"AB", "\x41\x00\x00\x00"sv, 1, CodecStop::OutputFull, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset);
    // The names without an order encode as big-endian, the same order their decoders assume when
    // the input has no mark, so such output can be read back under the same name.
    const auto codec = makeCodec(c.codeset);
    const auto step = encodeStep(*codec, c.in, c.room);
    EXPECT_EQ(step.bytes, bytes(c.expected));
    EXPECT_EQ(step.consumed, c.consumed);
    EXPECT_EQ(step.stop, c.stop);
  }
}

}  // namespace
}  // namespace frame
