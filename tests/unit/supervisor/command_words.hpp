// Command lines for the tests, made the way the program makes them in a
// UTF-8 locale: each word keeps its bytes next to their lossless decoding.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/frame/codec_choice.hpp"
#include "cli/frame/text_codec.hpp"
#include "supervisor/command_line.hpp"

namespace supervisor_test {

// A word given as the bytes the program would receive.
inline supervisor::CommandWord commandWord(std::string bytes) {
  frame::Text text = frame::decodeLossless(*frame::makeCodec("UTF-8"), bytes);
  return {std::move(bytes), std::move(text)};
}

inline supervisor::CommandLine commandLineOfBytes(const std::vector<std::string>& words) {
  std::vector<supervisor::CommandWord> line;
  line.reserve(words.size());
  for (const std::string& bytes : words) line.push_back(commandWord(bytes));
  return supervisor::CommandLine(std::move(line));
}

// Words given as the text the report shows; their bytes are what that text
// was decoded from.
inline supervisor::CommandLine commandLineOfText(const std::vector<frame::Text>& words) {
  std::vector<supervisor::CommandWord> line;
  line.reserve(words.size());
  for (const frame::Text& text : words) line.push_back({frame::encodeLossless(*frame::makeCodec("UTF-8"), text), text});
  return supervisor::CommandLine(std::move(line));
}

}  // namespace supervisor_test
