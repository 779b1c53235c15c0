// The child runs where tandrelix runs: same working directory, environment
// and process group, the descriptors tandrelix was started with and none of
// tandrelix's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

TEST(Inheritance, TheChildKeepsTheDirectoryEnvironmentAndProcessGroup) {
  const TemporaryFolder folder("cwd");
  Options options;
  options.workingDirectory = folder.path();
  options.environment = {"E2E_PROBE=value with=signs"};
  Tandrelix run({helperPath("show_context")}, options);
  for (int child = 0; child < 2; ++child) {
    SCOPED_TRACE(child == 0 ? "first child" : "child after a restart");
    if (child == 1) run.writeStdin("\n");
    const Marker context = run.readMarker();
    ASSERT_EQ(context.event, "context");
    ASSERT_GE(context.rest.size(), 4U) << context;
    EXPECT_EQ(context.rest[0], std::to_string(run.pid())) << "parent";
    EXPECT_EQ(context.rest[1], std::to_string(run.pid())) << "process group";
    // The probe's value holds a blank, so it spans two words.
    EXPECT_EQ(context.rest[2] + " " + context.rest[3], "value with=signs");
    EXPECT_EQ(context.line.substr(context.line.rfind(' ') + 1), folder.path());
  }
}

TEST(Inheritance, TheChildGetsExactlyTheDescriptorsTandrelixWasStartedWith) {
  UniqueFd extra(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(extra);
  Options options;
  // 0, 1, 2, the marker pipe at 3 and one more at 5, none close-on-exec.
  options.extraFds = {{5, extra.get()}};
  Tandrelix run({helperPath("show_fds")}, options);
  const std::string expected = "0 1 2 " + std::to_string(markerFdNumber) + " 5";
  for (int child = 0; child < 3; ++child) {
    SCOPED_TRACE(child);
    if (child > 0) run.writeStdin("\n");
    const Marker fds = run.readMarker();
    ASSERT_EQ(fds.event, "fds");
    EXPECT_EQ(fds.line, "fds " + std::to_string(fds.pid) + " " + expected);
  }
  run.closeStdin();
  EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
}

}  // namespace
}  // namespace e2e
