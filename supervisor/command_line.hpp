// The Command line: the words after the program name, the first being the command.
#pragma once

#include <vector>

#include "cli/text_codec.hpp"

namespace supervisor {

// Each word as decoded from the argument vector, escape characters included,
// so that it encodes back to the very bytes the program received.
using CommandLine = std::vector<cli::Text>;

}  // namespace supervisor
