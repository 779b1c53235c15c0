#include "cli/input_line_feed.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "cli/frame/codec_choice.hpp"
#include "cli/frame/interrupt.hpp"
#include "cli/frame/io_error.hpp"

namespace cli {
namespace {

constexpr std::string_view readOperation = "nextLine";

// The first LF in [begin, end), or nullptr. glibc's wchar_t is a 32-bit
// code point, so its vectorised wmemchr scans our characters directly.
const char32_t* findLineFeed(const char32_t* begin, const char32_t* end) {
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  const auto* found =
      std::wmemchr(reinterpret_cast<const wchar_t*>(begin), L'\n', static_cast<std::size_t>(end - begin));
  return reinterpret_cast<const char32_t*>(found);
}

frame::IOError decodingError() {
  return frame::IOError(nullptr, frame::IOErrorType::InvalidArgument, frame::asciiText(readOperation),
                        U"invalid byte sequence", std::nullopt, std::nullopt);
}

// A descriptor that is closed or not open for reading never becomes
// readable, so a poll on it would wait for ever where the read fails at once
// with EBADF. Asked once: the access mode of a descriptor never changes.
bool canWaitForInput(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
}

}  // namespace

InputTextReader::InputTextReader(frame::Stream& input)
    : stream(input),
      waitForInput(canWaitForInput(input.fd)),
      decoder(frame::makeLocaleCodec()),
      byteBuffer(std::make_unique<unsigned char[]>(frame::byteBufferSize)),
      charBuffer(std::make_unique<char32_t[]>(frame::charBufferSize)) {}

void InputTextReader::takeChars(const char32_t* position) {
  charStart = static_cast<std::size_t>(position - charBuffer.get());
  if (charStart == charEnd) charStart = charEnd = 0;
}

void InputTextReader::close() {
  ::close(stream.fd);  // a failure leaves nothing to do
  byteBuffer.reset();
  charBuffer.reset();
  byteStart = byteEnd = charStart = charEnd = 0;
  stream.state = frame::StreamState::Closed;
}

// One read of the descriptor into the free end of byteBuffer, asking for all
// of it. The wait for data is a poll that the interrupt also wakes, so
// SIGINT ends the program while it waits for input. Returns with byteEnd
// unchanged at the end of input.
void InputTextReader::readMore() {
  const int wakeFd = frame::interruptWakeFd();
  for (;;) {
    frame::throwIfInterrupted();
    if (waitForInput) {
      pollfd ready[2] = {{stream.fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(ready, wakeFd == -1 ? 1 : 2, -1) == -1) {
        const int err = errno;
        if (err == EINTR) continue;
        throw frame::errnoToIOError(readOperation, err, nullptr, std::nullopt);
      }
      frame::throwIfInterrupted();
    }
    const ssize_t n = ::read(stream.fd, byteBuffer.get() + byteEnd, frame::byteBufferSize - byteEnd);
    if (n > 0) {
      byteEnd += static_cast<std::size_t>(n);
      return;
    }
    // A child that shares the descriptor may have taken the bytes the poll
    // saw, so this read can end the input while an interrupt is pending:
    // the interrupt wins.
    if (n == 0) {
      frame::throwIfInterrupted();
      return;
    }
    const int err = errno;
    // EAGAIN: someone who shares the descriptor made it non-blocking; the
    // poll above waits for the data.
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
    throw frame::errnoToIOError(readOperation, err, nullptr, std::nullopt);
  }
}

bool InputTextReader::refill() {
  std::lock_guard hold(stream.lock);
  if (stream.state == frame::StreamState::Closed) return false;
  try {
    if (decodeMore()) return true;
    close();
    return false;
  } catch (frame::IOError& error) {
    // Input that failed once is over: the descriptor is closed before the
    // error travels on. An interrupt passes by and leaves it open.
    close();
    throw frame::augmentIOError(std::move(error), readOperation, stream);
  }
}

bool InputTextReader::decodeMore() {
  charStart = charEnd = 0;
  for (;;) {
    if (byteStart == byteEnd) {
      byteStart = byteEnd = 0;
      readMore();
      if (byteEnd == 0) {
        // The end of input: what the decoder still holds back (a letter
        // that waited for a combining mark) is the last text there is.
        charEnd = decoder->finishDecode(std::span<char32_t>(charBuffer.get(), frame::charBufferSize)).produced;
        return charEnd > 0;
      }
    }
    const frame::CodecResult step =
        decoder->decode(std::span<const unsigned char>(byteBuffer.get() + byteStart, byteEnd - byteStart),
                        std::span<char32_t>(charBuffer.get(), frame::charBufferSize));
    byteStart += step.consumed;
    charEnd = step.produced;
    if (byteStart == byteEnd) byteStart = byteEnd = 0;
    // Good characters before a bad sequence are passed first; the error
    // comes when the consumer needs the character after them.
    if (charEnd > 0) return true;
    if (step.stop == frame::CodecStop::Invalid) throw decodingError();
    if (step.stop == frame::CodecStop::Incomplete) {
      // The start of a character whose end has not arrived: move it to the
      // front and read the rest behind it.
      const std::size_t partial = byteEnd - byteStart;
      std::memmove(byteBuffer.get(), byteBuffer.get() + byteStart, partial);
      byteStart = 0;
      byteEnd = partial;
      readMore();
      if (byteEnd == partial) throw decodingError();  // cut off by the end of input
    }
    // Otherwise the decoder took bytes that make no character (a byte-order
    // mark, or a letter it holds back): go on with what is left, or read more.
  }
}

bool InputLineSource::haveChar() {
  return reader.charsBegin() != reader.charsEnd() || reader.refill();
}

bool InputLineSource::nextLine() {
  switch (position) {
    case Position::Finished: return false;
    case Position::BeforeFirstLine: break;
    case Position::InsideLine:
      // Pass over the rest of the current line, its LF included.
      for (;;) {
        if (!haveChar()) {
          position = Position::Finished;
          return false;
        }
        const char32_t* const lineFeed = findLineFeed(reader.charsBegin(), reader.charsEnd());
        if (lineFeed != nullptr) {
          reader.takeChars(lineFeed + 1);
          break;
        }
        reader.takeChars(reader.charsEnd());
      }
      break;
  }
  // A line has begun once its first character is there; it stays untaken.
  if (!haveChar()) {
    position = Position::Finished;
    return false;
  }
  position = Position::InsideLine;
  return true;
}

void feedInputLines(const supervisor::RestartPerLine& restartPerLine) {
  frame::Stream& input = frame::stdinStream();
  {
    std::lock_guard hold(input.lock);
    input.state = frame::StreamState::Taken;
  }
  InputTextReader reader(input);
  InputLineSource lines(reader);
  restartPerLine(lines);
}

}  // namespace cli
