#include "cli/frame/locale_charset.hpp"

#include <langinfo.h>

namespace frame {

std::string localeCharset() {
  // glibc answers for LC_CTYPE as setlocale left it; "" only when the
  // category has no codeset at all, which the C locale's ASCII stands for.
  const char* name = ::nl_langinfo(CODESET);
  if (name == nullptr || *name == '\0') return "ANSI_X3.4-1968";
  return name;
}

}  // namespace frame
