// Runs the built tandrelix binary the way a user does: through pipes or a
// terminal, with chosen signal dispositions, and with a marker pipe on which
// the helper children tell the test what happens to them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/hang_guard.hpp"
#include "tests/support/line_reader.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/unique_fd.hpp"

namespace e2e {

// The shared test tools, as every end-to-end test uses them.
using testsupport::hangGuard;
using testsupport::LineReader;
using testsupport::makePipe;
using testsupport::TemporaryFolder;
using testsupport::UniqueFd;
using testsupport::waitForDescriptor;

// An ASAN_OPTIONS entry for Options::environment that turns off a sanitized
// build's leak check at exit, for runs that must see every task tandrelix
// makes: the check runs on a task of its own.
std::string withoutLeakCheck();

// Paths of the binary under test and of the helper children.
std::string tandrelixPath();
std::string helperPath(std::string_view name);

// How a run of tandrelix ended, or that it stopped.
struct ExitStatus {
  enum class Kind { Exited, Signaled, Stopped };
  Kind kind = Kind::Exited;
  int value = 0;  // the exit code, or the signal number
  static ExitStatus exited(int code) { return {Kind::Exited, code}; }
  static ExitStatus signaled(int signal) { return {Kind::Signaled, signal}; }
  static ExitStatus stopped(int signal) { return {Kind::Stopped, signal}; }
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// One marker line of a helper child, split at blanks: the event ("started",
// "stopped", ...), the helper's pid and whatever words follow.
struct Marker {
  std::string event;
  pid_t pid = 0;
  std::vector<std::string> rest;
  std::string line;  // the whole line, for messages
};
std::ostream& operator<<(std::ostream& out, const Marker& marker);

struct Options {
  // The name the program is invoked by (argv[0]); the binary's path when unset.
  std::optional<std::string> argv0;
  // The binary to run; tandrelixPath() when empty.
  std::string binary;
  // Words run in front of the binary, which exec it in the end (setpriv,
  // prlimit, strace); the binary then gets no argv[0] of the test's choosing.
  std::vector<std::string> launcher;
  // Added to the environment, or replacing a variable of the same name.
  // Always present: PATH, LC_ALL and E2E_MARKER_FD.
  std::vector<std::string> environment;
  std::string locale = "C.UTF-8";
  // Dispositions and mask tandrelix is started with; everything else is at
  // its default action and unblocked.
  std::vector<int> ignoredSignals;
  std::vector<int> blockedSignals;
  // The three standard descriptors are the slave of a new terminal, which is
  // the controlling terminal of a new session led by tandrelix. Otherwise
  // tandrelix leads a new process group in the test's session.
  bool terminal = false;
  std::optional<std::string> workingDirectory;
  // Further descriptors tandrelix starts with, not close-on-exec: {number in
  // tandrelix, descriptor of the test}.
  std::vector<std::pair<int, int>> extraFds;
  // Standard descriptors (0, 1, 2) tandrelix starts without.
  std::vector<int> closedFds;
  // Replacements for the harness's own standard-descriptor pipes; the harness
  // then has no end of that stream.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

// The number the marker pipe has in tandrelix and its children.
inline constexpr int markerFdNumber = 3;

// One run of tandrelix. The destructor kills the run's whole process group
// and reaps it: the last child outlives tandrelix by design.
class Tandrelix {
 public:
  // Starts `binary words...` and returns once it runs the binary (or the
  // launcher); throws when it cannot be started.
  explicit Tandrelix(std::vector<std::string> words, Options options = {});
  Tandrelix(const Tandrelix&) = delete;
  Tandrelix& operator=(const Tandrelix&) = delete;
  ~Tandrelix();

  pid_t pid() const { return processId; }

  // Standard input (the terminal's input when options.terminal).
  void writeStdin(std::string_view bytes);
  void closeStdin();
  // Bytes written to standard input that nobody has read yet (FIONREAD on a
  // read end the harness keeps). Only for the harness's own stdin pipe.
  int unreadStdinBytes() const;

  // Lines of standard output (the terminal's output when options.terminal)
  // and of standard error, without their "\n"; nullopt at the end.
  std::optional<std::string> readStdoutLine() { return stdoutLines.readLine(); }
  std::optional<std::string> readStderrLine() { return stderrLines.readLine(); }
  std::string readStdoutToEnd() { return stdoutLines.readToEnd(); }
  std::string readStderrToEnd() { return stderrLines.readToEnd(); }

  // The next marker of a helper child; throws when the marker pipe ends.
  Marker readMarker();
  // Every marker left, up to the end of the marker pipe: only after
  // killGroup(), since the children keep the pipe open.
  std::vector<Marker> remainingMarkers();

  // Waits until tandrelix ends and reaps it.
  ExitStatus waitForExit();
  // Whether tandrelix has ended by now; does not wait.
  bool hasEnded();
  // Waits until tandrelix stops (or ends).
  ExitStatus waitForStop();
  // Kills every process left in the run's process group, children included,
  // and reaps them all. Afterwards the output streams can be read to their end.
  void killGroup();

 private:
  ExitStatus waitFor(bool stops);

  pid_t processId = -1;
  bool reaped = false;
  std::optional<ExitStatus> endStatus;  // once reaped
  bool groupGone = false;
  UniqueFd stdinWrite;
  UniqueFd stdinReadKept;  // for unreadStdinBytes
  UniqueFd terminalMaster;
  LineReader stdoutLines{UniqueFd{}};
  LineReader stderrLines{UniqueFd{}};
  LineReader markerLines{UniqueFd{}};
};

// The helper children's markers as the tests expect them. Each reads the
// next marker and throws std::runtime_error, failing the test, when it is
// another one.
//
// "started <pid>": returns the new child's pid.
pid_t expectStarted(Tandrelix& run);
// "stopped <child> <tandrelix>": the child died of tandrelix's SIGTERM.
void expectStoppedByTandrelix(Tandrelix& run, pid_t child);
// "ignored <child> <tandrelix>": the child took no notice of tandrelix's SIGTERM.
void expectIgnoredByTandrelix(Tandrelix& run, pid_t child);
// One restart: the child stopped by tandrelix, then the next one started;
// returns the next child's pid.
pid_t expectRestart(Tandrelix& run, pid_t child);
// The child (an announce) still runs and no SIGTERM has reached it so far:
// the test sends it one, and that is the next thing the child tells of.
void expectRunningUntouched(Tandrelix& run, pid_t child);

// Parses a hexadecimal signal mask as /proc/<pid>/status shows it.
sigset_t parseSignalMask(const std::string& hex);
// The signals of a set, in ascending order, for comparisons in tests.
std::vector<int> signalsOf(const sigset_t& set);

}  // namespace e2e
