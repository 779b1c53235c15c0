// The process entry of tandrelix: start-up, then the program's main inside
// the process frame, then the exit with status 0.
#include <clocale>

#include "cli/frame/error_output.hpp"
#include "cli/frame/main_runner.hpp"
#include "cli/frame/signals.hpp"
#include "cli/program_entry.hpp"

int main(int argc, char** argv) {
  // Only the character type follows the environment: it decides how the
  // arguments, standard input and output and the messages are encoded. A
  // locale the environment names but the system lacks leaves the C locale.
  static_cast<void>(std::setlocale(LC_CTYPE, ""));
  cli::setArgumentVector(argc, argv);
  frame::setProgName(argc, argv);
  frame::initDefaultHandlers();
  frame::startSignalService();
  frame::runMain(cli::main);
  frame::shutdownAndExit(0);
}
