// The project's own strict codecs for UTF-8, UTF-16 and UTF-32.
#pragma once

#include <memory>

#include "cli/frame/text_codec.hpp"

namespace frame {

// Strict UTF-8: exactly the well-formed sequences of the Unicode standard.
// A sequence is invalid as soon as the bytes present exclude every valid
// completion, and incomplete while they still allow one.
std::unique_ptr<TextCodec> makeUtf8Codec();

enum class ByteOrder { Big, Little };

// UTF-16 and UTF-32. With `detectByteOrderMark`, a mark at the very start of
// the input chooses the order and is dropped, big-endian without one; without
// it, the given order is used and a mark is an ordinary character. Encoding
// writes no mark.
std::unique_ptr<TextCodec> makeUtf16Codec(ByteOrder order, bool detectByteOrderMark);
std::unique_ptr<TextCodec> makeUtf32Codec(ByteOrder order, bool detectByteOrderMark);

// A rendering of text as UTF-8 for places that need a C string (what()),
// with every character UTF-8 cannot hold shown as '?'.
std::string renderUtf8(TextView text);

}  // namespace frame
