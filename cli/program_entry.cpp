#include "cli/program_entry.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cli/input_line_feed.hpp"
#include "cli/process_frame.hpp"
#include "cli/std_streams.hpp"
#include "supervisor/supervisor.hpp"

namespace cli {
namespace {

// The words after the program name: each keeps the bytes it came with, for
// the children, and is decoded so that none is ever rejected, for the checks
// here and the failure report.
supervisor::CommandLine commandLineOfArguments() {
  std::vector<supervisor::CommandWord> words;
  const auto arguments = argumentVector();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    auto codec = makeLocaleCodec();  // each word is decoded on its own
    std::string bytes(arguments[i]);
    Text text = decodeLossless(*codec, bytes);
    words.push_back({std::move(bytes), std::move(text)});
  }
  return supervisor::CommandLine(std::move(words));
}

}  // namespace

void printUsage() { writeLine(stdoutStream(), asciiText(usageLine)); }

void main() {
  supervisor::CommandLine commandLine = commandLineOfArguments();
  const std::vector<supervisor::CommandWord>& words = commandLine.words();
  // Only the first word is ever looked at, and only for an exact match.
  if (words.empty() || words.front().text == U"--help" || words.front().text == U"-h") {
    printUsage();
    return;
  }
  setBufferMode(stdinStream(), BufferMode::LineBuffered);
  setBufferMode(stdoutStream(), BufferMode::LineBuffered);
  const supervisor::RestartPerLine restartPerLine = supervisor::tandrelix(std::move(commandLine));
  feedInputLines(restartPerLine);
}

}  // namespace cli
