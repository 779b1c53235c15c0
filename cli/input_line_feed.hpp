// Turns the bytes that arrive on descriptor 0 into the lines that drive the restarts.
#pragma once

#include <cstddef>
#include <memory>

#include "cli/frame/std_streams.hpp"
#include "cli/frame/text_codec.hpp"
#include "supervisor/supervisor.hpp"

namespace cli {

// The reading side of standard input: reads only when the consumer needs a
// character it does not hold, and decodes strictly in the locale's encoding.
class InputTextReader {
 public:
  explicit InputTextReader(frame::Stream& stream);

  // Puts 1 to 2048 characters into charBuffer and returns true, or returns
  // false at the end of input. Raises the decoding error or the read error
  // (both located "nextLine" on the stream), UserInterrupt while it waits or
  // when it finds the end of input with an interrupt pending. The stream's
  // descriptor is closed at the end of input and before an error, not on
  // an interrupt.
  bool refill();

  // The characters not yet taken.
  const char32_t* charsBegin() const { return charBuffer.get() + charStart; }
  const char32_t* charsEnd() const { return charBuffer.get() + charEnd; }
  // Marks the characters up to `position` as taken.
  void takeChars(const char32_t* position);

 private:
  bool decodeMore();
  void readMore();
  void close();

  frame::Stream& stream;
  const bool waitForInput;  // false when the descriptor can never become readable
  std::unique_ptr<frame::TextCodec> decoder;
  std::unique_ptr<unsigned char[]> byteBuffer;  // frame::byteBufferSize bytes
  std::size_t byteStart = 0;
  std::size_t byteEnd = 0;
  std::unique_ptr<char32_t[]> charBuffer;  // frame::charBufferSize characters
  std::size_t charStart = 0;
  std::size_t charEnd = 0;
};

// The sequence of input lines handed to restartPerLine; it yields no text.
class InputLineSource {
 public:
  explicit InputLineSource(InputTextReader& textReader) : reader(textReader) {}

  // True as soon as the first character of another line has been decoded,
  // false at the end of input (and on every later call, without reading).
  bool nextLine();

 private:
  enum class Position { BeforeFirstLine, InsideLine, Finished };
  bool haveChar();

  InputTextReader& reader;
  Position position = Position::BeforeFirstLine;
};

// Takes standard input for the feed and runs the trigger over its lines;
// returns at the end of input. Errors pass out unchanged.
void feedInputLines(const supervisor::RestartPerLine& restartPerLine);

}  // namespace cli
