// Temporary folders of the tests.
#include "tests/support/temporary_folder.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tests/support/syscall_failure.hpp"

namespace testsupport {

TemporaryFolder::TemporaryFolder(std::string_view purpose) {
  std::string pattern = "/tmp/tandrelix-test-" + std::string(purpose) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throwSyscallFailure("mkdtemp", errno);
  // mkdtemp makes it 0700, whatever the umask.
  if (::chmod(pattern.c_str(), 0755) == -1) {
    const int err = errno;
    ::rmdir(pattern.c_str());
    throwSyscallFailure("chmod " + pattern, err);
  }
  where = std::filesystem::canonical(pattern).string();
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;  // nothing to be done about a folder that stays
  std::filesystem::remove_all(where, ignored);
}

}  // namespace testsupport
