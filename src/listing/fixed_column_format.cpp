#include "listing/fixed_column_format.h"

#include <utility>

#include "listing/listing_reader.h"
#include "listing/picture_entry.h"
#include "listing/tag_placement.h"
#include "listing/tag_scanner.h"

namespace picdims {

namespace {

// Makes `record` the record of `entry`, reusing what the record before it
// held. The entry's line is taken only once the record is gathered: a
// naming pass that only passes entries never copies it.
void beginRecord(ListingRecord& record, const ListingLine& entry, const ListingSettings& settings) {
  record.lines.clear();
  record.fileName.assign(entry.fileName);
  record.extension.assign(entry.extension);
  composePicturePath(settings.diskDirPath, record.fileName, record.picturePath);
  record.reportName.assign(record.fileName);
  record.reportName.resize(kReportNameWidth, ' ');
  record.lookAhead.reset();
  record.shortLines.clear();
  record.changed = false;
  record.newTagLine.reset();
}

// Adds `text`, of the line the reader handed out last, to the record. A line
// of megabytes is not copied: the record takes over the reader's bytes.
void addRecordLine(ListingRecord& record, ListingReader& reader, std::string_view text) {
  if (platform::LineReader::Buffer bytes = reader.takeBytesOf(text)) {
    record.lines.adopt(std::move(bytes), text);
    return;
  }
  record.lines.push_back(text);
}

// Gathers the continuation lines after the entry line. Returns false when the
// listing ended; otherwise the record's look-ahead line is set. A record of
// very many lines keeps the key polled.
bool gatherContinuationLines(ListingReader& reader, ListingRecord& record,
                             const AbortPoll& pollAbortKey) {
  constexpr std::size_t kLinesBetweenPolls = 4096;
  ListingLine line;
  while (reader.nextLine(line, record.shortLines, record.lineCount())) {
    if (line.separatorColumn == 0) {
      record.lookAhead = line;  // its views stay valid until the reader is called again
      return true;
    }
    addRecordLine(record, reader, line.text);
    if (record.lineCount() % kLinesBetweenPolls == 0) {
      pollAbortKey();
    }
  }
  return false;
}

// Writes the record's lines, each followed by the short lines met after it;
// those met after the last line gathered follow the whole record, a line that
// placement added included.
void writeRecordLines(const ListingRecord& record, std::size_t gatheredCount,
                      platform::LineWriter& work) {
  const auto writeLine = [&work](std::string_view line) { work.writeLine(line); };
  std::size_t nextShortLine = 0;
  for (std::size_t index = 0; index < record.lineCount(); ++index) {
    const std::string_view trimmed = trimTrailingBlanks(record.lines[index]);
    // A line left with nothing but its separator is not written.
    if (trimmed.size() > kPrefixWidth || !isBarsAndBlanksOnly(trimmed)) {
      work.writeLine(trimmed);
    }
    if (index + 1 < gatheredCount) {
      record.shortLines.writeHeldAfter(index + 1, nextShortLine, writeLine);
    }
  }
  record.shortLines.writeHeldAfter(gatheredCount, nextShortLine, writeLine);
}

// Lines end as the listing's first line does: in LF when that is a lone LF,
// and in CR LF otherwise. A first line whose text ends in a CR could not be
// written back with a lone LF (the CR would join its line end), so its
// listing keeps CR LF.
platform::LineEnd lineEndOf(const platform::LineReader::FirstLine& first) {
  const bool lf = first.lineEnd == "\n" && !trimTrailingBlanks(first.text).ends_with('\r');
  return lf ? platform::LineEnd::lf : platform::LineEnd::crLf;
}

class FixedColumnFormat final : public ListingFormat {
 public:
  FixedColumnFormat(platform::LineReader& listing, platform::LineWriter& work,
                    const ListingSettings& settings)
      : work_(work), settings_(settings), reader_(listing, work) {
    work.setLineEnd(lineEndOf(listing.peekFirstLine()));
    haveCurrent_ = reader_.nextLine(current_);
  }

  std::optional<FoundEntry> nextEntry(const AbortPoll& poll) override {
    if (!haveCurrent_) {
      return std::nullopt;
    }
    // Most lines pass through here: what they need is held in locals.
    platform::LineWriter& work = work_;
    const ListingSettings& settings = settings_;
    ListingReader& reader = reader_;
    ListingLine line = current_;
    for (;;) {
      poll();
      if (const std::optional<PictureKind> kind = entryPictureKind(line, settings)) {
        current_ = line;
        beginRecord(record_, line, settings);
        return FoundEntry{record_.fileName, record_.reportName, *kind};
      }
      // Pass-through: the line goes out as the reader returned it.
      work.writeLine(line.text);
      if (!reader.nextLine(line)) {
        haveCurrent_ = false;
        return std::nullopt;
      }
    }
  }

  void passEntry() override {
    work_.writeLine(current_.text);
    haveCurrent_ = reader_.nextLine(current_);
  }

  void gatherRecord(const AbortPoll& poll) override {
    addRecordLine(record_, reader_, current_.text);
    more_ = gatherContinuationLines(reader_, record_, poll);
    gatheredCount_ = record_.lineCount();
  }

  std::vector<TagChange> removeOldTags(std::string_view tagText, const AbortPoll& poll) override {
    // A long line keeps the key polled while its tags are removed.
    return picdims::removeOldTags(record_, tagText, &poll);
  }

  std::vector<TagChange> placeTag(std::string_view tagText) override {
    return picdims::placeTag(record_, tagText);
  }

  bool writeRecord() override {
    // A changed record goes straight to the work file: kept back, each of
    // its lines would be compared with the listing.
    if (record_.changed) {
      work_.stopDeferring();
    }
    writeRecordLines(record_, gatheredCount_, work_);
    haveCurrent_ = more_;
    if (more_) {
      current_ = *record_.lookAhead;
    }
    return record_.changed;
  }

 private:
  platform::LineWriter& work_;
  const ListingSettings& settings_;
  ListingReader reader_;
  ListingLine current_;  // the line at hand, while haveCurrent_
  bool haveCurrent_ = false;
  ListingRecord record_;  // one for all records, for the room it keeps
  std::size_t gatheredCount_ = 0;
  bool more_ = false;
};

}  // namespace

std::unique_ptr<ListingFormat> openFixedColumnFormat(platform::LineReader& listing,
                                                     platform::LineWriter& work,
                                                     const ListingSettings& settings) {
  return std::make_unique<FixedColumnFormat>(listing, work, settings);
}

}  // namespace picdims
