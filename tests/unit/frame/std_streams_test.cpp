// Writing lines through a stream of the program's own kind over a real
// descriptor: how many write calls a line takes, when buffered bytes go out,
// and what a failing write or an unencodable character leaves behind.
#include "cli/frame/std_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/frame/io_error.hpp"

namespace frame {
namespace {

// A connected pair of sequenced-packet sockets: every write() on the writer
// end arrives as one record, so the records read back are the write calls
// the stream made, with their sizes.
class RecordedDescriptor {
 public:
  RecordedDescriptor() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair: " << std::strerror(errno);
      return;
    }
    writer = ends[0];
    reader = ends[1];
  }
  RecordedDescriptor(const RecordedDescriptor&) = delete;
  RecordedDescriptor& operator=(const RecordedDescriptor&) = delete;
  ~RecordedDescriptor() {
    ::close(writer);
    ::close(reader);
  }

  // The records written so far, each one write call, without waiting: every
  // write the stream makes has completed by the time its operation returns.
  std::vector<std::string> records() {
    std::vector<std::string> taken;
    std::vector<char> buffer(1 << 17);
    for (;;) {
      const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        return taken;
      }
      taken.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  int writer = -1;
  int reader = -1;
};

std::vector<std::size_t> sizesOf(const std::vector<std::string>& records) {
  std::vector<std::size_t> sizes;
  sizes.reserve(records.size());
  for (const std::string& r : records) sizes.push_back(r.size());
  return sizes;
}

std::string joined(const std::vector<std::string>& records) {
  std::string all;
  for (const std::string& r : records) all += r;
  return all;
}

BufferMode modeOf(Stream& stream) {
  std::lock_guard hold(stream.lock);
  return stream.mode;
}

std::string systemText(int errorNumber) {
  return std::strerror(errorNumber);
}

TEST(WriteLine, InLineModeSendsALineInWritesOfAtMostTheBufferSize) {
  const struct {
    std::size_t length;
    std::vector<std::size_t> writes;
  } cases[] = {
      {0, {1}},
      {3000, {3001}},     // more than one hand-over of characters, still one write
      {8095, {8096}},     // newline included, exactly a full buffer
      {8096, {8096, 1}},  // the full buffer goes at once, the newline after it
      {10000, {8096, 1905}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    RecordedDescriptor fd;
    Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
    const std::string line(c.length, 'x');
    writeLine(out, asciiText(line));
    const auto records = fd.records();
    EXPECT_EQ(sizesOf(records), c.writes);
    EXPECT_EQ(joined(records), line + "\n");
  }
}

TEST(WriteLine, NeverSplitsTheBytesOfACharacterBetweenTwoWrites) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
  // Three bytes each: 2698 of them fill 8094 bytes, and the next one does not fit.
  writeLine(out, Text(3000, U'\u20AC'));
  const auto records = fd.records();
  EXPECT_EQ(sizesOf(records), (std::vector<std::size_t>{8094, 907}));
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "\xE2\x82\xAC";
  EXPECT_EQ(joined(records), expected + "\n");
}

TEST(WriteLine, InLineModeSendsTheTextBeforeAnInnerNewlineAsAWriteOfItsOwn) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
  writeLine(out, U"Process [sh -c first\nsecond] failed with exit-status [1]");
  EXPECT_EQ(fd.records(),
            (std::vector<std::string>{"Process [sh -c first\n", "second] failed with exit-status [1]\n"}));
}

TEST(WriteLine, InBlockModeHoldsLinesUntilTheStreamIsFlushed) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::BlockBuffered);
  writeLine(out, U"Usage: tandrelix command [args*]");
  writeLine(out, U"caf\u00E9\nnext");
  EXPECT_EQ(fd.records(), std::vector<std::string>{});
  flushStream(out);
  EXPECT_EQ(fd.records(), std::vector<std::string>{"Usage: tandrelix command [args*]\ncaf\xC3\xA9\nnext\n"});
  flushStream(out);  // an empty buffer writes nothing
  EXPECT_EQ(fd.records(), std::vector<std::string>{});
}

TEST(WriteLine, InBlockModeWritesOnlyTheBufferfulsThatFill) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::BlockBuffered);
  writeLine(out, asciiText(std::string(10000, 'y')));
  EXPECT_EQ(sizesOf(fd.records()), std::vector<std::size_t>{8096});
  flushStream(out);
  EXPECT_EQ(fd.records(), std::vector<std::string>{std::string(1904, 'y') + "\n"});
}

TEST(SetBufferMode, ChangesOnlyTheRecordedModeAndWritesNothing) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::BlockBuffered);
  writeLine(out, U"held");
  setBufferMode(out, BufferMode::BlockBuffered);  // the same mode: nothing at all
  EXPECT_EQ(modeOf(out), BufferMode::BlockBuffered);
  setBufferMode(out, BufferMode::LineBuffered);
  EXPECT_EQ(modeOf(out), BufferMode::LineBuffered);
  EXPECT_EQ(fd.records(), std::vector<std::string>{});
  // The held bytes go out with the next line, now at its newline.
  writeLine(out, U"then");
  EXPECT_EQ(fd.records(), std::vector<std::string>{"held\nthen\n"});
}

TEST(SetBufferMode, ToLineModeOnALineBufferedStreamLeavesBufferedBytesWhereTheyAre) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
  // An unencodable character leaves the bytes before it in the buffer.
  EXPECT_THROW(writeLine(out, Text(U"ab\xDC80")), IOError);
  setBufferMode(out, BufferMode::LineBuffered);
  EXPECT_EQ(modeOf(out), BufferMode::LineBuffered);
  EXPECT_EQ(fd.records(), std::vector<std::string>{});
  flushStream(out);
  EXPECT_EQ(fd.records(), std::vector<std::string>{"ab"});
}

TEST(WriteLine, IntoAPipeWithoutReaderRaisesResourceVanishedAndLeavesTheProcessAlive) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  Stream out(ends[1], "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
  const std::string vanished = "resource vanished (" + systemText(EPIPE) + ")";

  const struct {
    const char* operation;
    void (*run)(Stream&);
  } steps[] = {
      {"writeLine", [](Stream& s) { writeLine(s, U"Process [false] failed with exit-status [1]"); }},
      {"flushStream", [](Stream& s) { flushStream(s); }},  // the unwritten bytes stayed, so it fails too
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.operation);
    try {
      step.run(out);
      ADD_FAILURE() << "no error raised";
    } catch (const IOError& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.rfind("<stdout>", 0), 0u) << text;
      ASSERT_GE(text.size(), vanished.size());
      EXPECT_EQ(text.substr(text.size() - vanished.size()), vanished) << text;
      EXPECT_EQ(error.kind, IOErrorType::ResourceVanished);
      EXPECT_EQ(error.errorNumber, EPIPE);
      EXPECT_EQ(error.handle, &out);
      EXPECT_EQ(error.fileName, Text(U"<stdout>"));
      EXPECT_EQ(error.location, asciiText(step.operation));
    }
  }
  ::close(ends[1]);
}

TEST(FlushStream, InBlockModeRaisesTheWriteFailureThatWriteLineDidNotMeet) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  Stream out(ends[1], "<stdout>", StreamDirection::Write, BufferMode::BlockBuffered);
  writeLine(out, U"Usage: tandrelix command [args*]");
  try {
    flushStream(out);
    ADD_FAILURE() << "no error raised";
  } catch (const IOError& error) {
    EXPECT_EQ(error.text(), U"<stdout>: flushStream: resource vanished (" + asciiText(systemText(EPIPE)) + U")");
    EXPECT_EQ(error.handle, &out);
  }
  ::close(ends[1]);
}

TEST(WriteLine, StopsAtAnUnencodableCharacterAndKeepsTheBytesBeforeItForTheNextFlush) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
  try {
    writeLine(out, Text(U"Process [ab\xDC80"
                        U"cd] failed"));
    ADD_FAILURE() << "no error raised";
  } catch (const IOError& error) {
    const Text ending = U"invalid argument (invalid character)";
    const Text text = error.text();
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    EXPECT_EQ(text.substr(0, 10), U"<stdout>: ");
    EXPECT_EQ(error.kind, IOErrorType::InvalidArgument);
    EXPECT_EQ(error.description, U"invalid character");
    EXPECT_EQ(error.errorNumber, std::nullopt);
    EXPECT_EQ(error.handle, &out);
  }
  EXPECT_EQ(fd.records(), std::vector<std::string>{});
  flushStream(out);
  EXPECT_EQ(fd.records(), std::vector<std::string>{"Process [ab"});  // no newline, nothing after the character
  // The stream stays usable.
  writeLine(out, U"next");
  EXPECT_EQ(fd.records(), std::vector<std::string>{"next\n"});
}

TEST(WriteLine, SendsTheLinesBeforeAnUnencodableCharacterAtTheirNewlines) {
  RecordedDescriptor fd;
  Stream out(fd.writer, "<stdout>", StreamDirection::Write, BufferMode::LineBuffered);
  EXPECT_THROW(writeLine(out, Text(U"one\ntw\xDCFF"
                                   U"o")),
               IOError);
  EXPECT_EQ(fd.records(), std::vector<std::string>{"one\n"});
  flushStream(out);
  EXPECT_EQ(fd.records(), std::vector<std::string>{"tw"});
}

TEST(WriteFully, WaitsForANonBlockingDescriptorThatIsFullInsteadOfFailing) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  // The reader blocks, the writer's end is the non-blocking one.
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, 0), 0);
  const std::vector<unsigned char> data(1 << 20, 'z');  // many times what a pipe holds
  std::size_t received = 0;
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(ends[0], buffer.data(), buffer.size());
      if (n > 0) received += static_cast<std::size_t>(n);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  });
  int failure = -1;
  const std::size_t written = writeFully(ends[1], data.data(), data.size(), failure);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(failure, 0);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(received, data.size());
}

TEST(WriteFully, ReportsTheErrorNumberAndHowMuchWasWritten) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  const unsigned char data[] = "lost";
  int failure = 0;
  EXPECT_EQ(writeFully(ends[1], data, 4, failure), 0u);
  EXPECT_EQ(failure, EPIPE);
  ::close(ends[1]);
}

}  // namespace
}  // namespace frame
