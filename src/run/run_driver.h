// The program's top level: banner, command line, checks, log, and one listing
// job after another, with the Escape abort. Every path returns 0 but a failed
// read of a listing or write of a work file, which returns 1.
#pragma once

#include <string>
#include <vector>

namespace picdims {

// Runs the program for its arguments (argv[1..]) and returns the exit status.
int runProgram(const std::vector<std::string>& arguments);

}  // namespace picdims
