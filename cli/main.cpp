// The process entry of tandrelix: start-up, then the program's main inside
// the process frame, then the exit with status 0.
#include <clocale>

#include "cli/error_output.hpp"
#include "cli/process_frame.hpp"
#include "cli/program_entry.hpp"
#include "cli/signals.hpp"

int main(int argc, char** argv) {
  // Only the character type follows the environment: it decides how the
  // arguments, standard input and output and the messages are encoded. A
  // locale the environment names but the system lacks leaves the C locale.
  static_cast<void>(std::setlocale(LC_CTYPE, ""));
  cli::setArgumentVector(argc, argv);
  cli::setProgName(argc, argv);
  cli::initDefaultHandlers();
  cli::startSignalService();
  cli::runMain(cli::main);
  cli::shutdownAndExit(0);
}
