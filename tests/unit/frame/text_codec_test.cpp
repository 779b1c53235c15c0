// The choice of a codec by codeset name, and the lossless and dropping
// conversions built on the strict codecs.
#include "cli/frame/text_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cli/frame/codec_choice.hpp"
#include "cli/frame/locale_charset.hpp"
#include "tests/unit/frame/codec_test_support.hpp"

namespace frame {
namespace {

using namespace std::literals;
using frametest::bytes;
using frametest::Bytes;
using frametest::decodeStep;
using frametest::encodeStep;

// Checks how a codeset name is reduced to a comparable form, which codec the name then selects,
// and how whole words convert when some of their bytes or characters have no strict conversion.
// The tests obtain a codec from makeCodec or makeLocaleCodec and hand it by reference to single
// steps or to the lossless and dropping conversions built on those steps. Lossless cases run in
// both directions, since an escape is only useful if it restores its byte, while the strict
// encoder must refuse the same escapes. The locale case relies on a UTF-8 character type locale
// being set beforehand.
TEST(NormalizedCodesetName, UpperCasesLettersAndDropsHyphens) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"utf-8", "UTF8"},
      {"UTF-8", "UTF8"},
      {"UTF8", "UTF8"},
      {"UTF-16le", "UTF16LE"},
      {"utf-32-be", "UTF32BE"},
      {"ISO-8859-1", "ISO88591"},
      {"ANSI_X3.4-1968", "ANSI_X3.41968"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizedCodesetName(c.name), c.expected);
  }
}

TEST(MakeCodec, GivesEverySpellingOfUtf8TheStrictDecoder) {
  // A lone 0xF5 waits for a second byte and 0xE2 0x41 fails at once: the
  // project's own rules, which a general converter need not share.
  for (const char* name : {"UTF-8", "utf-8", "UTF8", "utf8"}) {
    SCOPED_TRACE(name);
    const auto codec = makeCodec(name);
    EXPECT_EQ(decodeStep(*codec, Bytes{0xF5}).stop, CodecStop::Incomplete);
    EXPECT_EQ(decodeStep(*codec, bytes("\xE2\x41")).stop, CodecStop::Invalid);
    EXPECT_EQ(decodeStep(*codec, bytes("\xED\xA0\x80")).stop, CodecStop::Invalid);
    EXPECT_EQ(decodeStep(*codec, bytes("\xE2\x82\xAC")).text, U"\u20AC");
  }
}

TEST(MakeLocaleCodec, FollowsTheCharacterTypeLocale) {
  EXPECT_EQ(normalizedCodesetName(localeCharset()), "UTF8");  // the test main sets C.UTF-8
  const auto codec = makeLocaleCodec();
  EXPECT_EQ(decodeStep(*codec, bytes("\xC3\xA9")).text, U"\u00E9");
  EXPECT_EQ(decodeStep(*codec, Bytes{0xF5}).stop, CodecStop::Incomplete);
  // The locale codec is strict as well: 0xDC80 stands for an undecodable byte 0x80 only in the
  // lossless conversions, so a plain encode step must refuse it.
  EXPECT_EQ(encodeStep(*codec, Text(U"\xDC80")).stop, CodecStop::Invalid);
}

// An undecodable byte b becomes the character 0xDC00 + b, so 0xFF turns into 0xDCFF. A refused
// sequence is escaped byte by byte: ED A0 80 gives three escapes, not one.
TEST(DecodeLossless, TurnsEachUndecodableByteIntoAnEscapeThatEncodesBackToIt) {
  const struct {
    std::string_view word;
    Text decoded;
  } cases[] = {
      {""sv, U""},
      {"plain"sv, U"plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80"sv, U"caf\u00E9 \U0001F600"},
      {"\xFF"sv, Text(U"\xDCFF")},
      {"\x80"sv, Text(U"\xDC80")},
      {"ab\xC3"sv, Text(U"ab\xDCC3")},  // cut off by the end of the word
      {"\xE2\x82"
       "x"sv,
       Text(U"\xDCE2\xDC82x")},
      {"\xED\xA0\x80"sv, Text(U"\xDCED\xDCA0\xDC80")},  // an encoded surrogate
      {"\xC0\x80"sv, Text(U"\xDCC0\xDC80")},            // an overlong NUL
      {"a\x00z"sv, Text(U"a\0z", 3)},
      {"\xC3\xA9\xFF\xC3\xA9"sv, Text(U"\u00E9\xDCFF\u00E9")},
  };
  const auto codec = makeCodec("UTF-8");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    const Text decoded = decodeLossless(*codec, c.word);
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(encodeLossless(*codec, decoded), c.word);
  }
}

TEST(DecodeLossless, EscapesEveryByteAboveAsciiInAnAsciiLocale) {
  const auto codec = makeCodec("ANSI_X3.4-1968");
  const std::string word = "caf\xC3\xA9";
  const Text decoded = decodeLossless(*codec, word);
  // ASCII accepts neither 0xC3 nor 0xA9, so both are escaped although together they would be a
  // valid UTF-8 character.
  EXPECT_EQ(decoded, Text(U"caf\xDCC3\xDCA9"));
  EXPECT_EQ(encodeLossless(*codec, decoded), word);
}

TEST(StrictEncoder, RefusesTheEscapesOfUndecodableBytes) {
  const auto codec = makeCodec("UTF-8");
  for (char32_t escape = 0xDC80; escape <= 0xDCFF; ++escape) {
    // The leading a shows that the step keeps the good character and stops in front of the escape,
    // with one character consumed.
    const auto step = encodeStep(*codec, U"a" + Text(1, escape));
    ASSERT_EQ(step.stop, CodecStop::Invalid) << static_cast<unsigned>(escape);
    ASSERT_EQ(step.consumed, 1u);
    ASSERT_EQ(step.bytes, bytes("a"));
  }
}

TEST(DroppingConversions, LeaveOutWhatTheyCannotConvert) {
  const auto codec = makeCodec("UTF-8");
  // The literals are split because a hex escape takes in every hex digit after it: an unsplit b
  // would become part of \xDC80.
  EXPECT_EQ(encodeDropping(*codec, Text(U"a\xDC80"
                                        U"b\xD800\u00E9")),
            "ab\xC3\xA9");
  EXPECT_EQ(encodeDropping(*codec, U""), "");
  EXPECT_EQ(decodeDropping(*codec,
                           "a\xFF"
                           "b\xED\xA0\x80"
                           "c\xE2\x82"),
            U"abc");
}

}  // namespace
}  // namespace frame
