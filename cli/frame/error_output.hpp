// The program name and the writing of messages on standard error.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace frame {

// The bytes of argv[0] after its last slash (all of it without one, empty
// when it ends with a slash or is missing). Set once before any thread exists.
const std::string& prog_name();
void setProgName(int argc, char** argv);

// Writes prog_name, ": ", the message's bytes and a newline straight to
// descriptor 2. No character is a format directive; a failure is ignored.
void errorBelch(std::string_view message);

// Like errorBelch, with ": " and the C library's text for the current errno
// (read before anything is written) between the message and the newline.
void sysErrorBelch(std::string_view message);

// Writes an error that reached the top of a thread: flushes standard output
// ignoring a failure, then the error's text encoded in the locale's encoding
// (characters it lacks left out) after the program name. Never raises.
void uncaughtExceptionHandler(const std::exception& error) noexcept;

// The top of a thread the program starts: writes the error unless it is one
// that such a thread passes over silently. Never raises.
void childHandler(std::exception_ptr error) noexcept;

}  // namespace frame
