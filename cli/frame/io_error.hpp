// The error values of the program and the one-line text of each.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frame/text.hpp"

namespace frame {

class Stream;

// Every error the program raises. Errors travel as exceptions to the top of
// the thread that raised them, where their text is written.
class Error : public std::exception {
 public:
  // The one-line text written after the program name.
  virtual Text text() const = 0;
  // False for an error that the top of a started thread passes over silently.
  virtual bool writtenByChildHandler() const { return true; }
  // The text as UTF-8, for debuggers and test output.
  const char* what() const noexcept override;

 private:
  mutable std::string rendered;
};

// The 19 kinds of IOError, in their fixed order.
enum class IOErrorType {
  AlreadyExists,
  NoSuchThing,
  ResourceBusy,
  ResourceExhausted,
  EndOfFile,  // "EOF" would be the C library's macro
  IllegalOperation,
  PermissionDenied,
  UserError,
  UnsatisfiedConstraints,
  SystemError,
  ProtocolError,
  OtherError,
  InvalidArgument,
  InappropriateType,
  HardwareFault,
  UnsupportedOperation,
  TimeExpired,
  ResourceVanished,
  Interrupted,
};

// The text that stands for a kind inside an error's text ("does not exist").
std::string_view ioErrorTypeText(IOErrorType kind);

// A failure of a system call or of a standard stream.
class IOError : public Error {
 public:
  IOError(const Stream* handle, IOErrorType kind, Text location, Text description,
          std::optional<std::int32_t> errorNumber, std::optional<Text> fileName);

  // "file: location: kind (description)", each part present only when it has content.
  Text text() const override;

  const Stream* handle;  // compared by identity, never by label
  IOErrorType kind;
  Text location;                            // the operation that failed; may be empty
  Text description;                         // strerror's text for system calls; may be empty
  std::optional<std::int32_t> errorNumber;  // errno of the failed call
  std::optional<Text> fileName;             // the file or command; a stream's label
};

// The kind that belongs to an error number; every number that no row names,
// 0 and negative ones included, is OtherError.
IOErrorType ioErrorTypeOfErrno(int errorNumber);

// The IOError of a failed system call: the kind from the error number and as
// description the C library's text for it, decoded from the locale's encoding
// with undecodable bytes left out.
IOError errnoToIOError(std::string_view location, int errorNumber, const Stream* handle, std::optional<Text> fileName);

// Completes an error raised inside an operation on a standard stream: the
// stream becomes its handle, the operation its location, and the stream's
// label its file name unless it already had one.
IOError augmentIOError(IOError error, std::string_view operation, const Stream& stream);

// An error raised with a plain message; its text is the message itself.
class ErrorCall : public Error {
 public:
  explicit ErrorCall(Text text) : message(std::move(text)) {}
  Text text() const override { return message; }
  Text message;
};

// The interrupt of SIGINT, raised in the main thread where it waits. It is
// never written: the process ends by SIGINT instead.
class UserInterrupt : public Error {
 public:
  Text text() const override;
};

}  // namespace frame
