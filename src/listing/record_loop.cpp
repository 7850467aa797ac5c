#include "listing/record_loop.h"

#include <optional>
#include <utility>

#include "image/image_probe.h"
#include "image/resolution_tag.h"
#include "listing/listing_reader.h"
#include "listing/picture_entry.h"
#include "listing/tag_placement.h"
#include "listing/tag_scanner.h"
#include "platform/directory_names.h"

namespace picdims {

namespace {

// Keeps the strings of earlier records, so that the lines of the next one
// reuse their room instead of asking for new memory.
class SpareLines {
 public:
  void takeBack(std::vector<std::string>& lines) {
    for (std::string& line : lines) {
      if (spare_.size() < kMaxSpare && line.capacity() <= kMaxRoom) {
        spare_.push_back(std::move(line));
      }
    }
    lines.clear();
  }
  std::string give(std::string_view text) {
    if (spare_.empty()) {
      return std::string(text);
    }
    std::string line = std::move(spare_.back());
    spare_.pop_back();
    line.assign(text);
    return line;
  }

 private:
  // Enough for the records of a listing; a record of thousands of lines or a
  // line of megabytes leaves no more behind than this.
  static constexpr std::size_t kMaxSpare = 64;
  static constexpr std::size_t kMaxRoom = 512;
  std::vector<std::string> spare_;
};

void appendRecordLine(ListingRecord& record, const ListingLine& line, SpareLines& spare) {
  record.lines.push_back(spare.give(line.text));
  record.descriptions.push_back(spare.give(line.description()));
}

// Makes `record` the record of `entry`, reusing what the record before it held.
void beginRecord(ListingRecord& record, const ListingLine& entry, const ListingSettings& settings,
                 SpareLines& spare) {
  spare.takeBack(record.lines);
  spare.takeBack(record.descriptions);
  record.fileName.assign(entry.fileName);
  record.extension.assign(entry.extension);
  composePicturePath(settings.diskDirPath, record.fileName, record.picturePath);
  record.reportName.assign(record.fileName);
  record.reportName.resize(kReportNameWidth, ' ');
  record.lookAhead.reset();
  record.shortLines.clear();
  record.changed = false;
  appendRecordLine(record, entry, spare);
}

// Gathers the continuation lines after the entry line. Returns false when the
// listing ended; otherwise the record's look-ahead line is set. A record of
// very many lines keeps the key polled.
bool gatherContinuationLines(ListingReader& reader, ListingRecord& record, SpareLines& spare,
                             const AbortPoll& pollAbortKey) {
  constexpr std::size_t kLinesBetweenPolls = 4096;
  ListingLine line;
  while (reader.nextLine(line, record.shortLines, record.lineCount())) {
    if (line.separatorColumn == 0) {
      record.lookAhead = line;  // its views stay valid until the reader is called again
      return true;
    }
    appendRecordLine(record, line, spare);
    if (record.lineCount() % kLinesBetweenPolls == 0) {
      pollAbortKey();
    }
  }
  return false;
}

ProbeResult probePicture(const ListingRecord& record, PictureKind kind,
                         const platform::PictureFolder& folder, ProbeAhead* ahead) {
  if (leavesDiskDirectory(record.fileName)) {
    return {ProbeOutcome::notFound, {}};
  }
  // A picture probed ahead was probed as it would be here.
  if (ahead != nullptr) {
    if (std::optional<ProbeResult> probed = ahead->take(record.fileName, kind)) {
      return std::move(*probed);
    }
  }
  return probeImage(folder, record.fileName.c_str(), kind);
}

// Writes the record's lines, each followed by the short lines met after it;
// those met after the last line gathered follow the whole record, a line that
// placement added included.
void writeRecord(const ListingRecord& record, std::size_t gatheredCount,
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

// Copies the bytes from the listing's first code 26 to its end after the
// last line, a chunk at a time, as they stand in the listing.
void writeTailAfterEndOfText(const platform::LineReader& listing, platform::LineWriter& work) {
  const std::optional<std::uint64_t> mark = listing.endOfTextMark();
  if (!mark) {
    return;
  }
  constexpr std::size_t kChunkSize = 64 * 1024;
  std::string chunk(kChunkSize, '\0');
  for (std::uint64_t offset = *mark;;) {
    const std::size_t got = listing.readBack(chunk.data(), chunk.size(), offset);
    if (got == 0) {
      return;
    }
    work.writeText(std::string_view(chunk.data(), got));
    offset += got;
  }
}

// The lines of the listing up to its end of text; returns the number of
// records changed.
long long processLines(platform::LineReader& listing, platform::LineWriter& work,
                       const ListingSettings& settings, RecordReport& report,
                       const AbortPoll& pollAbortKey,
                       const std::optional<ProbeAheadPlan>& probeAhead,
                       platform::DirectoryNames* pictureFolders) {
  ListingReader reader(listing, work);
  platform::DirectoryNames listingFolders;  // when the run keeps none
  const std::shared_ptr<const platform::PictureFolder> folder =
      (pictureFolders != nullptr ? *pictureFolders : listingFolders).folder(settings.diskDirPath);
  ListingRecord record;  // one for all records, for the room it keeps
  SpareLines spare;
  std::optional<ProbeAhead> ahead;  // started at the first picture entry
  long long modificationCount = 0;
  ListingLine current;
  if (!reader.nextLine(current)) {
    return modificationCount;
  }
  for (;;) {
    pollAbortKey();
    const std::optional<PictureKind> kind = entryPictureKind(current, settings);
    if (kind) {
      if (probeAhead && !ahead) {
        // From the line at hand on: the bytes the reader holds begin at the
        // start of this line or of one before it.
        ahead.emplace(probeAhead->listingFd, listing.heldFrom(), settings, folder,
                      probeAhead->workers, probeAhead->batchSize, probeAhead->window);
      }
      beginRecord(record, current, settings, spare);
      const ProbeResult probe = probePicture(record, *kind, *folder, ahead ? &*ahead : nullptr);
      if (probe.outcome != ProbeOutcome::probed) {
        report.entrySkipped(record.reportName, probe.outcome);
      } else {
        const ResolutionTag tag = composeTag(probe.info, *kind, settings);
        const bool more = gatherContinuationLines(reader, record, spare, pollAbortKey);
        const std::size_t gatheredCount = record.lineCount();
        // A long line keeps the key polled while its tags are removed.
        report.entryChanges(record.reportName, removeOldTags(record, tag, &pollAbortKey));
        report.entryChanges(record.reportName, placeTag(record, tag));
        writeRecord(record, gatheredCount, work);
        if (record.changed) {
          ++modificationCount;
          work.stopDeferring();  // the work file is needed from here on
        }
        if (!more) {
          return modificationCount;
        }
        current = *record.lookAhead;
        continue;
      }
    }
    // Pass-through: the line goes out as the reader returned it.
    work.writeLine(current.text);
    if (!reader.nextLine(current)) {
      return modificationCount;
    }
  }
}

}  // namespace

long long runRecordLoop(platform::LineReader& listing, platform::LineWriter& work,
                        const ListingSettings& settings, RecordReport& report,
                        const AbortPoll& pollAbortKey,
                        const std::optional<ProbeAheadPlan>& probeAhead,
                        platform::DirectoryNames* pictureFolders) {
  const long long modificationCount =
      processLines(listing, work, settings, report, pollAbortKey, probeAhead, pictureFolders);
  writeTailAfterEndOfText(listing, work);
  return modificationCount;
}

}  // namespace picdims
