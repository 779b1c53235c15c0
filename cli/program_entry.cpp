#include "cli/program_entry.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cli/frame/codec_choice.hpp"
#include "cli/frame/std_streams.hpp"
#include "cli/frame/text_codec.hpp"
#include "cli/input_line_feed.hpp"
#include "supervisor/supervisor.hpp"

namespace cli {
namespace {

int storedArgumentCount = 0;
char** storedArguments = nullptr;

// The words after the program name: each keeps the bytes it came with, for
// the children, and is decoded so that none is ever rejected, for the checks
// here and the failure report.
supervisor::CommandLine commandLineOfArguments() {
  std::vector<supervisor::CommandWord> words;
  const auto arguments = argumentVector();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    auto codec = frame::makeLocaleCodec();  // each word is decoded on its own
    std::string bytes(arguments[i]);
    frame::Text text = frame::decodeLossless(*codec, bytes);
    words.push_back({std::move(bytes), std::move(text)});
  }
  return supervisor::CommandLine(std::move(words));
}

}  // namespace

void setArgumentVector(int argc, char** argv) {
  storedArgumentCount = argc;
  storedArguments = argv;
}

std::span<char* const> argumentVector() {
  if (storedArguments == nullptr || storedArgumentCount < 0) return {};
  return {storedArguments, static_cast<std::size_t>(storedArgumentCount)};
}

void printUsage() {
  frame::writeLine(frame::stdoutStream(), frame::asciiText(usageLine));
}

void main() {
  supervisor::CommandLine commandLine = commandLineOfArguments();
  const std::vector<supervisor::CommandWord>& words = commandLine.words();
  // Only the first word is ever looked at, and only for an exact match.
  if (words.empty() || words.front().text == U"--help" || words.front().text == U"-h") {
    printUsage();
    return;
  }
  frame::setBufferMode(frame::stdinStream(), frame::BufferMode::LineBuffered);
  frame::setBufferMode(frame::stdoutStream(), frame::BufferMode::LineBuffered);
  const supervisor::RestartPerLine restartPerLine = supervisor::tandrelix(std::move(commandLine));
  feedInputLines(restartPerLine);
}

}  // namespace cli
