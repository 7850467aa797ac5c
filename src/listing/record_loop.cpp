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
// A name holding one of these would lead out of the disk directory, or be cut
// short where the system reads it.
constexpr std::string_view kNameStoppers("/\0", 2);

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

std::string composePicturePath(const std::string& diskDir, const std::string& fileName) {
  if (diskDir.empty()) {
    return fileName;
  }
  if (diskDir.back() == kPathSeparator) {
    return diskDir + fileName;
  }
  return diskDir + kPathSeparator + fileName;
}

ListingRecord beginRecord(const ListingLine& entry, const RunOptions& options) {
  ListingRecord record;
  record.fileName = std::string(entry.fileName);
  record.extension = std::string(entry.extension);
  record.picturePath = composePicturePath(options.diskDirPath, record.fileName);
  record.reportName = record.fileName;
  record.reportName.resize(kReportNameWidth, ' ');
  record.lines.emplace_back(entry.text);
  record.descriptions.emplace_back(entry.description());
  return record;
}

// Gathers the continuation lines after the entry line. Returns false when the
// listing ended; otherwise the record's look-ahead line is set.
bool gatherContinuationLines(ListingReader& reader, ListingRecord& record) {
  ListingLine line;
  while (reader.nextLine(line)) {
    if (line.separatorColumn == 0) {
      record.lookAhead = line;  // its views stay valid until the reader is called again
      return true;
    }
    record.lines.emplace_back(line.text);
    record.descriptions.emplace_back(line.description());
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
      ListingRecord record = beginRecord(current, options);
      const ProbeResult probe = record.fileName.find_first_of(kNameStoppers) != std::string::npos
                                    ? ProbeResult{ProbeOutcome::notFound, {}}
                                    : probeImage(record.picturePath, *kind, &pictureNames);
      if (probe.outcome != ProbeOutcome::probed) {
        reporter.entryLine(record.reportName, skipMessage(probe.outcome));
      } else {
        const ResolutionTag tag = composeTag(probe.info, *kind, options);
        const bool more = gatherContinuationLines(reader, record);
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
