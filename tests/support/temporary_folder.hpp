// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// A new folder under /tmp, named after `purpose`, that processes of every
// user can enter (cases that run a child as another user reach their files
// there). It and what is in it are removed when the object goes out of
// scope, however the test ends. Its path has no symbolic link. Throws
// std::runtime_error when it cannot be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view purpose);
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::string& path() const { return where; }
  // The path of `name` inside the folder; path("") ends in a slash.
  std::string path(std::string_view name) const { return where + "/" + std::string(name); }

 private:
  std::string where;
};

}  // namespace testsupport
