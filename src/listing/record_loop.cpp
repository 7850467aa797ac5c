#include "listing/record_loop.h"

#include <optional>
#include <utility>

#include "image/image_probe.h"
#include "image/resolution_tag.h"
#include "listing/listing_format.h"
#include "listing/picture_entry.h"
#include "platform/directory_names.h"

namespace picdims {

namespace {

ProbeResult probePicture(const std::string& fileName, PictureKind kind,
                         const platform::PictureFolder& folder, ProbeAhead* ahead) {
  if (leavesDiskDirectory(fileName)) {
    return {ProbeOutcome::notFound, {}};
  }
  // A picture probed ahead was probed as it would be here.
  if (ahead != nullptr) {
    if (std::optional<ProbeResult> probed = ahead->take(fileName, kind)) {
      return std::move(*probed);
    }
  }
  return probeImage(folder, fileName.c_str(), kind);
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
  platform::DirectoryNames listingFolders;  // when the run keeps none
  const std::shared_ptr<const platform::PictureFolder> folder =
      (pictureFolders != nullptr ? *pictureFolders : listingFolders).folder(settings.diskDirPath);
  const std::unique_ptr<ListingFormat> format = openListingFormat(listing, work, settings);
  std::optional<ProbeAhead> ahead;  // started at the first picture entry
  long long modificationCount = 0;
  while (const std::optional<FoundEntry> entry = format->nextEntry(pollAbortKey)) {
    if (probeAhead && !ahead) {
      // From the entry on: the bytes the reader holds begin at the start of
      // its line or of one before it.
      ahead.emplace(probeAhead->listingFd, listing.heldFrom(), settings, folder,
                    probeAhead->workers, probeAhead->batchSize, probeAhead->window);
    }
    const ProbeResult probe =
        probePicture(entry->fileName, entry->kind, *folder, ahead ? &*ahead : nullptr);
    if (probe.outcome != ProbeOutcome::probed) {
      report.entrySkipped(entry->reportName, probe.outcome);
      format->passEntry();
      continue;
    }
    const ResolutionTag tag = composeTag(probe.info, entry->kind, settings);
    format->gatherRecord(pollAbortKey);
    report.entryChanges(entry->reportName, format->removeOldTags(tag, pollAbortKey));
    report.entryChanges(entry->reportName, format->placeTag(tag));
    if (format->writeRecord()) {
      ++modificationCount;
      work.stopDeferring();  // the work file is needed from here on
    }
  }
  return modificationCount;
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
