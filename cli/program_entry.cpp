#include "cli/program_entry.hpp"

#include "cli/input_line_feed.hpp"
#include "cli/process_frame.hpp"
#include "cli/std_streams.hpp"
#include "supervisor/supervisor.hpp"

namespace cli {
namespace {

// The words after the program name, decoded so that none is ever rejected
// and each encodes back to the bytes it came from.
supervisor::CommandLine commandLineOfArguments() {
  supervisor::CommandLine words;
  const auto arguments = argumentVector();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    auto codec = makeLocaleCodec();  // each word is encoded on its own
    words.push_back(decodeLossless(*codec, arguments[i]));
  }
  return words;
}

}  // namespace

void printUsage() { writeLine(stdoutStream(), asciiText(usageLine)); }

void main() {
  supervisor::CommandLine words = commandLineOfArguments();
  // Only the first word is ever looked at, and only for an exact match.
  if (words.empty() || words.front() == U"--help" || words.front() == U"-h") {
    printUsage();
    return;
  }
  setBufferMode(stdinStream(), BufferMode::LineBuffered);
  setBufferMode(stdoutStream(), BufferMode::LineBuffered);
  const supervisor::RestartPerLine restartPerLine = supervisor::tandrelix(std::move(words));
  feedInputLines(restartPerLine);
}

}  // namespace cli
