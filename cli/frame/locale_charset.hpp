// The codeset name of the current locale, which other platforms offer as locale_charset.
#pragma once

#include <string>

namespace frame {

// The name of the character encoding of the LC_CTYPE category now in force,
// as the C library gives it ("UTF-8", "ANSI_X3.4-1968", "ISO-8859-1").
std::string localeCharset();

}  // namespace frame
