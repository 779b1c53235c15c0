// The Command line: the words after the program name, the first being the command.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/frame/text.hpp"

namespace supervisor {

// One word of the Command line.
struct CommandWord {
  std::string bytes;  // exactly as the program received it: what every child gets
  frame::Text text;   // its lossless decoding: what the failure report shows
};

// The words, and the argument vector that every child is started with, built
// once from the very bytes of the words: a conversion back from the text
// would not give them in every encoding. Copying builds the vector anew for
// the copy; moving hands the words over where they are, so the vector stays
// valid. Neither is ever assigned.
class CommandLine {
 public:
  CommandLine() : CommandLine(std::vector<CommandWord>{}) {}
  explicit CommandLine(std::vector<CommandWord> words) : wordList(std::move(words)) {
    pointers.reserve(wordList.size() + 1);
    for (CommandWord& word : wordList) pointers.push_back(word.bytes.data());
    pointers.push_back(nullptr);
  }
  CommandLine(const CommandLine& other) : CommandLine(other.wordList) {}
  // std::vector's move takes over the storage: no word moves, no pointer changes.
  CommandLine(CommandLine&&) noexcept = default;
  CommandLine& operator=(const CommandLine&) = delete;
  CommandLine& operator=(CommandLine&&) = delete;

  const std::vector<CommandWord>& words() const { return wordList; }

  // For execvp: the bytes of every word in order, then a null pointer. Valid
  // for as long as this object lives.
  char* const* argumentVector() const { return pointers.data(); }

 private:
  std::vector<CommandWord> wordList;
  std::vector<char*> pointers;  // into wordList's bytes
};

}  // namespace supervisor
