/*
 * Turns failures into error values and error values into one line of text. For a failed system
 * call, errnoToIOError picks the kind through ioErrorTypeOfErrno and takes the description from
 * the C library; stream code then passes the result to augmentIOError, which ties it to a stream
 * and an operation. IOError::text() joins whatever fields are set by then, and what() converts
 * that text to UTF-8.
 */
#include "cli/frame/io_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "cli/frame/codec_choice.hpp"
#include "cli/frame/std_streams.hpp"
#include "cli/frame/utf_codecs.hpp"

namespace frame {

// Renders afresh on each call, so fields changed since the last one show up. The pointer refers to
// the member string and holds only until the next call on this object or its destruction.
const char* Error::what() const noexcept {
  try {
    rendered = renderUtf8(text());
    return rendered.c_str();
  } catch (...) {
    // Rendering allocates and may throw, which in a noexcept function would terminate the process;
    // a literal needs no allocation.
    return "tandrelix error";
  }
}

namespace {

// The texts in the order of IOErrorType, four to a row.
// clang-format off
constexpr std::array<std::string_view, 19> kindTexts = {
    "already exists",      "does not exist",   "resource busy",     "resource exhausted",
    "end of file",         "illegal operation", "permission denied", "user error",
    "unsatisified constraints", "system error", "protocol error",    "failed",
    "invalid argument",    "inappropriate type", "hardware fault",   "unsupported operation",
    "timeout",             "resource vanished", "interrupted",
};
// clang-format on

}  // namespace

std::string_view ioErrorTypeText(IOErrorType kind) {
  // The enumerator's value is the index, so NoSuchThing, 1, gives "does not exist". Enum and table
  // must change together; at() throws std::out_of_range for a value past the table.
  return kindTexts.at(static_cast<std::size_t>(kind));
}

IOError::IOError(const Stream* errorHandle, IOErrorType errorKind, Text errorLocation, Text errorDescription,
                 std::optional<std::int32_t> number, std::optional<Text> file)
    : handle(errorHandle),
      kind(errorKind),
      location(std::move(errorLocation)),
      description(std::move(errorDescription)),
      errorNumber(number),
      fileName(std::move(file)) {}

Text IOError::text() const {
  Text t;
  // A file name takes precedence over the handle, so an error that went through augmentIOError
  // begins "<stdout>: " and not "{handle: <stdout>}: ".
  if (fileName) {
    t += *fileName;
    t += U": ";
  } else if (handle != nullptr) {
    t += U"{handle: ";
    t += handle->label;
    t += U"}: ";
  }
  if (!location.empty()) {
    t += location;
    t += U": ";
  }
  t += asciiText(ioErrorTypeText(kind));
  if (!description.empty()) {
    t += U" (";
    t += description;
    t += U")";
  }
  return t;
}

IOErrorType ioErrorTypeOfErrno(int errorNumber) {
  using enum IOErrorType;
  // Linux lacks EPROCLIM, ERPCMISMATCH, EPROGMISMATCH, EFTYPE, EPROGUNAVAIL,
  // EPROCUNAVAIL and EBADRPC. EWOULDBLOCK is EAGAIN, and ENOTSUP is
  // EOPNOTSUPP: that one number means an unsupported operation.
  // One kind a row, as the table of kinds reads.
  // clang-format off
  switch (errorNumber) {
    case EEXIST: case EINPROGRESS: case EALREADY: case EISCONN:
      return AlreadyExists;
    case ENOENT: case ESRCH: case ENXIO: case ECHILD: case ENETUNREACH: case ECONNREFUSED:
    case EHOSTDOWN: case EHOSTUNREACH: case ENOMSG: case ENODATA:
      return NoSuchThing;
    case EDEADLK: case EBUSY: case ETXTBSY: case EADDRINUSE:
      return ResourceBusy;
    case E2BIG: case ENOMEM: case ENFILE: case EMFILE: case ENOSPC: case EMLINK: case EAGAIN:
    case EMSGSIZE: case ENOBUFS: case ETOOMANYREFS: case EUSERS: case ENOLCK: case ENOSR:
      return ResourceExhausted;
    case ENOTTY: case ESHUTDOWN: case EREMOTE:
      return IllegalOperation;
    case EPERM: case EACCES: case EFBIG: case EROFS: case EDQUOT:
      return PermissionDenied;
    case ENOTEMPTY:
      return UnsatisfiedConstraints;
    case EPROTOTYPE: case EPROTONOSUPPORT: case EPROTO:
      return ProtocolError;
    case ENOEXEC: case EBADF: case ENOTBLK: case EINVAL: case EDOM: case ENOTSOCK: case EDESTADDRREQ:
    case ENOTCONN: case ELOOP: case ENAMETOOLONG: case EILSEQ: case ENOSTR:
      return InvalidArgument;
    case ENOTDIR: case EISDIR: case EBADMSG:
      return InappropriateType;
    case EIO:
      return HardwareFault;
    case EXDEV: case ENODEV: case ESPIPE: case ERANGE: case ENOPROTOOPT: case ESOCKTNOSUPPORT:
    case EPFNOSUPPORT: case EAFNOSUPPORT: case EADDRNOTAVAIL: case ENOSYS: case EMULTIHOP: case EOPNOTSUPP:
      return UnsupportedOperation;
    case ETIMEDOUT: case ETIME:
      return TimeExpired;
    // handleTopLevel relies on EPIPE mapping to ResourceVanished: together with the stdout handle
    // it makes a vanished reader end the process with status 0.
    case EPIPE: case ENETDOWN: case ENETRESET: case ECONNRESET: case ESTALE: case EIDRM: case ENOLINK:
      return ResourceVanished;
    case EINTR:
      return Interrupted;
    default:
      return OtherError;
  }
  // clang-format on
}

IOError errnoToIOError(std::string_view location, int errorNumber, const Stream* handle, std::optional<Text> fileName) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, and it returns the text, which need not be in buffer.
  const char* description = ::strerror_r(errorNumber, buffer, sizeof buffer);
  // The number came in as a parameter, so calls made here may change errno without affecting the
  // result.
  auto codec = makeLocaleCodec();
  return IOError(handle, ioErrorTypeOfErrno(errorNumber), asciiText(location), decodeDropping(*codec, description),
                 errorNumber, std::move(fileName));
}

// Replaces handle and location even if already set. A write to standard output failing with EPIPE
// arrives from writeHeld with neither, and leaves reading "<stdout>: writeLine: resource vanished
// (Broken pipe)" in the C locale.
IOError augmentIOError(IOError error, std::string_view operation, const Stream& stream) {
  // Only the address is kept, so the stream must outlive the error.
  error.handle = &stream;
  error.location = asciiText(operation);
  if (!error.fileName) error.fileName = stream.label;
  return error;
}

Text UserInterrupt::text() const {
  return U"user interrupt";
}

}  // namespace frame
