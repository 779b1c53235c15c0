// Text as the program holds it: a sequence of Unicode code points.
#pragma once

#include <string>
#include <string_view>

namespace frame {

// One code point per element. Words of the command line may hold the escape
// characters U+DC80..U+DCFF for bytes that did not decode.
using Text = std::u32string;
using TextView = std::u32string_view;

// Widens an ASCII literal; every byte must be below 0x80.
inline Text asciiText(std::string_view ascii) {
  return Text(ascii.begin(), ascii.end());
}

}  // namespace frame
