// Lines of a file listing in the standard layout, for the listings tests feed
// the program and the lines they expect back: name in columns 1-12, size
// 14-21, date 24-31, description from column 34; continuation lines carry a
// "|" in column 32. Pure text: no files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace picdims::testing {

// An entry line.
inline std::string entryLine(const std::string& name, const std::string& description,
                             const std::string& size = "12345",
                             const std::string& date = "01-02-95") {
  std::string line = name;
  line.resize(12, ' ');
  line += ' ';
  line += std::string(8 - size.size(), ' ') + size;
  line += "  " + date + "  " + description;
  return line;
}

// A continuation line.
inline std::string continuationLine(const std::string& description) {
  return std::string(31, ' ') + "| " + description;
}

// Lines joined, each ending in `lineEnd` (CR LF unless said).
inline std::string joined(const std::vector<std::string>& lines,
                          const std::string& lineEnd = "\r\n") {
  std::string text;
  for (const std::string& line : lines) {
    text += line + lineEnd;
  }
  return text;
}

// `line` with the tag appended so that it ends in column 78.
inline std::string appended(const std::string& line, const std::string& tag) {
  return line + std::string(78 - line.size() - tag.size(), ' ') + tag;
}

// A continuation line that holds only the tag, right-justified.
inline std::string addedLine(const std::string& tag) {
  return std::string(31, ' ') + "| " + std::string(45 - tag.size(), ' ') + tag;
}

// The name of the numbered picture P000000.GIF, P000001.GIF, ...
inline std::string pictureName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "P%06d.GIF", number);
  return name;
}

}  // namespace picdims::testing
