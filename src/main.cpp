// Entry point: hands the arguments to the run driver.
#include <string>
#include <vector>

#include "run/run_driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return picdims::runProgram(arguments);
}
