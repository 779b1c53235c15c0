#include "cli/frame/signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "cli/frame/error_output.hpp"
#include "cli/frame/interrupt.hpp"
#include "cli/frame/own_descriptor.hpp"

namespace frame {
namespace {

// The write end of the signal pipe, read by the handler; -1 once the
// service has stopped, so that later signals are dropped.
std::atomic<int> signalPipeWrite{-1};
int signalPipeRead = -1;
int servicePipeWrite = -1;
std::thread* serviceThread = nullptr;  // deleted only once it has been joined

bool install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return ::sigaction(signal, &action, nullptr) == 0;
}

// Until main runs, SIGINT simply ends the process by SIGINT: there is no
// child and no thread that would need an orderly end.
extern "C" void startup_sigint_handler(int) {
  const int savedErrno = errno;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::kill(::getpid(), SIGINT);  // delivered as the handler returns
  errno = savedErrno;
}

void serveSignals() {
  // This thread starts no child, so it may block everything: the handlers
  // then run on the threads that do real work, never here.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    siginfo_t info;
    const ssize_t n = ::read(signalPipeRead, &info, sizeof info);
    if (n == -1 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info) || info.si_signo == 0) return;
    if (info.si_signo != SIGINT) continue;
    try {
      std::thread(interruptTarget).detach();
    } catch (...) {
      interruptTarget();  // no thread to spare: act from here
    }
  }
}

}  // namespace

extern "C" void empty_handler(int) {
  // Does nothing, rather than SIG_IGN: a write into a pipe without a reader
  // then fails with EPIPE, which we report, and exec gives the child the
  // default action back.
}

extern "C" void sigtstp_handler(int) {
  const int savedErrno = errno;
  ::kill(::getpid(), SIGSTOP);
  errno = savedErrno;
}

extern "C" void generic_handler(int, siginfo_t* info, void*) {
  const int savedErrno = errno;  // the interrupted code may be about to read it
  // The write or wait the signal cut short may be the main thread's: it
  // must see the interrupt before it goes on.
  markInterruptedFromSignal();
  const int fd = signalPipeWrite.load();
  // Non-blocking: when the pipe is full the signal is dropped.
  if (fd != -1) [[maybe_unused]]
    const ssize_t n = ::write(fd, info, sizeof *info);
  errno = savedErrno;
}

void initDefaultHandlers() {
  if (!install(SIGINT, startup_sigint_handler)) {
    sysErrorBelch("warning: failed to install SIGINT handler");
  } else {
    // Let SIGINT interrupt system calls rather than restart them. The flags
    // above already say so; siginterrupt states it for every platform.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ::siginterrupt(SIGINT, 1);
#pragma GCC diagnostic pop
  }
  if (!install(SIGPIPE, empty_handler)) sysErrorBelch("warning: failed to install SIGPIPE handler");
  install(SIGTSTP, sigtstp_handler);
}

void resetDefaultHandlers() {
  if (!install(SIGINT, SIG_DFL)) sysErrorBelch("warning: failed to uninstall SIGINT handler");
  if (!install(SIGPIPE, SIG_DFL)) sysErrorBelch("warning: failed to uninstall SIGPIPE handler");
  install(SIGTSTP, SIG_DFL);
}

void startSignalService() {
  int fds[2] = {-1, -1};
  // Every failure leaves the path unused: what was made is closed again and
  // SIGINT stays at its default action (installInterruptHandler).
  auto giveUp = [&](const char* warning, int err) {
    for (const int fd : fds) {
      if (fd != -1) ::close(fd);
    }
    errno = err;
    sysErrorBelch(warning);
  };
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == -1) return giveUp("warning: failed to create the signal pipe", errno);
  for (int& fd : fds) fd = claimOwnDescriptor(fd);
  if (fds[0] == -1 || fds[1] == -1) return giveUp("warning: failed to create the signal pipe", errno);
  // Without it a wait for input would sleep through the interrupt.
  if (!openInterruptWake()) return giveUp("warning: failed to create the interrupt wake-up descriptor", errno);
  // The service thread reads blocking; only the handler's end must never block.
  ::fcntl(fds[0], F_SETFL, 0);
  signalPipeRead = fds[0];
  servicePipeWrite = fds[1];
  try {
    serviceThread = new std::thread(serveSignals);
  } catch (const std::system_error& error) {
    signalPipeRead = servicePipeWrite = -1;
    return giveUp("warning: failed to start the signal service", error.code().value());
  } catch (...) {
    signalPipeRead = servicePipeWrite = -1;
    return giveUp("warning: failed to start the signal service", ENOMEM);
  }
  signalPipeWrite.store(fds[1]);
}

void stopSignalService() {
  if (serviceThread == nullptr) return;
  signalPipeWrite.store(-1);
  siginfo_t stop{};
  stop.si_signo = 0;
  [[maybe_unused]] const ssize_t n = ::write(servicePipeWrite, &stop, sizeof stop);
  serviceThread->join();
  delete serviceThread;
  serviceThread = nullptr;
}

void installInterruptHandler() {
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // No SIGINT may be delivered half-way through the change.
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (serviceThread != nullptr) {
    action.sa_sigaction = generic_handler;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_SIGINFO);
  } else {
    // Nothing would carry the signal to the main thread: a caught SIGINT
    // would be lost, the default action still ends the process at once.
    action.sa_handler = SIG_DFL;
  }
  if (::sigaction(SIGINT, &action, nullptr) == -1) sysErrorBelch("warning: failed to install SIGINT handler");
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace frame
