// The program's own standard streams: standard input, output and error over
// descriptors 0, 1 and 2, each with its lock, buffer mode and strict codec.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

#include "cli/frame/text_codec.hpp"

namespace frame {

enum class BufferMode { LineBuffered, BlockBuffered, Unbuffered };
enum class StreamDirection { Read, Write };
// Standard input goes from open to taken (by the input line feed) to closed.
enum class StreamState { Open, Taken, Closed };

// Not 8192: how many bytes one read takes from standard input and one write
// hands to a descriptor can be seen from outside (a child sharing standard
// input, a reader counting writes), and both are 8096.
inline constexpr std::size_t byteBufferSize = 8096;
// Characters decoded from one read, or handed to an output stream at once.
inline constexpr std::size_t charBufferSize = 2048;

// One stream over one descriptor. The standard ones are created on first use
// and never destroyed: the supervisor thread may still write to standard
// output while the process exits. Tests make their own over a pipe.
class Stream {
 public:
  Stream(int fd, std::string_view label, StreamDirection direction, BufferMode initialMode);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const int fd;
  const Text label;  // "<stdin>", "<stdout>", "<stderr>"
  const StreamDirection direction;

  // Taken by every operation on the stream: a read, each hand-over of
  // characters while writing, a flush, a change of mode.
  std::mutex lock;
  BufferMode mode;                        // guarded by lock
  StreamState state = StreamState::Open;  // guarded by lock

 private:
  friend void writeLine(Stream&, TextView);
  friend void flushStream(Stream&);
  friend struct StreamWriter;

  std::unique_ptr<TextCodec> codec;             // guarded by lock; output streams only
  std::unique_ptr<unsigned char[]> byteBuffer;  // guarded by lock; byteBufferSize bytes
  std::size_t bytesHeld = 0;                    // guarded by lock
  std::unique_ptr<char32_t[]> spareChars;       // guarded by lock; lent to one writeLine
};

// The three standard streams. Initial modes: standard input and output are
// line-buffered on a terminal and block-buffered otherwise; standard error is
// unbuffered. A closed descriptor counts as no terminal.
Stream& stdinStream();
Stream& stdoutStream();
Stream& stderrStream();

// Records a new buffer mode; when the stream already has it, nothing at all
// happens. Nothing buffered is written or dropped. Never fails.
void setBufferMode(Stream& stream, BufferMode mode);

// Writes the text and a newline in the stream's current mode. Characters go
// to the stream in hand-overs of at most 2047; in line mode every newline
// also flushes. Raises an IOError (location "writeLine") when a character
// cannot be encoded, leaving the bytes before it in the buffer, or when a
// write fails, leaving the unwritten bytes in the buffer; UserInterrupt when
// the interrupt cuts short a write of the interrupt target. Called from the
// main thread (usage line) and the supervisor thread (reports).
void writeLine(Stream& stream, TextView text);

// Writes whatever the byte buffer holds, under the stream's lock; raises an
// IOError (location "flushStream") when a write fails.
void flushStream(Stream& stream);

// Writes all of `bytes` to `fd`: short writes go on with the rest, EINTR is
// repeated, EAGAIN waits until the descriptor is writable. Returns the
// number of bytes written; on a failure returns it too, with the error
// number in `failure`. On the interrupt target an EINTR with the interrupt
// pending is such a failure, so SIGINT ends a write that waits.
std::size_t writeFully(int fd, const unsigned char* bytes, std::size_t count, int& failure);

}  // namespace frame
