// Writes the lines of a listing as a run might, each as a letter of a
// script says, so that tests and fuzz targets of the recorded changes can
// make every kind of change a run makes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/line_file.h"

namespace picdims::testing {

// Reads `reader` to its end and writes each line to `work` as `ops` says,
// one letter a line: '=' the reader's own view, 'c' a copy of it, 't' it cut
// of its trailing blanks, 'm' it with a tag appended, 'd' nothing, 'a'
// `addedLine` and then the view. Lines past the letters go as views.
inline void writeByScript(platform::LineReader& reader, platform::LineWriter& work,
                          std::string_view ops, std::string_view addedLine) {
  std::string_view line;
  for (std::size_t i = 0; reader.readLine(line); ++i) {
    switch (i < ops.size() ? ops[i] : '=') {
      case 'c':
        work.writeLine(std::string(line));
        break;
      case 't':
        work.writeLine(line.substr(0, line.find_last_not_of(' ') + 1));
        break;
      case 'm':
        work.writeLine(std::string(line) + " [1x1]");
        break;
      case 'd':
        break;
      case 'a':
        work.writeLine(addedLine);
        work.writeLine(line);
        break;
      default:
        work.writeLine(line);
    }
  }
}

}  // namespace picdims::testing
