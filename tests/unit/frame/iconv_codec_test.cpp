// Codesets other than the UTF encodings, converted through iconv.
#include "cli/frame/iconv_codec.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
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

// One finishDecode or finishEncode call into an output of `room` units.
frametest::DecodeStep finishDecodeStep(TextCodec& codec, std::size_t room = 64) {
  // The vector holds one unit more than the span, so out.data() points at real storage even with a
  // room of 0. The codec is told about `room` units only. The U+FFFD filler would show up in the
  // result if r.produced counted units that were not written.
  std::vector<char32_t> out(room + 1, U'\uFFFD');
  const CodecResult r = codec.finishDecode(std::span<char32_t>(out.data(), room));
  // A finish call takes no input, so the tests expect consumed to be 0. It is passed on unchanged
  // so that they can check it.
  return {Text(out.data(), r.produced), r.consumed, r.stop};
}

frametest::EncodeStep finishEncodeStep(TextCodec& codec, std::size_t room = 64) {
  // One spare byte and a recognisable filler, for the same reasons as in finishDecodeStep.
  std::vector<unsigned char> out(room + 1, 0xEE);
  const CodecResult r = codec.finishEncode(std::span<unsigned char>(out.data(), room));
  return {Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced)), r.consumed, r.stop};
}

TEST(IconvCodec, Latin1MapsEveryByteToTheCodePointOfTheSameValueAndBack) {
  const auto codec = makeCodec("ISO-8859-1");
  ASSERT_NE(codec, nullptr);
  Bytes all;
  Text expected;
  // The counter is a plain unsigned: an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end.
  for (unsigned b = 0; b <= 0xFF; ++b) {
    all.push_back(static_cast<unsigned char>(b));
    expected.push_back(b);
  }
  // A room of 300 is more than the 256 units produced, so the stop can only come from the input
  // running out, not from a full output.
  const auto decoded = decodeStep(*codec, all, 300);
  EXPECT_EQ(decoded.text, expected);
  EXPECT_EQ(decoded.consumed, 256u);
  EXPECT_EQ(decoded.stop, CodecStop::InputUsed);
  const auto encoded = encodeStep(*codec, expected, 300);
  EXPECT_EQ(encoded.bytes, all);
  EXPECT_EQ(encoded.stop, CodecStop::InputUsed);

  EXPECT_EQ(decodeStep(*codec, Bytes{0xE9}).text, U"\u00E9");
  EXPECT_EQ(encodeStep(*codec, U"\u00E9").bytes, Bytes{0xE9});
}

TEST(IconvCodec, Latin1RefusesToEncodeACharacterItLacks) {
  const auto codec = makeCodec("ISO-8859-1");
  // U+0100 is the first code point past the range, U+20AC and U+1F600 lie further out, and U+DC80
  // is a lone surrogate. The codec step refuses the surrogate like any other missing character;
  // turning such a unit back into a byte is left to encodeLossless.
  for (const char32_t missing : {char32_t{0x20AC}, char32_t{0x100}, char32_t{0x1F600}, char32_t{0xDC80}}) {
    SCOPED_TRACE(static_cast<unsigned>(missing));
    const auto step = encodeStep(*codec, U"ab" + Text(1, missing) + U"c");
    // The good characters before the failure are delivered and counted. The count of 2 is
    // therefore also the index of the refused character, which is itself not consumed.
    EXPECT_EQ(step.bytes, bytes("ab"));
    EXPECT_EQ(step.consumed, 2u);
    EXPECT_EQ(step.stop, CodecStop::Invalid);
  }
}

TEST(IconvCodec, AsciiRejectsBytesFrom0x80AfterTheGoodOnes) {
  const auto codec = makeCodec("ANSI_X3.4-1968");
  ASSERT_NE(codec, nullptr);
  // The literal is split because "c" is a hex digit and would otherwise be read as part of the
  // \x80 escape.
  const auto decoded = decodeStep(*codec, bytes("ab\x80"
                                                "c"));
  EXPECT_EQ(decoded.text, U"ab");
  EXPECT_EQ(decoded.consumed, 2u);
  EXPECT_EQ(decoded.stop, CodecStop::Invalid);
  const auto encoded = encodeStep(*codec, U"caf\u00E9");
  EXPECT_EQ(encoded.bytes, bytes("caf"));
  EXPECT_EQ(encoded.consumed, 3u);
  EXPECT_EQ(encoded.stop, CodecStop::Invalid);
}

TEST(IconvCodec, StopsWithOutputFullWhenTheOutputIsFull) {
  const auto codec = makeCodec("ISO-8859-1");
  // Seven bytes meet a room of four. Stopping with 4 consumed lets a caller go on at "def" with
  // nothing lost or repeated. The literal is split because "d" is a hex digit.
  const auto decoded = decodeStep(*codec,
                                  bytes("abc\xE9"
                                        "def"),
                                  4);
  EXPECT_EQ(decoded.text, U"abc\u00E9");
  EXPECT_EQ(decoded.consumed, 4u);
  EXPECT_EQ(decoded.stop, CodecStop::OutputFull);
  const auto encoded = encodeStep(*codec, U"abcdef", 2);
  EXPECT_EQ(encoded.bytes, bytes("ab"));
  EXPECT_EQ(encoded.consumed, 2u);
  EXPECT_EQ(encoded.stop, CodecStop::OutputFull);
}

// Codesets with combining marks hold a letter back until they see whether a
// mark follows: CP1255 and TCVN5712-1 when decoding, BIG5-HKSCS when encoding
// (it has one code for U+00CA and another for U+00CA U+0304).
TEST(IconvCodec, FinishDecodeWritesTheLetterHeldBackAndLeavesNothing) {
  // In "sleep" each letter is released once the next one turns out not to be a mark. Only the
  // final "p" has no successor, so it is the one still held.
  const struct {
    const char* codeset;
    std::string_view bytes;
    Text decoded;
    Text held;
  } cases[] = {
      {"CP1255", "a\xE0"sv, U"a", U"\u05D0"},
      {"TCVN5712-1", "sleep"sv, U"slee", U"p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset);
    const auto codec = makeIconvCodec(c.codeset);
    ASSERT_NE(codec, nullptr);
    const auto decoded = decodeStep(*codec, bytes(c.bytes));
    // If nothing were held back, the finish checks below would have nothing to test, so the case
    // ends here.
    ASSERT_EQ(decoded.text, c.decoded) << "the codec holds nothing back";
    // The held byte already counts as consumed although its letter has not come out. A caller that
    // stops at this point without finishing would lose the letter.
    EXPECT_EQ(decoded.consumed, c.bytes.size());
    const auto finished = finishDecodeStep(*codec);
    EXPECT_EQ(finished.text, c.held);
    EXPECT_EQ(finished.consumed, 0u);
    EXPECT_EQ(finished.stop, CodecStop::InputUsed);
    // Finishing also empties the codec, so a second call must not write the letter again.
    EXPECT_EQ(finishDecodeStep(*codec).text, U"");
  }
}

TEST(IconvCodec, FinishEncodeWritesTheLetterHeldBackAndLeavesNothing) {
  const auto codec = makeIconvCodec("BIG5-HKSCS");
  ASSERT_NE(codec, nullptr);
  // Two characters go in and one byte comes out: U+00CA waits in case U+0304 follows, yet both
  // characters count as consumed.
  const auto encoded = encodeStep(*codec, U"a\u00CA");
  ASSERT_EQ(encoded.bytes, bytes("a")) << "the codec holds nothing back";
  EXPECT_EQ(encoded.consumed, 2u);
  const auto finished = finishEncodeStep(*codec);
  EXPECT_EQ(finished.bytes, bytes("\x88\x66"));
  EXPECT_EQ(finished.consumed, 0u);
  EXPECT_EQ(finished.stop, CodecStop::InputUsed);
  EXPECT_EQ(finishEncodeStep(*codec).bytes, Bytes{});
}

TEST(IconvCodec, FinishAsksForMoreRoomWhenTheHeldLetterDoesNotFit) {
  const auto decoder = makeIconvCodec("CP1255");
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(decodeStep(*decoder, Bytes{0xE0}).text, U"");
  // With no room the letter must stay in the codec. The retry with enough room two lines below
  // still gets it, so OutputFull here means "call again", not "lost".
  const auto tooSmall = finishDecodeStep(*decoder, 0);
  EXPECT_EQ(tooSmall.text, U"");
  EXPECT_EQ(tooSmall.stop, CodecStop::OutputFull);
  EXPECT_EQ(finishDecodeStep(*decoder).text, U"\u05D0");

  const auto encoder = makeIconvCodec("BIG5-HKSCS");
  ASSERT_NE(encoder, nullptr);
  ASSERT_EQ(encodeStep(*encoder, U"\u00CA").bytes, Bytes{});
  // The held letter takes two bytes, 0x88 0x66. With room for one, neither is written, so the
  // output never ends in half a character.
  const auto halfRoom = finishEncodeStep(*encoder, 1);
  EXPECT_EQ(halfRoom.bytes, Bytes{});
  EXPECT_EQ(halfRoom.stop, CodecStop::OutputFull);
  EXPECT_EQ(finishEncodeStep(*encoder).bytes, bytes("\x88\x66"));
}

TEST(WholeConversions, KeepTheLetterACombiningCodesetHoldsBackAtTheEnd) {
  const auto tcvn = makeIconvCodec("TCVN5712-1");
  const auto hebrew = makeIconvCodec("CP1255");
  const auto hongKong = makeIconvCodec("BIG5-HKSCS");
  ASSERT_TRUE(tcvn && hebrew && hongKong);
  // Unlike the single steps above, these functions return the held letter without a separate
  // finish call by the caller, in the lossless and the dropping form alike.
  EXPECT_EQ(decodeLossless(*tcvn, "sleep"), U"sleep");
  EXPECT_EQ(decodeDropping(*tcvn, "sleep"), U"sleep");
  EXPECT_EQ(decodeLossless(*hebrew, "a\xE0"), U"a\u05D0");
  EXPECT_EQ(decodeDropping(*hebrew, "a\xE0"), U"a\u05D0");
  EXPECT_EQ(encodeDropping(*hongKong, U"x\u00CA"), "x\x88\x66");
  EXPECT_EQ(encodeLossless(*hongKong, U"x\u00CA"), "x\x88\x66");
}

TEST(WholeConversions, CarryNothingIntoTheNextConversionWithTheSameCodec) {
  const auto tcvn = makeIconvCodec("TCVN5712-1");
  const auto hongKong = makeIconvCodec("BIG5-HKSCS");
  ASSERT_TRUE(tcvn && hongKong);
  // A combining grave on its own, not joined to the "a" of the word before.
  EXPECT_EQ(decodeLossless(*tcvn, "a"), U"a");
  EXPECT_EQ(decodeLossless(*tcvn, "\xB0"), U"\u0300");
  // If U+00CA stayed in the codec, the next conversion would give "\x88\x66x" instead of "x".
  EXPECT_EQ(encodeDropping(*hongKong, U"\u00CA"), "\x88\x66");
  EXPECT_EQ(encodeDropping(*hongKong, U"x"), "x");
}

TEST(WholeConversions, KeepAHeldLetterBeforeTheUnitThatFailsAfterIt) {
  const auto hebrew = makeIconvCodec("CP1255");
  const auto hongKong = makeIconvCodec("BIG5-HKSCS");
  ASSERT_TRUE(hebrew && hongKong);
  // 0xFF is no character of CP1255.
  EXPECT_EQ(decodeLossless(*hebrew, "\xE0\xFF"), Text(U"\u05D0\xDCFF"));
  // Here the bad byte disappears, but the held letter must still come out ahead of "b". The
  // literal is split because "b" is a hex digit.
  EXPECT_EQ(decodeDropping(*hebrew,
                           "\xE0\xFF"
                           "b"),
            U"\u05D0"
            U"b");
  // The held letter's two bytes must precede the 0xFF that U+DCFF stands for. Finishing only at
  // the very end would put them in the wrong order.
  EXPECT_EQ(encodeLossless(*hongKong, Text(U"\u00CA\xDCFF")), "\x88\x66\xFF");
}

// An unknown name is reported by a null pointer, which is why the tests above assert on the codec
// before using it.
TEST(IconvCodec, IsNotMadeForANameIconvDoesNotKnow) {
  EXPECT_EQ(makeIconvCodec("NO-SUCH-CODESET-AT-ALL"), nullptr);
}

}  // namespace
}  // namespace frame
