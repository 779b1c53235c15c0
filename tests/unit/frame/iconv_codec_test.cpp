// Codesets other than the UTF encodings, converted through iconv.
#include "cli/iconv_codec.hpp"

#include <string_view>

#include <gtest/gtest.h>

#include "tests/unit/frame/codec_test_support.hpp"

namespace cli {
namespace {

using namespace std::literals;
using frametest::bytes;
using frametest::Bytes;
using frametest::decodeStep;
using frametest::encodeStep;

TEST(IconvCodec, Latin1MapsEveryByteToTheCodePointOfTheSameValueAndBack) {
  const auto codec = makeCodec("ISO-8859-1");
  ASSERT_NE(codec, nullptr);
  Bytes all;
  Text expected;
  for (unsigned b = 0; b <= 0xFF; ++b) {
    all.push_back(static_cast<unsigned char>(b));
    expected.push_back(b);
  }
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
  for (const char32_t missing : {char32_t{0x20AC}, char32_t{0x100}, char32_t{0x1F600}, char32_t{0xDC80}}) {
    SCOPED_TRACE(static_cast<unsigned>(missing));
    const auto step = encodeStep(*codec, U"ab" + Text(1, missing) + U"c");
    EXPECT_EQ(step.bytes, bytes("ab"));
    EXPECT_EQ(step.consumed, 2u);
    EXPECT_EQ(step.stop, CodecStop::Invalid);
  }
}

TEST(IconvCodec, AsciiRejectsBytesFrom0x80AfterTheGoodOnes) {
  const auto codec = makeCodec("ANSI_X3.4-1968");
  ASSERT_NE(codec, nullptr);
  const auto decoded = decodeStep(*codec, bytes("ab\x80" "c"));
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
  const auto decoded = decodeStep(*codec, bytes("abc\xE9" "def"), 4);
  EXPECT_EQ(decoded.text, U"abc\u00E9");
  EXPECT_EQ(decoded.consumed, 4u);
  EXPECT_EQ(decoded.stop, CodecStop::OutputFull);
  const auto encoded = encodeStep(*codec, U"abcdef", 2);
  EXPECT_EQ(encoded.bytes, bytes("ab"));
  EXPECT_EQ(encoded.consumed, 2u);
  EXPECT_EQ(encoded.stop, CodecStop::OutputFull);
}

TEST(IconvCodec, IsNotMadeForANameIconvDoesNotKnow) {
  EXPECT_EQ(makeIconvCodec("NO-SUCH-CODESET-AT-ALL"), nullptr);
}

}  // namespace
}  // namespace cli
