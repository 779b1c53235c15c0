#include "tests/e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/support/syscall_failure.hpp"
#include "tests/support/write_all.hpp"

extern char** environ;

namespace e2e {
namespace {

// The descriptor numbers the harness stages its descriptors at in the child
// between fork and exec, above anything the child is to keep.
constexpr int stagingFloor = 100;
constexpr std::size_t maxDescriptors = 64;

using testsupport::throwSyscallFailure;

// The test process itself: it must learn of its children's ends through a
// descriptor it can poll, and adopt the children tandrelix leaves behind so
// that it can reap them. (A write to a tandrelix that has gone fails with
// EPIPE: the test main catches SIGPIPE.) Done once, before the first run,
// while the test has no other thread.
int childEvents() {
  static const int fd = [] {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == -1) throwSyscallFailure("prctl(PR_SET_CHILD_SUBREAPER)", errno);
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &childSignal, nullptr);
    const int events = ::signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (events == -1) throwSyscallFailure("signalfd", errno);
    return events;
  }();
  return fd;
}

void expectMarker(const Marker& marker, std::string_view event, pid_t pid, const std::vector<std::string>& rest) {
  if (marker.event != event || marker.pid != pid || marker.rest != rest) {
    std::string wanted = std::string(event) + " " + std::to_string(pid);
    for (const std::string& word : rest) wanted += " " + word;
    throw std::runtime_error("expected the marker \"" + wanted + "\" but the next one was \"" + marker.line + "\"");
  }
}

void setCloseOnExec(int fd) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) throwSyscallFailure("fcntl(F_SETFD)", errno);
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) throwSyscallFailure("fcntl(F_SETFL)", errno);
}

UniqueFd duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy == -1) throwSyscallFailure("fcntl(F_DUPFD_CLOEXEC)", errno);
  return UniqueFd(copy);
}

// A launcher word without a slash is looked up along PATH here, in the test,
// so that the child between fork and exec has no searching to do.
std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("no program " + name + " along PATH");
}

std::vector<std::string> environmentOf(const Options& options) {
  std::vector<std::string> variables;
  const char* path = std::getenv("PATH");
  variables.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));
  variables.push_back("LC_ALL=" + options.locale);
  variables.push_back("E2E_MARKER_FD=" + std::to_string(markerFdNumber));
  // Sanitizer settings of the test run reach the binary under test too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& extra : options.environment) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
    variables.push_back(extra);
  }
  return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

Marker parseMarker(const std::string& line) {
  Marker marker;
  marker.line = line;
  std::istringstream words(line);
  words >> marker.event;
  std::string pid;
  if (words >> pid) marker.pid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
  for (std::string word; words >> word;) marker.rest.push_back(word);
  return marker;
}

ExitStatus statusOfWait(int status) {
  if (WIFEXITED(status)) return ExitStatus::exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return ExitStatus::signaled(WTERMSIG(status));
  return ExitStatus::stopped(WSTOPSIG(status));
}

// Everything the child needs between fork and exec, prepared beforehand:
// after fork it may only make async-signal-safe calls.
struct LaunchPlan {
  std::string program;
  std::vector<std::string> argumentWords;
  std::vector<std::string> environmentWords;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<std::pair<int, int>> descriptors;  // {target, source}
  std::vector<int> keep;                         // targets >= 3, ascending
  std::vector<int> closed;                       // standard descriptors left closed
  sigset_t mask;
  std::vector<int> ignored;
  bool terminal = false;
  const char* workingDirectory = nullptr;
};

// Tells the test why the child could not exec, and ends it.
[[noreturn]] void failChild(int statusFd) {
  const int err = errno;
  [[maybe_unused]] const ssize_t n = ::write(statusFd, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void runChild(LaunchPlan& plan, int statusFd) {
  // Every disposition back at its default; the test itself ignores SIGPIPE.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &action, nullptr);
  }
  action.sa_handler = SIG_IGN;
  for (const int signal : plan.ignored) {
    if (::sigaction(signal, &action, nullptr) == -1) failChild(statusFd);
  }
  if (plan.terminal ? ::setsid() == -1 : ::setpgid(0, 0) == -1) failChild(statusFd);

  // Stage every source above the targets first, so that no dup2 overwrites
  // a source another target still needs.
  int staged[maxDescriptors];
  const std::size_t count = plan.descriptors.size();
  for (std::size_t i = 0; i < count; ++i) {
    staged[i] = ::fcntl(plan.descriptors[i].second, F_DUPFD_CLOEXEC, stagingFloor);
    if (staged[i] == -1) failChild(statusFd);
  }
  statusFd = ::fcntl(statusFd, F_DUPFD_CLOEXEC, stagingFloor);
  if (statusFd == -1) ::_exit(127);
  for (std::size_t i = 0; i < count; ++i) {
    if (::dup2(staged[i], plan.descriptors[i].first) == -1) failChild(statusFd);
  }
  if (plan.terminal && ::ioctl(STDIN_FILENO, TIOCSCTTY, 0) == -1) failChild(statusFd);
  // Close everything else, so tandrelix starts with exactly the planned set.
  unsigned int from = 3;
  for (const int kept : plan.keep) {
    if (static_cast<unsigned int>(kept) > from) ::close_range(from, static_cast<unsigned int>(kept) - 1, 0);
    from = static_cast<unsigned int>(kept) + 1;
  }
  if (static_cast<unsigned int>(statusFd) > from) ::close_range(from, static_cast<unsigned int>(statusFd) - 1, 0);
  ::close_range(static_cast<unsigned int>(statusFd) + 1, ~0U, 0);
  for (const int fd : plan.closed) ::close(fd);

  if (plan.workingDirectory != nullptr && ::chdir(plan.workingDirectory) == -1) failChild(statusFd);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT cases must not leave core files behind
  if (::sigprocmask(SIG_SETMASK, &plan.mask, nullptr) == -1) failChild(statusFd);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  failChild(statusFd);
}

}  // namespace

std::string withoutLeakCheck() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : "") + "detect_leaks=0";
}

std::string tandrelixPath() {
  return TANDRELIX_BINARY;
}

std::string helperPath(std::string_view name) {
  return std::string(TANDRELIX_E2E_HELPER_DIR) + "/" + std::string(name);
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  switch (status.kind) {
    case ExitStatus::Kind::Exited: return out << "exit status " << status.value;
    case ExitStatus::Kind::Signaled:
      return out << "death by signal " << status.value << " (" << sigabbrev_np(status.value) << ")";
    case ExitStatus::Kind::Stopped: return out << "stop by signal " << status.value;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Marker& marker) {
  return out << '"' << marker.line << '"';
}

Tandrelix::Tandrelix(std::vector<std::string> words, Options options) {
  childEvents();
  LaunchPlan plan;
  plan.terminal = options.terminal;
  plan.ignored = options.ignoredSignals;
  plan.closed = options.closedFds;
  sigemptyset(&plan.mask);
  for (const int signal : options.blockedSignals) sigaddset(&plan.mask, signal);

  // The ends the child gets; they are closed here once it has them.
  UniqueFd childStdin, childStdout, childStderr, terminalSlave;
  if (options.terminal) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == -1) throwSyscallFailure("openpty", errno);
    terminalMaster = UniqueFd(master);
    terminalSlave = UniqueFd(slave);
    setCloseOnExec(master);
    setCloseOnExec(slave);
    stdoutLines = LineReader(duplicate(master), "the terminal");
    for (const int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) plan.descriptors.emplace_back(target, slave);
  } else {
    if (options.stdinFd == -1) {
      auto [readEnd, writeEnd] = makePipe();
      stdinReadKept = duplicate(readEnd.get());
      stdinWrite = std::move(writeEnd);
      childStdin = std::move(readEnd);
    }
    if (options.stdoutFd == -1) {
      auto [readEnd, writeEnd] = makePipe();
      stdoutLines = LineReader(std::move(readEnd), "standard output");
      childStdout = std::move(writeEnd);
    }
    if (options.stderrFd == -1) {
      auto [readEnd, writeEnd] = makePipe();
      stderrLines = LineReader(std::move(readEnd), "standard error");
      childStderr = std::move(writeEnd);
    }
    plan.descriptors.emplace_back(STDIN_FILENO, options.stdinFd == -1 ? childStdin.get() : options.stdinFd);
    plan.descriptors.emplace_back(STDOUT_FILENO, options.stdoutFd == -1 ? childStdout.get() : options.stdoutFd);
    plan.descriptors.emplace_back(STDERR_FILENO, options.stderrFd == -1 ? childStderr.get() : options.stderrFd);
  }
  auto [markerRead, markerWrite] = makePipe();
  markerLines = LineReader(std::move(markerRead), "the marker pipe");
  plan.descriptors.emplace_back(markerFdNumber, markerWrite.get());
  for (const auto& extra : options.extraFds) plan.descriptors.push_back(extra);
  for (const auto& [target, source] : plan.descriptors) {
    if (target >= 3) plan.keep.push_back(target);
  }
  std::sort(plan.keep.begin(), plan.keep.end());
  plan.keep.erase(std::unique(plan.keep.begin(), plan.keep.end()), plan.keep.end());
  if (plan.keep.back() >= stagingFloor) throw std::invalid_argument("descriptor numbers must stay below 100");
  if (plan.descriptors.size() > maxDescriptors) throw std::invalid_argument("too many descriptors for one run");

  const std::string binary = options.binary.empty() ? tandrelixPath() : options.binary;
  if (options.launcher.empty()) {
    plan.program = binary;
    plan.argumentWords.push_back(options.argv0.value_or(binary));
  } else {
    plan.program = findProgram(options.launcher.front());
    plan.argumentWords = options.launcher;
    plan.argumentWords.push_back(binary);
  }
  plan.argumentWords.insert(plan.argumentWords.end(), words.begin(), words.end());
  plan.environmentWords = environmentOf(options);
  plan.argv = pointersTo(plan.argumentWords);
  plan.envp = pointersTo(plan.environmentWords);
  if (options.workingDirectory) plan.workingDirectory = options.workingDirectory->c_str();

  // The child reports a failure before exec on this pipe; its end at exec
  // tells that the binary runs, in its own group or session by then.
  auto [statusRead, statusWrite] = makePipe();
  processId = ::fork();
  if (processId == -1) throwSyscallFailure("fork", errno);
  if (processId == 0) runChild(plan, statusWrite.get());
  statusWrite.reset();
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(statusRead.get(), &childErrno, sizeof childErrno);
  } while (n == -1 && errno == EINTR);
  if (n > 0) {
    int ignored;
    ::waitpid(processId, &ignored, 0);
    reaped = groupGone = true;
    throwSyscallFailure("starting " + plan.program, childErrno);
  }
  if (stdinWrite) setNonBlocking(stdinWrite.get());
  if (terminalMaster) setNonBlocking(terminalMaster.get());
}

Tandrelix::~Tandrelix() {
  try {
    killGroup();
  } catch (...) {
    // A destructor has nobody to tell; the group has been sent SIGKILL.
  }
}

void Tandrelix::writeStdin(std::string_view bytes) {
  const int fd = terminalMaster ? terminalMaster.get() : stdinWrite.get();
  if (fd == -1) throw std::logic_error("standard input is not the harness's to write");
  const testsupport::Deadline deadline;
  for (;;) {
    bytes.remove_prefix(testsupport::writeAll(fd, bytes));
    if (bytes.empty()) return;
    // The descriptor is non-blocking, so that a full pipe cannot hold the
    // test past the guard.
    if (errno != EAGAIN) throwSyscallFailure("writing to standard input", errno);
    waitForDescriptor(fd, POLLOUT, "standard input to take more bytes", deadline);
  }
}

void Tandrelix::closeStdin() {
  if (terminalMaster) throw std::logic_error("a terminal has no end of input to close");
  stdinWrite.reset();
}

int Tandrelix::unreadStdinBytes() const {
  int count = -1;
  if (!stdinReadKept || ::ioctl(stdinReadKept.get(), FIONREAD, &count) == -1)
    throwSyscallFailure("ioctl(FIONREAD)", errno);
  return count;
}

Marker Tandrelix::readMarker() {
  const std::optional<std::string> line = markerLines.readLine();
  if (!line) throw std::runtime_error("the marker pipe ended: no helper child is left to tell anything");
  return parseMarker(*line);
}

std::vector<Marker> Tandrelix::remainingMarkers() {
  if (!groupGone) throw std::logic_error("remainingMarkers() before killGroup(): the children hold the pipe open");
  std::vector<Marker> left;
  for (;;) {
    const std::optional<std::string> line = markerLines.readLine();
    if (!line) return left;
    left.push_back(parseMarker(*line));
  }
}

ExitStatus Tandrelix::waitFor(bool stops) {
  if (endStatus) return *endStatus;
  if (reaped) throw std::logic_error("tandrelix has been killed already");
  const testsupport::Deadline deadline;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(processId, &status, WNOHANG | (stops ? WUNTRACED : 0));
    if (r == processId) {
      if (WIFSTOPPED(status)) return statusOfWait(status);
      reaped = true;
      endStatus = statusOfWait(status);
      return *endStatus;
    }
    if (r == -1 && errno != EINTR) throwSyscallFailure("waitpid", errno);
    // SIGCHLD is blocked in the test; a change of any child's state makes
    // the signal descriptor readable, and then we look again.
    waitForDescriptor(childEvents(), POLLIN, stops ? "tandrelix to stop" : "tandrelix to end", deadline);
    signalfd_siginfo info;
    while (::read(childEvents(), &info, sizeof info) > 0) {
    }
  }
}

ExitStatus Tandrelix::waitForExit() {
  return waitFor(false);
}

ExitStatus Tandrelix::waitForStop() {
  return waitFor(true);
}

bool Tandrelix::hasEnded() {
  if (reaped) return true;
  int status = 0;
  const pid_t r = ::waitpid(processId, &status, WNOHANG);
  if (r == -1) throwSyscallFailure("waitpid", errno);
  if (r == 0) return false;
  reaped = true;
  endStatus = statusOfWait(status);
  return true;
}

void Tandrelix::killGroup() {
  if (groupGone) return;
  // tandrelix leads its group (or session), so the group's id is its pid;
  // the id stays taken while any member lives, so it names no one else.
  ::killpg(processId, SIGKILL);
  if (!reaped) ::kill(processId, SIGKILL);
  // As subreaper the test has adopted whatever tandrelix left behind.
  for (;;) {
    int status;
    const pid_t r = ::waitpid(-processId, &status, 0);
    if (r == processId) reaped = true;
    if (r == -1 && errno != EINTR) break;
  }
  if (!reaped) {
    int status;
    while (::waitpid(processId, &status, 0) == -1 && errno == EINTR) {
    }
    reaped = true;
  }
  groupGone = true;
}

sigset_t parseSignalMask(const std::string& hex) {
  const unsigned long long bits = std::stoull(hex, nullptr, 16);
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal <= 64; ++signal) {
    if ((bits >> (signal - 1)) & 1ULL) sigaddset(&set, signal);
  }
  return set;
}

std::vector<int> signalsOf(const sigset_t& set) {
  std::vector<int> signals;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) == 1) signals.push_back(signal);
  }
  return signals;
}

pid_t expectStarted(Tandrelix& run) {
  const Marker marker = run.readMarker();
  if (marker.event != "started" || marker.pid <= 0 || !marker.rest.empty()) {
    throw std::runtime_error("expected a child to start but the next marker was \"" + marker.line + "\"");
  }
  return marker.pid;
}

void expectStoppedByTandrelix(Tandrelix& run, pid_t child) {
  expectMarker(run.readMarker(), "stopped", child, {std::to_string(run.pid())});
}

void expectIgnoredByTandrelix(Tandrelix& run, pid_t child) {
  expectMarker(run.readMarker(), "ignored", child, {std::to_string(run.pid())});
}

pid_t expectRestart(Tandrelix& run, pid_t child) {
  expectStoppedByTandrelix(run, child);
  return expectStarted(run);
}

void expectRunningUntouched(Tandrelix& run, pid_t child) {
  if (::kill(child, SIGTERM) == -1)
    throwSyscallFailure("the child " + std::to_string(child) + " no longer runs", errno);
  expectMarker(run.readMarker(), "stopped", child, {std::to_string(::getpid())});
}

}  // namespace e2e
