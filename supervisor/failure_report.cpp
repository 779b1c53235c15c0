#include "supervisor/failure_report.hpp"

#include <string>
#include <vector>

#include "cli/frame/std_streams.hpp"

namespace supervisor {

frame::Text failureReportText(const CommandLine& commandLine, int code) {
  // The words go in unchanged and unquoted: an empty word still keeps the
  // blanks on either side of it.
  frame::Text line = U"Process [";
  const std::vector<CommandWord>& words = commandLine.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += U' ';
    line += words[i].text;
  }
  line += U"] failed with exit-status [";
  line += frame::asciiText(std::to_string(code));
  line += U']';
  return line;
}

void reportFailure(const CommandLine& commandLine, int code) {
  frame::writeLine(frame::stdoutStream(), failureReportText(commandLine, code));
}

}  // namespace supervisor
