// A child that ends at once with the exit code given as its first argument
// (0 when there is none); further arguments are ignored.
// Marker: "exiting <pid> <code>".
#include <unistd.h>

#include <cstdlib>

#include "tests/helpers/marker.hpp"

int main(int argc, char** argv) {
  helper::initMarker();
  const int code = argc > 1 ? std::atoi(argv[1]) : 0;
  helper::MarkerLine().word("exiting").number(::getpid()).number(code).send();
  return code;
}
