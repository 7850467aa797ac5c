// Entry point: hands the arguments to the run driver.
#include <string>
#include <vector>

#include "platform/memory_use.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
  // Buffers of a listing's reader and writer are used again from listing to
  // listing; what is larger, such as what a line of megabytes needs, goes
  // back to the system once it is done with.
  picdims::platform::giveBackLargeBlocksOver(512 * 1024);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return picdims::runProgram(arguments);
}
