// A child that tells the words it was started with, argv[0] included, each
// in brackets so that blanks and empty words show: "args <pid> [w0] [w1] ...".
// Then it exits with status 0.
#include <unistd.h>

#include <string>

#include "tests/helpers/marker.hpp"
#include "tests/support/write_all.hpp"

int main(int argc, char** argv) {
  helper::initMarker();
  std::string line = "args " + std::to_string(::getpid());
  for (int i = 0; i < argc; ++i) {
    line += " [";
    line += argv[i];
    line += "]";
  }
  line += '\n';
  testsupport::writeAll(helper::markerDescriptor, line);
  return 0;
}
