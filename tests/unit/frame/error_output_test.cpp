// The program name and the message lines written straight to descriptor 2.
#include "cli/frame/error_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/frame/io_error.hpp"
#include "cli/frame/std_streams.hpp"
#include "tests/unit/frame/fd_capture.hpp"

namespace frame {
namespace {

using frametest::BrokenPipeOver;
using frametest::FdCapture;

// setProgName takes the process's own argument vector; this builds one.
void setProgNameFrom(const std::vector<std::string>& words) {
  // A copy, because argv needs pointers to writable characters. It and the pointer vector end with
  // this call, so the name read later through prog_name() must not point into them.
  std::vector<std::string> storage = words;
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& word : storage) argv.push_back(word.data());
  // Ends the vector with a null pointer, as main's argv does. For an empty `words` this is argv[0]
  // itself, passed with argc 0.
  argv.push_back(nullptr);
  setProgName(static_cast<int>(words.size()), argv.data());
}

// Every message test runs as a program invoked by a full path.
class MessageLine : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test that sets another name doesn't affect the next
  // one.
  void SetUp() override { setProgNameFrom({"/usr/local/bin/tandrelix", "cat"}); }
};

TEST(SetProgName, TakesThePartOfArgvZeroAfterItsLastSlash) {
  const struct {
    std::vector<std::string> argv;
    const char* expected;
  } cases[] = {
      {{"/usr/local/bin/tandrelix", "sleep", "5"}, "tandrelix"},
      {{"tandrelix"}, "tandrelix"},
      {{"./tandrelix"}, "tandrelix"},
      {{"dir/"}, ""},
      {{"/"}, ""},
      {{""}, ""},
      {{"/opt/t\xFF\xFEx"}, "t\xFF\xFEx"},  // bytes, never decoded
      {{}, ""},                             // started with no argument vector entry at all
  };
  for (const auto& c : cases) {
    // front() must not be called on an empty vector, so the case without words gets a label of its
    // own.
    SCOPED_TRACE(c.argv.empty() ? std::string("argc 0") : c.argv.front());
    setProgNameFrom({"/bin/stale"});  // an earlier name must not survive
    setProgNameFrom(c.argv);
    EXPECT_EQ(prog_name(), c.expected);
  }
}

TEST_F(MessageLine, ErrorBelchWritesFormatDirectivesUnchanged) {
  FdCapture err({STDERR_FILENO});
  // Used as a printf format, this text would make %s and %n read arguments that don't exist and
  // turn %% into a single %. The expected line has each of them untouched.
  errorBelch("100%s%n done %d%%");
  EXPECT_EQ(err.finish(), "tandrelix: 100%s%n done %d%%\n");
}

TEST_F(MessageLine, ErrorBelchWithAnEmptyProgramNameStartsWithTheColon) {
  // Nothing follows the last slash, so the name is empty and only the separator ": " is left
  // before the message.
  setProgNameFrom({"build/"});
  FdCapture err({STDERR_FILENO});
  errorBelch("message");
  EXPECT_EQ(err.finish(), ": message\n");
}

TEST_F(MessageLine, SysErrorBelchAddsTheTextOfTheCurrentErrno) {
  FdCapture err({STDERR_FILENO});
  // Set after the capture is made and right before the call, since the system calls in between
  // could change errno.
  errno = EACCES;
  sysErrorBelch("sigaction SIGTSTP");
  // Takes the text from strerror instead of spelling it out, because the wording belongs to the C
  // library.
  EXPECT_EQ(err.finish(), std::string("tandrelix: sigaction SIGTSTP: ") + std::strerror(EACCES) + "\n");
}

TEST_F(MessageLine, UncaughtExceptionHandlerWritesAnErrorCallAsNameColonMessage) {
  FdCapture err({STDERR_FILENO});
  uncaughtExceptionHandler(ErrorCall(U"startProcess must accept at least one argument"));
  EXPECT_EQ(err.finish(), "tandrelix: startProcess must accept at least one argument\n");
}

TEST_F(MessageLine, UncaughtExceptionHandlerWritesTheTextOfAnIOError) {
  FdCapture err({STDERR_FILENO});
  // The expected line puts the file first, then the failed operation, then the kind of error with
  // the system's text in parentheses.
  uncaughtExceptionHandler(errnoToIOError("createProcess", ENOENT, nullptr, U"nosuchcommand"));
  EXPECT_EQ(err.finish(),
            std::string("tandrelix: nosuchcommand: createProcess: does not exist (") + std::strerror(ENOENT) + ")\n");
}

TEST_F(MessageLine, UncaughtExceptionHandlerLeavesOutCharactersTheLocaleCannotEncode) {
  // U+DC80..U+DCFF stand for undecodable bytes of a command-line word; UTF-8 has no form for them.
  const struct {
    const char* name;
    // An exception_ptr keeps the concrete type, so one table can hold both ErrorCall and IOError.
    std::exception_ptr error;
    const char* expected;
  } cases[] = {
      {"ErrorCall", std::make_exception_ptr(ErrorCall(Text(U"bad\xDC80word \u00E9"))), "tandrelix: badword \xC3\xA9\n"},
      {"IOError about a command",
       std::make_exception_ptr(IOError(nullptr, IOErrorType::NoSuchThing, U"createProcess",
                                       U"No such file or directory", ENOENT,
                                       Text(U"./to\xDCFF\xDCFE"
                                            U"ol"))),
       "tandrelix: ./tool: createProcess: does not exist (No such file or directory)\n"},
      {"only unencodable characters", std::make_exception_ptr(ErrorCall(Text(U"\xDC80\xDCFF"))), "tandrelix: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FdCapture err({STDERR_FILENO});
    try {
      // Rethrown to get a reference for the handler; catching by reference keeps the derived
      // object whole, and with it the text of its own type.
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      uncaughtExceptionHandler(e);
    }
    // Only the unencodable characters vanish: "bad", U+DC80, "word" becomes "badword", while
    // U+00E9 comes out as the two bytes C3 A9. With nothing encodable left, the name, the colon
    // and the newline still appear.
    EXPECT_EQ(err.finish(), c.expected);
  }
}

TEST_F(MessageLine, UncaughtExceptionHandlerFlushesStandardOutputBeforeWriting) {
  // With block buffering the short line waits in the stream's buffer. Otherwise it could go out
  // before the handler runs, and the test would not show that the handler flushes.
  setBufferMode(stdoutStream(), BufferMode::BlockBuffered);
  // One capture over both descriptors, so that the order between the two outputs can be checked.
  FdCapture both({STDOUT_FILENO, STDERR_FILENO});
  writeLine(stdoutStream(), U"pending report");
  uncaughtExceptionHandler(ErrorCall(U"boom"));
  EXPECT_EQ(both.finish(), "pending report\ntandrelix: boom\n");
}

TEST_F(MessageLine, UncaughtExceptionHandlerWritesTheMessageWhenTheFlushFails) {
  setBufferMode(stdoutStream(), BufferMode::BlockBuffered);
  {
    // Lives only in this block, so that it is gone before the second capture takes over standard
    // output.
    BrokenPipeOver noReader(STDOUT_FILENO);
    FdCapture err({STDERR_FILENO});
    // Only fills the buffer, as the mode is block buffering; the broken pipe is first met by the
    // flush inside the handler.
    writeLine(stdoutStream(), U"stuck");
    uncaughtExceptionHandler(ErrorCall(U"after a broken pipe"));
    EXPECT_EQ(err.finish(), "tandrelix: after a broken pipe\n");
  }
  // The failed flush kept its bytes for the next one.
  FdCapture out({STDOUT_FILENO});
  // Also empties the stream's buffer, so that "stuck" doesn't turn up in the output of a later
  // test.
  flushStream(stdoutStream());
  EXPECT_EQ(out.finish(), "stuck\n");
}

// An error that the top of a started thread passes over without a word.
class SilentError : public Error {
 public:
  // Would show up in the captured output if the handler wrote the error after all.
  Text text() const override { return U"must not be written"; }
  bool writtenByChildHandler() const override { return false; }
};

TEST_F(MessageLine, ChildHandlerWritesErrorsExceptThoseMarkedSilent) {
  const struct {
    const char* name;
    std::exception_ptr error;
    // An IOError with an empty description, no errno and no file gives just the operation and the
    // kind of error, without parentheses. The empty string for the silent case means that not even
    // the program name is written.
    const char* expected;
  } cases[] = {
      {"ErrorCall", std::make_exception_ptr(ErrorCall(U"startProcess must accept at least one argument")),
       "tandrelix: startProcess must accept at least one argument\n"},
      {"IOError",
       std::make_exception_ptr(
           IOError(nullptr, IOErrorType::HardwareFault, U"waitForProcess", U"", std::nullopt, std::nullopt)),
       "tandrelix: waitForProcess: hardware fault\n"},
      {"silent", std::make_exception_ptr(SilentError()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FdCapture err({STDERR_FILENO});
    // Takes the exception_ptr itself, so nothing needs to be rethrown here, unlike with
    // uncaughtExceptionHandler.
    childHandler(c.error);
    EXPECT_EQ(err.finish(), c.expected);
  }
}

}  // namespace
}  // namespace frame
