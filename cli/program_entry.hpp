// The program's entry: the first-word check, the usage line, the start of supervision.
#pragma once

#include <span>
#include <string_view>

namespace cli {

inline constexpr std::string_view usageLine = "Usage: tandrelix command [args*]";

// The process argument vector, kept at start-up, before any thread exists,
// for main to read.
void setArgumentVector(int argc, char** argv);
std::span<char* const> argumentVector();

// Writes usageLine on standard output in its current mode; does not flush.
void printUsage();

// Builds the Command line from the argument vector; gives the usage line for
// no words or a first word "--help" or "-h"; otherwise sets standard input,
// then standard output, line-buffered, starts supervision and feeds it the
// lines of standard input until their end. Runs on the main thread.
void main();

}  // namespace cli
