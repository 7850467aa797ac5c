// What the listing formats of free-text descriptions (FILES.BBS and
// DESCRIPT.ION) share: lines kept with their own line ends, a prefix on each
// line that is never scanned nor changed, and old tags as whole words of the
// description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/picture_kinds.h"
#include "listing/tag_scanner.h"
#include "platform/line_file.h"

namespace picdims {

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// `text` without the blanks and tabs at its end.
inline std::string_view trimTrailingBlanksAndTabs(std::string_view text) {
  std::size_t size = text.size();
  while (size > 0 && isBlankOrTab(text[size - 1])) {
    --size;
  }
  return text.substr(0, size);
}

// The picture kind a file name names by the part after its last ".", when
// that kind is switched on; none for a name with "/" or "\" in it.
std::optional<PictureKind> namedPictureKind(std::string_view name,
                                            const PictureSettings& settings);

// How many columns `text` takes, tabs counted to the next stop of 8.
std::size_t columnWidth(std::string_view text);

// One line of a record: its text without the line end, how much of the text
// is the prefix, and the line end it had (CR LF, LF or none).
struct KeptLine {
  std::string text;
  std::size_t prefixSize = 0;
  std::string_view end;  // one of the texts of keptLineEnd()
  bool dropped = false;  // left with nothing but its prefix: not written

  std::string_view description() const { return std::string_view(text).substr(prefixSize); }
};

// A lasting copy of a line end that the reader handed out.
std::string_view keptLineEnd(std::string_view end);

// Whether `word` has the shape of a resolution tag: [WxH], (WxH) or WxH,
// optionally with xC after H, each number of 1 to 8 digits, each x in either
// case, and the marks paired. `marked` tells whether it stands in marks.
bool isTagWord(std::string_view word, bool& marked);

// Removes the tag words from the description of `line`: a marked one
// wherever it stands, a bare one only as the last word, and every word that
// is `tagText`; with `leftLastToo`, also each bare one the removals leave as
// the last word, so that what stays never ends in one. Each goes with the
// blanks and tabs before it, or, while no word before it stays, with those
// after it. Appends a removal of line `lineNumber` for each to `changes`;
// returns whether any went.
bool removeTagWords(KeptLine& line, std::string_view tagText, std::uint32_t lineNumber,
                    std::vector<TagChange>& changes, bool leftLastToo);

// Makes `line` its text without trailing blanks and tabs, a blank, and `tagText`.
void appendTag(KeptLine& line, std::string_view tagText);

// `name` as reports show it: padded with blanks to 14 characters, a longer
// one whole.
void assignReportName(std::string& reportName, std::string_view name);

// Writes a record's bytes: `rebuilt` when it changed, straight to the work
// file and not compared with the listing as kept-back text would be; else
// its `original` bytes. Returns `changed`.
bool writeRecordBytes(platform::LineWriter& work, bool changed, std::string_view rebuilt,
                      std::string_view original);

// The bytes of the lines that are not dropped, each with its line end, into `bytes`.
void composeRecordBytes(const std::vector<KeptLine>& lines, std::string& bytes);

// The lines of a listing with their line ends, one at a time. The views stay
// valid until the next call of next().
class KeptLineReader {
 public:
  explicit KeptLineReader(platform::LineReader& listing) : listing_(listing) {}

  // Reads the next line; false once the text has ended.
  bool next() {
    if (!listing_.readLine(line_)) {
      return false;
    }
    end_ = listing_.lineEndAfter(line_);
    return true;
  }
  std::string_view line() const { return line_; }
  std::string_view end() const { return end_; }
  // The line and its line end, as they stand in the listing.
  std::string_view whole() const { return {line_.data(), line_.size() + end_.size()}; }

 private:
  platform::LineReader& listing_;
  std::string_view line_;
  std::string_view end_;
};

}  // namespace picdims
