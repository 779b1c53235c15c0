// A child that tells the signal state it was started with, as the kernel
// shows it in /proc/self/status: "signals <pid> <SigBlk> <SigIgn> <SigCgt>",
// each a hexadecimal mask in which bit n-1 stands for signal n.
// Then it exits with status 0.
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/helpers/marker.hpp"
#include "tests/support/write_all.hpp"

int main() {
  helper::initMarker();
  std::string blocked = "?", ignored = "?", caught = "?";
  std::ifstream status("/proc/self/status");
  for (std::string entry; std::getline(status, entry);) {
    const auto value = [&] { return entry.substr(entry.find_first_not_of(" \t", entry.find(':') + 1)); };
    if (entry.starts_with("SigBlk:")) blocked = value();
    if (entry.starts_with("SigIgn:")) ignored = value();
    if (entry.starts_with("SigCgt:")) caught = value();
  }
  const std::string line =
      "signals " + std::to_string(::getpid()) + " " + blocked + " " + ignored + " " + caught + "\n";
  testsupport::writeAll(helper::markerDescriptor, line);
  return 0;
}
