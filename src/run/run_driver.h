// The program's top level: banner, command line, checks, log, and one listing
// job after another, with the Escape abort. The exit status tells a caller
// the worst that happened (see ExitStatus); a signal that ends the run still
// ends the program by that signal.
#pragma once

#include <string>
#include <vector>

namespace picdims {

// The exit status of a run: the largest that applies.
enum ExitStatus : int {
  kDone = 0,                 // the work is done (pictures skipped for their own reasons included)
  kListingFailed = 1,        // a listing could not be handled as asked, or the log was given up
  kUnusableCommandLine = 2,  // nothing to do, no listing named, or the input list cannot be opened
  kAborted = 3,              // Escape ended the run
};

// Runs the program for its arguments (argv[1..]) and returns the exit status.
int runProgram(const std::vector<std::string>& arguments);

}  // namespace picdims
