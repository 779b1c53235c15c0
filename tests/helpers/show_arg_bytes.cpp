// A child that tells the very bytes of the words it was started with,
// argv[0] included, each in hexadecimal after a colon so that no byte and no
// empty word is lost to the marker's blanks: "argbytes <pid> :<hex> :<hex> ...".
// Then it exits with status 0.
#include <unistd.h>

#include <string>

#include "tests/helpers/marker.hpp"
#include "tests/support/write_all.hpp"

int main(int argc, char** argv) {
  helper::initMarker();
  static constexpr char digits[] = "0123456789abcdef";
  std::string line = "argbytes " + std::to_string(::getpid());
  for (int i = 0; i < argc; ++i) {
    line += " :";
    for (const char* byte = argv[i]; *byte != '\0'; ++byte) {
      const auto value = static_cast<unsigned char>(*byte);
      line += digits[value >> 4];
      line += digits[value & 0xF];
    }
  }
  line += '\n';
  testsupport::writeAll(helper::markerDescriptor, line);
  return 0;
}
