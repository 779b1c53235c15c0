// The report line: its text, and how it reaches descriptor 1 (in how many
// write calls, and what is left when it cannot be written).
#include "supervisor/failure_report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/frame/io_error.hpp"
#include "cli/frame/std_streams.hpp"
#include "command_words.hpp"
#include "forked_case.hpp"
#include "tests/support/line_reader.hpp"
#include "tests/support/unique_fd.hpp"

namespace supervisor {
namespace {

using frame::asciiText;
using frame::Text;
using supervisor_test::commandLineOfText;
using supervisor_test::runInForkedCase;

TEST(FailureReportText, JoinsTheWordsWithSingleBlanksAndNamesTheCode) {
  const struct {
    std::vector<Text> words;
    int code;
    const char* line;
  } cases[] = {
      {{U"false"}, 1, "Process [false] failed with exit-status [1]"},
      {{U"sh", U"-c", U"exit 3"}, 3, "Process [sh -c exit 3] failed with exit-status [3]"},
      {{U"echo", U"a b"}, 9, "Process [echo a b] failed with exit-status [9]"},
      {{U"a", U"", U"b"}, 143, "Process [a  b] failed with exit-status [143]"},
      {{U""}, 127, "Process [] failed with exit-status [127]"},
      {{U"", U"x", U""}, 255, "Process [ x ] failed with exit-status [255]"},
      {{U"[quoted]", U"'\"\\"}, 139, "Process [[quoted] '\"\\] failed with exit-status [139]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(failureReportText(commandLineOfText(c.words), c.code), asciiText(c.line));
  }
}

TEST(FailureReportText, ShowsEachWordAsItsTextNotItsBytes) {
  // A word as a Big5 locale hands it over, and the character it decodes to there.
  const CommandLine words({{"\xA2\xCC", U"\u5341"}, {"x", U"x"}});
  EXPECT_EQ(failureReportText(words, 1), Text(U"Process [\u5341 x] failed with exit-status [1]"));
}

// The bytes of valid text in UTF-8, written out here so that the expectation
// does not come from the codec under test.
std::string utf8(const Text& text) {
  std::string bytes;
  for (const char32_t ch : text) {
    if (ch < 0x80) {
      bytes += static_cast<char>(ch);
    } else if (ch < 0x800) {
      bytes += static_cast<char>(0xC0 | (ch >> 6));
      bytes += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
      bytes += static_cast<char>(0xE0 | (ch >> 12));
      bytes += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (ch >> 18));
      bytes += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return bytes;
}

// Descriptor 1 becomes `fd`, and standard output is set up as main sets it.
// Called in a forked case before the stream's first use, so the stream is
// made over this descriptor.
void makeStandardOutput(int fd) {
  ::dup2(fd, 1);
  ::close(fd);
  frame::setBufferMode(frame::stdoutStream(), frame::BufferMode::LineBuffered);
}

// Descriptor 1 is a packet socket rather than a pipe in these cases: it
// keeps the boundaries of the write calls, one record each.
std::vector<std::string> writesSoFar(int fd) {
  std::vector<std::string> writes;
  std::string record(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd, record.data(), record.size(), MSG_DONTWAIT);
    if (n < 0) return writes;
    writes.push_back(record.substr(0, static_cast<std::size_t>(n)));
  }
}

TEST(ReportFailure, WritesAtEachNewlineAndInPiecesOfAtMostTheByteBuffer) {
  const Text longAscii(9000, U'y');
  const Text twoByteChars(2500, U'\u00e9');       // more than one hand-over, fewer bytes than the buffer
  const Text fourByteChars(3000, U'\U0001F600');  // more bytes than the buffer
  const struct {
    const char* name;
    std::vector<Text> words;
    std::vector<std::size_t> sizes;  // of the write calls; empty: only at least two
  } cases[] = {
      {"a short line", {U"false"}, {44}},
      {"a newline inside a word", {U"one\ntwo"}, {13, 33}},
      {"a line of more characters than one hand-over", {twoByteChars}, {9 + 5000 + 27 + 1 + 1 + 1}},
      {"a line of more bytes than the buffer", {longAscii}, {}},
      {"characters that do not fit into the buffer's rest", {fourByteChars}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runInForkedCase([&] {
      int ends[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
      makeStandardOutput(ends[1]);
      reportFailure(commandLineOfText(c.words), 1);
      const std::vector<std::string> writes = writesSoFar(ends[0]);

      std::string all;
      for (const auto& piece : writes) {
        all += piece;
        EXPECT_LE(piece.size(), frame::byteBufferSize);
        // A character never straddles two writes.
        ASSERT_FALSE(piece.empty());
        EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80);
      }
      EXPECT_EQ(all, "Process [" + utf8(c.words[0]) + "] failed with exit-status [1]\n");
      if (c.sizes.empty()) {
        EXPECT_GE(writes.size(), 2u);
      } else {
        std::vector<std::size_t> sizes;
        sizes.reserve(writes.size());
        for (const auto& piece : writes) sizes.push_back(piece.size());
        EXPECT_EQ(sizes, c.sizes);
      }
    });
  }
}

TEST(ReportFailure, StopsAtAnUndecodableByteAndLeavesTheTextBeforeItForTheNextFlush) {
  runInForkedCase([] {
    testsupport::UniqueFd reader = testsupport::redirectIntoPipe(1);
    ASSERT_NE(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), -1) << std::strerror(errno);
    frame::setBufferMode(frame::stdoutStream(), frame::BufferMode::LineBuffered);
    const CommandLine words = commandLineOfText({U"bad", Text{U'a', U'b', 0xDC80, U'c'}});
    try {
      reportFailure(words, 2);
      ADD_FAILURE() << "the report was written";
    } catch (const frame::IOError& error) {
      EXPECT_EQ(error.kind, frame::IOErrorType::InvalidArgument);
      EXPECT_EQ(error.description, asciiText("invalid character"));
      EXPECT_EQ(error.errorNumber, std::nullopt);
      EXPECT_EQ(error.fileName, asciiText("<stdout>"));
      EXPECT_EQ(error.handle, &frame::stdoutStream());
      const Text text = error.text();
      const Text ending = asciiText("invalid argument (invalid character)");
      EXPECT_TRUE(text.starts_with(asciiText("<stdout>: ")) && text.ends_with(ending)) << error.what();
    }
    testsupport::LineReader output(std::move(reader));
    EXPECT_EQ(output.bytesSoFar(), "");
    frame::flushStream(frame::stdoutStream());
    EXPECT_EQ(output.bytesSoFar(), "Process [bad ab");
  });
}

TEST(ReportFailure, FailsWithResourceVanishedIntoAPipeWithoutReader) {
  runInForkedCase([] {
    testsupport::redirectIntoPipe(1).reset();  // the read end: closed at once
    frame::setBufferMode(frame::stdoutStream(), frame::BufferMode::LineBuffered);
    try {
      reportFailure(commandLineOfText({U"false"}), 1);
      ADD_FAILURE() << "the report was written";
    } catch (const frame::IOError& error) {
      EXPECT_EQ(error.kind, frame::IOErrorType::ResourceVanished);
      EXPECT_EQ(error.errorNumber, EPIPE);
      EXPECT_EQ(error.fileName, asciiText("<stdout>"));
      const Text text = error.text();
      const Text ending = asciiText("resource vanished (" + std::string(std::strerror(EPIPE)) + ")");
      EXPECT_TRUE(text.starts_with(asciiText("<stdout>: ")) && text.ends_with(ending)) << error.what();
    }
  });
}

}  // namespace
}  // namespace supervisor
