#include "listing/record_loop.h"

#include <optional>

#include "image/image_probe.h"
#include "image/resolution_tag.h"
#include "listing/listing_reader.h"
#include "listing/tag_placement.h"
#include "listing/tag_scanner.h"
#include "platform/directory_names.h"

namespace picdims {

namespace {

constexpr char kPathSeparator = '/';
// Whether a picture name would lead out of the disk directory, or be cut
// short where the system reads it.
bool leavesDiskDirectory(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

// The picture kind an entry's extension names when that kind is enabled.
std::optional<PictureKind> enabledPictureKind(std::string_view extension,
                                              const RunOptions& options) {
  if (extension.size() != 3) {
    return std::nullopt;
  }
  if (extension == "GIF" && options.doGif) {
    return PictureKind::gif;
  }
  if (extension == "JPG" && options.doJpg) {
    return PictureKind::jpeg;
  }
  if (extension == "BMP" && options.doBmp) {
    return PictureKind::bmp;
  }
  return std::nullopt;
}

const char* skipMessage(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::notFound:
      return "Skipped - Image Not Found!";
    case ProbeOutcome::unreadable:
      return "Skipped - Bad/Unreadable Image";
    case ProbeOutcome::notGif:
      return "Skipped - Not a GIF Image!";
    case ProbeOutcome::notJpeg:
      return "Skipped - Not a JPEG Image!";
    case ProbeOutcome::notBmp:
      return "Skipped - Not a BMP Image!";
    case ProbeOutcome::probed:
      break;
  }
  return "";
}

void composePicturePath(const std::string& diskDir, const std::string& fileName,
                        std::string& path) {
  path.assign(diskDir);
  if (!diskDir.empty() && diskDir.back() != kPathSeparator) {
    path += kPathSeparator;
  }
  path += fileName;
}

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
void beginRecord(ListingRecord& record, const ListingLine& entry, const RunOptions& options,
                 SpareLines& spare) {
  spare.takeBack(record.lines);
  spare.takeBack(record.descriptions);
  record.fileName.assign(entry.fileName);
  record.extension.assign(entry.extension);
  composePicturePath(options.diskDirPath, record.fileName, record.picturePath);
  record.reportName.assign(record.fileName);
  record.reportName.resize(kReportNameWidth, ' ');
  record.lookAhead.reset();
  record.changed = false;
  appendRecordLine(record, entry, spare);
}

// Gathers the continuation lines after the entry line. Returns false when the
// listing ended; otherwise the record's look-ahead line is set.
bool gatherContinuationLines(ListingReader& reader, ListingRecord& record, SpareLines& spare) {
  ListingLine line;
  while (reader.nextLine(line)) {
    if (line.separatorColumn == 0) {
      record.lookAhead = line;  // its views stay valid until the reader is called again
      return true;
    }
    appendRecordLine(record, line, spare);
  }
  return false;
}

void writeRecord(const ListingRecord& record, platform::LineWriter& work) {
  for (const std::string& line : record.lines) {
    const std::string_view trimmed = trimTrailingBlanks(line);
    // A line left with nothing after its separator is not written.
    if (trimmed.size() <= kPrefixWidth && trimmed.find(kSeparator) != std::string_view::npos) {
      continue;
    }
    work.writeLine(trimmed);
  }
}

}  // namespace

void runRecordLoop(platform::LineReader& listing, platform::LineWriter& work,
                   const RunOptions& options, Reporter& reporter, long long& modificationCount,
                   const AbortPoll& pollAbortKey) {
  ListingReader reader(listing, work);
  platform::DirectoryNames pictureNames;  // read once per listing, on first need
  ListingRecord record;                   // one for all records, for the room it keeps
  SpareLines spare;
  ListingLine current;
  if (!reader.nextLine(current)) {
    return;
  }
  for (;;) {
    pollAbortKey();
    const std::optional<PictureKind> kind = current.separatorColumn == 1
                                                ? std::nullopt
                                                : enabledPictureKind(current.extension, options);
    if (kind) {
      beginRecord(record, current, options, spare);
      const ProbeResult probe = leavesDiskDirectory(record.fileName)
                                    ? ProbeResult{ProbeOutcome::notFound, {}}
                                    : probeImage(record.picturePath, *kind, &pictureNames);
      if (probe.outcome != ProbeOutcome::probed) {
        reporter.entryLine(record.reportName, skipMessage(probe.outcome));
      } else {
        const ResolutionTag tag = composeTag(probe.info, *kind, options);
        const bool more = gatherContinuationLines(reader, record, spare);
        for (const std::string& report : removeOldTags(record, tag)) {
          reporter.entryLine(record.reportName, report);
        }
        for (const std::string& report : placeTag(record, tag)) {
          reporter.entryLine(record.reportName, report);
        }
        writeRecord(record, work);
        if (record.changed) {
          ++modificationCount;
        }
        if (!more) {
          return;
        }
        current = *record.lookAhead;
        continue;
      }
    }
    // Pass-through: the line goes out as the reader returned it.
    work.writeLine(current.text);
    if (!reader.nextLine(current)) {
      return;
    }
  }
}

}  // namespace picdims
