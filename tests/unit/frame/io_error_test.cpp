// The error values: the one-line text of an IOError, the kinds of the error
// numbers, the completion by the stream layer, and ErrorCall.
#include "cli/frame/io_error.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "cli/frame/std_streams.hpp"

namespace frame {
namespace {

// The tables below keep their strings as plain char literals; this widens them to the Text that
// the error fields and text() use.
Text textOf(const char* ascii) {
  return asciiText(ascii);
}

// strerror's text, widened; the tests run in C.UTF-8, where it is ASCII.
Text systemText(int errorNumber) {
  // strerror may reuse its buffer on a later call, so its result is turned into a Text of its own
  // straight away.
  return asciiText(std::strerror(errorNumber));
}

// Streams used only as handles: nothing is ever written through them.
Stream& outputHandle() {
  // Made on the first call and never destroyed, so a pointer to it stays valid until the process
  // ends. Each call gives the same address, which the tests rely on when they compare handles.
  static Stream& stream = *new Stream(STDOUT_FILENO, "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
  return stream;
}
Stream& errorHandle() {
  static Stream& stream = *new Stream(STDERR_FILENO, "<stderr>", StreamDirection::Write, BufferMode::Unbuffered);
  return stream;
}

// The full form is "label: location: kind (description)". The label is the file name or, without
// one, the handle in braces. A part that is absent or empty takes its separator or parentheses
// with it, so the shortest text is the kind alone.
TEST(IOErrorText, JoinsTheFieldsThatArePresent) {
  const struct {
    const char* name;
    const Stream* handle;
    IOErrorType kind;
    const char* location;
    const char* description;
    // Optional, because a missing file name lets the handle become the label.
    std::optional<const char*> fileName;
    const char* expected;
  } cases[] = {
      {"file name, location and description", nullptr, IOErrorType::InvalidArgument, "nextLine",
       "invalid byte sequence", "<stdin>", "<stdin>: nextLine: invalid argument (invalid byte sequence)"},
      {"handle without file name", &outputHandle(), IOErrorType::ResourceVanished, "writeLine", "Broken pipe",
       std::nullopt, "{handle: <stdout>}: writeLine: resource vanished (Broken pipe)"},
      {"file name wins over the handle", &outputHandle(), IOErrorType::NoSuchThing, "createProcess",
       "No such file or directory", "nosuchcommand",
       "nosuchcommand: createProcess: does not exist (No such file or directory)"},
      {"empty location", nullptr, IOErrorType::PermissionDenied, "", "Permission denied", "script.sh",
       "script.sh: permission denied (Permission denied)"},
      {"empty description has no parentheses", nullptr, IOErrorType::HardwareFault, "flushStream", "", "<stdout>",
       "<stdout>: flushStream: hardware fault"},
      {"neither file name nor handle starts with the location", nullptr, IOErrorType::ResourceExhausted,
       "createProcess", "Resource temporarily unavailable", std::nullopt,
       "createProcess: resource exhausted (Resource temporarily unavailable)"},
      {"nothing but the kind", nullptr, IOErrorType::OtherError, "", "", std::nullopt, "failed"},
      {"handle and kind only", &errorHandle(), IOErrorType::EndOfFile, "", "", std::nullopt,
       "{handle: <stderr>}: end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Text> fileName;
    if (c.fileName) fileName = textOf(*c.fileName);
    // No error number is given in any of these cases: the words in parentheses come from the
    // description field and are not looked up from a number.
    const IOError error(c.handle, c.kind, textOf(c.location), textOf(c.description), std::nullopt, fileName);
    EXPECT_EQ(error.text(), textOf(c.expected));
  }
}

TEST(IOErrorText, KeepsCharactersOutsideAsciiInItsFields) {
  // ENOENT is stored in the error but does not appear in either text below.
  const IOError error(nullptr, IOErrorType::NoSuchThing, U"createProcess", U"No such file or directory", ENOENT,
                      Text(U"caf\u00E9\U0001F600"));
  EXPECT_EQ(error.text(), Text(U"caf\u00E9\U0001F600: createProcess: does not exist (No such file or directory)"));
  // what() gives the same line in UTF-8: U+00E9 becomes C3 A9 and U+1F600 becomes F0 9F 98 80.
  EXPECT_STREQ(error.what(), "caf\xC3\xA9\xF0\x9F\x98\x80: createProcess: does not exist (No such file or directory)");
}

TEST(IOErrorTypeText, GivesEachOfTheNineteenKindsItsText) {
  const struct {
    IOErrorType kind;
    const char* text;
  } cases[] = {
      {IOErrorType::AlreadyExists, "already exists"},
      {IOErrorType::NoSuchThing, "does not exist"},
      {IOErrorType::ResourceBusy, "resource busy"},
      {IOErrorType::ResourceExhausted, "resource exhausted"},
      {IOErrorType::EndOfFile, "end of file"},
      {IOErrorType::IllegalOperation, "illegal operation"},
      {IOErrorType::PermissionDenied, "permission denied"},
      {IOErrorType::UserError, "user error"},
      {IOErrorType::UnsatisfiedConstraints, "unsatisified constraints"},  // the typo is the program's text
      {IOErrorType::SystemError, "system error"},
      {IOErrorType::ProtocolError, "protocol error"},
      {IOErrorType::OtherError, "failed"},
      {IOErrorType::InvalidArgument, "invalid argument"},
      {IOErrorType::InappropriateType, "inappropriate type"},
      {IOErrorType::HardwareFault, "hardware fault"},
      {IOErrorType::UnsupportedOperation, "unsupported operation"},
      {IOErrorType::TimeExpired, "timeout"},
      {IOErrorType::ResourceVanished, "resource vanished"},
      {IOErrorType::Interrupted, "interrupted"},
  };
  // Together with the index check in the loop, this shows that the rows cover the values 0 to 18
  // without a gap. A new kind needs a row here and a new count.
  ASSERT_EQ(std::size(cases), 19u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.text);
    // The row's position is the expected numeric value: AlreadyExists is 0 and Interrupted is 18.
    // Rows must therefore be added in enum order, not sorted by text.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << "kinds keep their fixed order";
    EXPECT_EQ(ioErrorTypeText(c.kind), c.text);
    // The same text is what an error of that kind shows.
    const IOError error(nullptr, c.kind, U"", U"", std::nullopt, std::nullopt);
    // With no label, location or description nothing surrounds the kind, so the whole text equals
    // the table entry.
    EXPECT_EQ(error.text(), textOf(c.text));
  }
}

// Several numbers share a kind, so the kind alone does not tell which call result caused the
// error; the number and the system's description are kept beside it. EAGAIN and EWOULDBLOCK are
// one number on Linux, and both names are listed so that either spelling is covered. The last
// three rows are real error numbers that have no more specific kind and end up as OtherError.
TEST(ErrnoToIOError, GivesEachErrorNumberItsKindAndTheSystemDescription) {
  const struct {
    const char* name;
    int errorNumber;
    IOErrorType kind;
  } cases[] = {
      {"EEXIST", EEXIST, IOErrorType::AlreadyExists},
      {"EINPROGRESS", EINPROGRESS, IOErrorType::AlreadyExists},
      {"EISCONN", EISCONN, IOErrorType::AlreadyExists},
      {"ENOENT", ENOENT, IOErrorType::NoSuchThing},
      {"ESRCH", ESRCH, IOErrorType::NoSuchThing},
      {"ECHILD", ECHILD, IOErrorType::NoSuchThing},
      {"ECONNREFUSED", ECONNREFUSED, IOErrorType::NoSuchThing},
      {"ENODATA", ENODATA, IOErrorType::NoSuchThing},
      {"EBUSY", EBUSY, IOErrorType::ResourceBusy},
      {"EDEADLK", EDEADLK, IOErrorType::ResourceBusy},
      {"ETXTBSY", ETXTBSY, IOErrorType::ResourceBusy},
      {"EAGAIN", EAGAIN, IOErrorType::ResourceExhausted},
      {"EWOULDBLOCK", EWOULDBLOCK, IOErrorType::ResourceExhausted},
      {"E2BIG", E2BIG, IOErrorType::ResourceExhausted},
      {"ENOMEM", ENOMEM, IOErrorType::ResourceExhausted},
      {"EMFILE", EMFILE, IOErrorType::ResourceExhausted},
      {"ENOSPC", ENOSPC, IOErrorType::ResourceExhausted},
      {"ENOLCK", ENOLCK, IOErrorType::ResourceExhausted},
      {"ENOTTY", ENOTTY, IOErrorType::IllegalOperation},
      {"ESHUTDOWN", ESHUTDOWN, IOErrorType::IllegalOperation},
      {"EPERM", EPERM, IOErrorType::PermissionDenied},
      {"EACCES", EACCES, IOErrorType::PermissionDenied},
      {"EFBIG", EFBIG, IOErrorType::PermissionDenied},
      {"EROFS", EROFS, IOErrorType::PermissionDenied},
      {"EDQUOT", EDQUOT, IOErrorType::PermissionDenied},
      {"ENOTEMPTY", ENOTEMPTY, IOErrorType::UnsatisfiedConstraints},
      {"EPROTO", EPROTO, IOErrorType::ProtocolError},
      {"EPROTONOSUPPORT", EPROTONOSUPPORT, IOErrorType::ProtocolError},
      {"ENOEXEC", ENOEXEC, IOErrorType::InvalidArgument},
      {"EBADF", EBADF, IOErrorType::InvalidArgument},
      {"EINVAL", EINVAL, IOErrorType::InvalidArgument},
      {"EILSEQ", EILSEQ, IOErrorType::InvalidArgument},
      {"ENAMETOOLONG", ENAMETOOLONG, IOErrorType::InvalidArgument},
      {"ENOTDIR", ENOTDIR, IOErrorType::InappropriateType},
      {"EISDIR", EISDIR, IOErrorType::InappropriateType},
      {"EBADMSG", EBADMSG, IOErrorType::InappropriateType},
      {"EIO", EIO, IOErrorType::HardwareFault},
      {"EXDEV", EXDEV, IOErrorType::UnsupportedOperation},
      {"ESPIPE", ESPIPE, IOErrorType::UnsupportedOperation},
      {"ERANGE", ERANGE, IOErrorType::UnsupportedOperation},
      {"ENOSYS", ENOSYS, IOErrorType::UnsupportedOperation},
      {"EOPNOTSUPP", EOPNOTSUPP, IOErrorType::UnsupportedOperation},  // ENOTSUP is the same number here
      {"ETIMEDOUT", ETIMEDOUT, IOErrorType::TimeExpired},
      {"ETIME", ETIME, IOErrorType::TimeExpired},
      {"EPIPE", EPIPE, IOErrorType::ResourceVanished},
      {"ECONNRESET", ECONNRESET, IOErrorType::ResourceVanished},
      {"ESTALE", ESTALE, IOErrorType::ResourceVanished},
      {"EINTR", EINTR, IOErrorType::Interrupted},
      {"EFAULT", EFAULT, IOErrorType::OtherError},
      {"ECONNABORTED", ECONNABORTED, IOErrorType::OtherError},
      {"ENOTUNIQ", ENOTUNIQ, IOErrorType::OtherError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The location is the same arbitrary name for every row; only the number varies, so a
    // difference in the result comes from the number.
    const IOError error = errnoToIOError("waitForProcess", c.errorNumber, nullptr, std::nullopt);
    EXPECT_EQ(error.kind, c.kind);
    // The kind is checked through the error and through the direct lookup, so the two cannot drift
    // apart.
    EXPECT_EQ(ioErrorTypeOfErrno(c.errorNumber), c.kind);
    EXPECT_EQ(error.errorNumber, c.errorNumber);
    EXPECT_EQ(error.description, systemText(c.errorNumber));
    EXPECT_EQ(error.location, U"waitForProcess");
    EXPECT_EQ(error.handle, nullptr);
    EXPECT_EQ(error.fileName, std::nullopt);
    // The expected line is put together from the kind's text and strerror's words instead of being
    // written out, so it follows the system's wording. For EPIPE it reads "waitForProcess:
    // resource vanished (Broken pipe)".
    EXPECT_EQ(error.text(),
              U"waitForProcess: " + asciiText(ioErrorTypeText(c.kind)) + U" (" + systemText(c.errorNumber) + U")");
  }
}

TEST(ErrnoToIOError, GivesZeroNegativeAndUnknownNumbersTheKindFailed) {
  // 0 is no error, and the others are outside the known numbers. The sign counts: -1 must not be
  // taken for 1, which is EPERM on Linux and would give PermissionDenied.
  for (const int errorNumber : {0, -1, -4, 99999}) {
    SCOPED_TRACE(errorNumber);
    const IOError error = errnoToIOError("kill", errorNumber, nullptr, std::nullopt);
    EXPECT_EQ(error.kind, IOErrorType::OtherError);
    // The number is kept exactly as given, since the kind "failed" says nothing about where it
    // came from.
    EXPECT_EQ(error.errorNumber, errorNumber);
    EXPECT_EQ(error.text(), U"kill: failed (" + systemText(errorNumber) + U")");
  }
}

TEST(ErrnoToIOError, KeepsTheGivenHandleAndFileName) {
  // Both a handle and a file name are given. Both are stored, but the text below shows only the
  // file name, as it takes precedence as the label.
  const IOError error = errnoToIOError("createProcess", EACCES, &outputHandle(), U"./tool");
  // Handles are compared by address: the error refers to the stream itself, not to an equal one.
  EXPECT_EQ(error.handle, &outputHandle());
  EXPECT_EQ(error.fileName, Text(U"./tool"));
  EXPECT_EQ(error.text(), U"./tool: createProcess: permission denied (" + systemText(EACCES) + U")");
}

// An error raised near the system call knows neither the stream nor the operation the caller asked
// for. augmentIOError fills these in and leaves kind, description and number as they were.
TEST(AugmentIOError, SetsHandleAndLocationAndLabelsAnErrorWithoutFileName) {
  const IOError raised = errnoToIOError("write", EPIPE, nullptr, std::nullopt);
  // The completed error is a separate value; `raised` is const and keeps its own fields.
  const IOError completed = augmentIOError(raised, "flushStream", outputHandle());
  EXPECT_EQ(completed.handle, &outputHandle());
  // The operation's name replaces "write", it is not added to it, so the text names a single
  // location.
  EXPECT_EQ(completed.location, U"flushStream");
  // The stream's label becomes the file name. That is why the text starts with "<stdout>:" and not
  // with "{handle: <stdout>}:", the form used when only a handle is set.
  EXPECT_EQ(completed.fileName, Text(U"<stdout>"));
  EXPECT_EQ(completed.kind, IOErrorType::ResourceVanished);
  EXPECT_EQ(completed.description, systemText(EPIPE));
  EXPECT_EQ(completed.errorNumber, EPIPE);
  EXPECT_EQ(completed.text(), U"<stdout>: flushStream: resource vanished (" + systemText(EPIPE) + U")");
}

TEST(AugmentIOError, KeepsAFileNameItAlreadyHasAndReplacesAnEarlierHandle) {
  // The error starts with the stderr handle and a file name of its own, so the test can tell which
  // of the two the completion replaces.
  const IOError raised(&errorHandle(), IOErrorType::InvalidArgument, U"encode", U"invalid character", std::nullopt,
                       Text(U"report"));
  const IOError completed = augmentIOError(raised, "writeLine", outputHandle());
  // The stream passed to the completion wins over the one already recorded, whereas the file name
  // "report" stays and still leads the text.
  EXPECT_EQ(completed.handle, &outputHandle());
  EXPECT_EQ(completed.location, U"writeLine");
  EXPECT_EQ(completed.fileName, Text(U"report"));
  EXPECT_EQ(completed.kind, IOErrorType::InvalidArgument);
  EXPECT_EQ(completed.description, U"invalid character");
  // An error that did not come from a system call has no number, and completing it must not invent
  // one such as 0.
  EXPECT_EQ(completed.errorNumber, std::nullopt);
  EXPECT_EQ(completed.text(), U"report: writeLine: invalid argument (invalid character)");
}

// An ErrorCall carries only its message. Unlike an IOError it shows no label, location or kind
// around it.
TEST(ErrorCall, ItsTextIsTheMessageWithNothingAdded) {
  const ErrorCall error(U"startProcess must accept at least one argument");
  EXPECT_EQ(error.text(), U"startProcess must accept at least one argument");
  EXPECT_STREQ(error.what(), "startProcess must accept at least one argument");
  // what() is for debuggers: a character UTF-8 cannot hold shows as '?'.
  EXPECT_STREQ(ErrorCall(Text(U"na\u00EFve \xDC80!")).what(), "na\xC3\xAFve ?!");
  // An empty message stays empty; no substitute text is put in, in contrast to an IOError, which
  // shows at least its kind.
  EXPECT_EQ(ErrorCall(U"").text(), U"");
}

}  // namespace
}  // namespace frame
