// A child that lists the descriptors it was started with, in ascending
// order: "fds <pid> 0 1 2 ...". Then it exits with status 0.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/helpers/marker.hpp"
#include "tests/support/write_all.hpp"

int main() {
  helper::initMarker();
  std::vector<int> fds;
  if (DIR* listing = ::opendir("/proc/self/fd"); listing != nullptr) {
    const int own = ::dirfd(listing);  // the listing's own descriptor is no inheritance
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(listing);
  }
  std::sort(fds.begin(), fds.end());
  std::string line = "fds " + std::to_string(::getpid());
  for (const int fd : fds) line += " " + std::to_string(fd);
  line += '\n';
  testsupport::writeAll(helper::markerDescriptor, line);
  return 0;
}
