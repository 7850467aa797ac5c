/*
 * Runs small in-memory listings through ListingReader and checks both of its outputs. A line of at
 * most 30 characters, counted without trailing blanks, does not reach the caller: it goes to the
 * work writer or is dropped. Longer lines come back padded to at least 34 characters and cut into
 * fields. Both tests use readListing, which drains a fresh reader for each case and collects the
 * two outputs.
 */
#include "listing/listing_reader.h"

#include <gtest/gtest.h>

namespace picdims {
namespace {

// A returned line's fields, copied: the reader's views end with its next call.
struct ReadLine {
  std::string text;
  // Counted from 1; 0 means no separator ahead of the description.
  std::size_t separatorColumn;
  std::string fileName, extension, description;
};

struct ReadResult {
  std::vector<ReadLine> lines;
  std::string work;
};

ReadResult readListing(const std::string& listing) {
  platform::MemorySource source(listing);
  platform::LineReader lines(source);
  platform::StringSink sink;
  platform::LineWriter work(sink);
  ListingReader reader(lines, work);
  ReadResult result;
  ListingLine line;
  while (reader.nextLine(line)) {
    result.lines.push_back({std::string(line.text), line.separatorColumn,
                            std::string(line.fileName), std::string(line.extension),
                            std::string(line.description())});
  }
  EXPECT_FALSE(reader.nextLine(line)) << "an ended reader stays ended";
  // The writer buffers, so without this the sink could still lack lines already written.
  work.flush();
  result.work = sink.text();
  return result;
}

// Name in columns 1-12, size 14-21, date 24-31, description from column 34.
const std::string kEntry = "MOUNT.GIF      123456  01-02-95  A mountain lake";
// The 31 blanks put the bar in column 32 and the text in column 34, where a description starts.
const std::string kContinuation = std::string(31, ' ') + "| at dawn";

TEST(ListingReader, CopiesOrDropsShortLinesAndReturnsRecordLines) {
  struct Case {
    std::string name, listing;
    std::vector<std::string> texts;  // the `text` of each returned line
    std::string work;                // what went straight to the work file
  };
  // The two sides of the limit: 31 characters come back with three blanks added to make 34. A tab
  // is not trimmed, so 30 characters and a tab count as 31.
  const std::string thirty(30, 'h');
  const std::string thirtyOne(31, 'h');
  // A short line is dropped only if it holds a bar and nothing else but blanks; an all-blank one
  // is kept as an empty line.
  const Case cases[] = {
      {"empty listing", "", {}, ""},
      {"short lines only",
       "Heading\r\n\r\n   |\r\n|  Framed head  |\r\n-----\r\n",
       {},
       "Heading\r\n\r\n|  Framed head  |\r\n-----\r\n"},
      {"only lines of blanks and bars are dropped",
       "| | |\r\n|\r\n        | see A1\r\nA|B   \r\n",
       {},
       "        | see A1\r\nA|B\r\n"},
      {"all-blank line becomes empty", "      \r\n", {}, "\r\n"},
      {"30 characters is short", thirty + "   \r\n", {}, thirty + "\r\n"},
      {"31 characters is a record line", thirtyOne + "\r\n", {thirtyOne + "   "}, ""},
      {"trailing blanks trimmed, then padded", kEntry + "     \r\n", {kEntry}, ""},
      {"trailing tab stays", thirty + "\t\r\n", {thirty + "\t   "}, ""},
      {"lf-only lines",
       "Head\n" + kEntry + "\n" + kContinuation + "\n",
       {kEntry, kContinuation},
       "Head\r\n"},
      {"empty continuation line",
       std::string(31, ' ') + "|\r\n",
       {std::string(31, ' ') + "|  "},
       ""},
      {"ctrl-z ends the listing", kEntry + "\r\n\x1a" + kContinuation + "\r\n", {kEntry}, ""},
      {"text after the last line end", "Head\r\n" + kEntry, {kEntry}, "Head\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult result = readListing(c.listing);
    std::vector<std::string> texts;
    for (const ReadLine& line : result.lines) {
      texts.push_back(line.text);
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(result.work, c.work);
  }
}

TEST(ListingReader, CutsLinesIntoTheirFields) {
  struct Case {
    std::string text;
    std::size_t separatorColumn;
    std::string fileName, extension, description;
  };
  // These 20 characters after a 12-character name, plus one more blank, put the description in
  // column 34.
  const std::string dateColumns = "  123456  01-02-95  ";
  // A bar in column 1, 20 or 32 is the separator, but one in column 36 is part of the description
  // "a | b". The last text has 32 characters, so padding to 34 leaves a single blank as its
  // description.
  const Case cases[] = {
      {kEntry, 0, "MOUNT.GIF", "GIF", "A mountain lake"},
      {"pic.gif     " + dateColumns + " x", 0, "pic.gif", "gif", "x"},
      {"A.B.GIF     " + dateColumns + " x", 0, "A.B.GIF", "GIF", "x"},
      {"README      " + dateColumns + " x", 0, "README", "", "x"},
      {"PIC.        " + dateColumns + " x", 0, "PIC.", "", "x"},
      {kContinuation, 32, "", "", "at dawn"},
      {"   PIC.GIF  " + std::string(21, ' ') + "x", 0, "   PIC.GIF", "GIF", "x"},
      {"|PIC.GIF    " + dateColumns + " x", 1, "|PIC.GIF", "GIF", "x"},
      {"PIC.GIF     " + dateColumns + " a | b", 0, "PIC.GIF", "GIF", "a | b"},
      {"PIC.GIF            |" + std::string(13, ' ') + "x", 20, "PIC.GIF", "GIF", "x"},
      {std::string(31, ' ') + "|", 32, "", "", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReadResult result = readListing(c.text + "\r\n");
    // Ends the test before an empty vector is indexed below.
    ASSERT_EQ(result.lines.size(), 1u);
    const ReadLine& line = result.lines[0];
    EXPECT_GE(line.text.size(), 34u);
    EXPECT_EQ(line.separatorColumn, c.separatorColumn);
    EXPECT_EQ(line.fileName, c.fileName);
    EXPECT_EQ(line.extension, c.extension);
    EXPECT_EQ(line.description, c.description);
  }
}

}  // namespace
}  // namespace picdims
