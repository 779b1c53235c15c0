#include "cli/frame/std_streams.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/frame/codec_choice.hpp"
#include "cli/frame/interrupt.hpp"
#include "cli/frame/io_error.hpp"
#include "cli/frame/never_destroyed.hpp"

namespace frame {

Stream::Stream(int descriptor, std::string_view streamLabel, StreamDirection dir, BufferMode initialMode)
    : fd(descriptor), label(asciiText(streamLabel)), direction(dir), mode(initialMode) {
  if (direction == StreamDirection::Write) codec = makeLocaleCodec();
}

namespace {

BufferMode terminalMode(int fd) {
  // A closed descriptor is no terminal either.
  return ::isatty(fd) == 1 ? BufferMode::LineBuffered : BufferMode::BlockBuffered;
}

}  // namespace

// Created on first use, after start-up has set the locale, and never
// destroyed: the supervisor thread may be writing while the process exits.
Stream& stdinStream() {
  static Stream& stream =
      makeNeverDestroyed<Stream>(STDIN_FILENO, "<stdin>", StreamDirection::Read, terminalMode(STDIN_FILENO));
  return stream;
}

Stream& stdoutStream() {
  static Stream& stream =
      makeNeverDestroyed<Stream>(STDOUT_FILENO, "<stdout>", StreamDirection::Write, terminalMode(STDOUT_FILENO));
  return stream;
}

Stream& stderrStream() {
  static Stream& stream =
      makeNeverDestroyed<Stream>(STDERR_FILENO, "<stderr>", StreamDirection::Write, BufferMode::Unbuffered);
  return stream;
}

void setBufferMode(Stream& stream, BufferMode mode) {
  std::lock_guard hold(stream.lock);
  stream.mode = mode;
}

std::size_t writeFully(int fd, const unsigned char* bytes, std::size_t count, int& failure) {
  std::size_t written = 0;
  failure = 0;
  while (written < count) {
    const ssize_t n = ::write(fd, bytes + written, count - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Someone sharing the descriptor made it non-blocking: sleep until it
      // can take data rather than spin.
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) != -1) continue;
      err = errno;
    }
    // The SIGINT that cut the write short may be the interrupt of the
    // calling thread: it must not write on as if nothing had happened.
    if (err == EINTR && !interruptPending()) continue;
    failure = err;
    return written;
  }
  return written;
}

// The steps of writing that need the stream's private members, all called
// with the stream's lock held.
struct StreamWriter {
  static void writeHeld(Stream& stream) {
    if (stream.bytesHeld == 0) return;
    int failure = 0;
    const std::size_t written = writeFully(stream.fd, stream.byteBuffer.get(), stream.bytesHeld, failure);
    // What was not written stays for the next flush to try again.
    std::memmove(stream.byteBuffer.get(), stream.byteBuffer.get() + written, stream.bytesHeld - written);
    stream.bytesHeld -= written;
    if (failure == EINTR) throw UserInterrupt{};
    if (failure != 0) throw errnoToIOError("", failure, nullptr, std::nullopt);
  }

  static void handOver(Stream& stream, const char32_t* chars, std::size_t count, bool flush) {
    std::lock_guard hold(stream.lock);
    try {
      if (!stream.byteBuffer) stream.byteBuffer = std::make_unique<unsigned char[]>(byteBufferSize);
      std::span<const char32_t> in(chars, count);
      while (!in.empty()) {
        const CodecResult step = stream.codec->encode(
            in,
            std::span<unsigned char>(stream.byteBuffer.get() + stream.bytesHeld, byteBufferSize - stream.bytesHeld));
        stream.bytesHeld += step.produced;
        in = in.subspan(step.consumed);
        if (step.stop == CodecStop::Invalid) {
          throw IOError(nullptr, IOErrorType::InvalidArgument, {}, U"invalid character", std::nullopt, std::nullopt);
        }
        // A full buffer goes out at once, and so does one that has no room
        // for the bytes of the next character.
        if (stream.bytesHeld == byteBufferSize || step.stop == CodecStop::OutputFull) writeHeld(stream);
      }
      if (flush) writeHeld(stream);
    } catch (IOError& error) {
      throw augmentIOError(std::move(error), "writeLine", stream);
    }
  }
};

void writeLine(Stream& stream, TextView text) {
  BufferMode mode;
  std::unique_ptr<char32_t[]> chars;
  {
    std::lock_guard hold(stream.lock);
    mode = stream.mode;
    chars = std::move(stream.spareChars);
  }
  if (!chars) chars = std::make_unique<char32_t[]>(charBufferSize);

  const bool flushEach = mode == BufferMode::Unbuffered;
  std::size_t held = 0;
  auto put = [&](char32_t c) {
    // At most 2047 characters go to the stream under one hold of its lock.
    if (held == charBufferSize - 1) {
      StreamWriter::handOver(stream, chars.get(), held, flushEach);
      held = 0;
    }
    chars[held++] = c;
    if (c == U'\n' && mode == BufferMode::LineBuffered) {
      StreamWriter::handOver(stream, chars.get(), held, true);
      held = 0;
    }
  };
  for (char32_t c : text) put(c);
  put(U'\n');
  if (held > 0) StreamWriter::handOver(stream, chars.get(), held, flushEach);

  std::lock_guard hold(stream.lock);
  stream.spareChars = std::move(chars);
}

void flushStream(Stream& stream) {
  std::lock_guard hold(stream.lock);
  try {
    if (stream.byteBuffer) StreamWriter::writeHeld(stream);
  } catch (IOError& error) {
    throw augmentIOError(std::move(error), "flushStream", stream);
  }
}

}  // namespace frame
