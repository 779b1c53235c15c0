// A child that tells where it runs: "context <pid> <parent pid> <process
// group> <E2E_PROBE or -> <working directory>". The directory comes last
// because it may hold blanks. Then it exits with status 0.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/helpers/marker.hpp"
#include "tests/support/write_all.hpp"

int main() {
  helper::initMarker();
  char directory[PATH_MAX];
  const char* cwd = ::getcwd(directory, sizeof directory) != nullptr ? directory : "?";
  const char* probe = std::getenv("E2E_PROBE");
  const std::string line = "context " + std::to_string(::getpid()) + " " + std::to_string(::getppid()) + " " +
                           std::to_string(::getpgrp()) + " " + (probe != nullptr ? probe : "-") + " " + cwd + "\n";
  testsupport::writeAll(helper::markerDescriptor, line);
  return 0;
}
