// The formats a listing can be kept in. A format reads one listing: it cuts
// the lines into records and the lines of a record into prefix and
// description, removes a record's old tags, places the new tag and writes the
// record; every line outside a picture entry's record goes to the work file
// as it is met. The record loop does the rest, the same for every format.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_probe.h"
#include "listing/abort_poll.h"
#include "listing/tag_scanner.h"
#include "platform/line_file.h"
#include "listing/listing_settings.h"

namespace picdims {

// The picture entry a format has met: its file name as the disk directory
// holds it, its name as reports show it, and the kind of picture it names.
// The texts stay valid until the format is called again.
struct FoundEntry {
  const std::string& fileName;
  std::string_view reportName;
  PictureKind kind;
};

// One listing read in one format. The calls come in this order: nextEntry();
// then either passEntry(), or gatherRecord(), removeOldTags(), placeTag() and
// writeRecord(); then nextEntry() again.
class ListingFormat {
 public:
  virtual ~ListingFormat() = default;

  // Writes the lines before the next picture entry of an enabled kind to the
  // work file, calling `poll` before each line it looks at, the entry's
  // included; the entry, or nothing once the text has ended.
  virtual std::optional<FoundEntry> nextEntry(const AbortPoll& poll) = 0;
  // Writes the entry met as it stands; what follows it is read as other lines.
  virtual void passEntry() = 0;
  // Reads the rest of the entry's record.
  virtual void gatherRecord(const AbortPoll& poll) = 0;
  // Removes the old tags from the record; the changes in order.
  virtual std::vector<TagChange> removeOldTags(std::string_view tagText,
                                               const AbortPoll& poll) = 0;
  // Places the new tag in the record; the changes in order.
  virtual std::vector<TagChange> placeTag(std::string_view tagText) = 0;
  // Writes the record; returns whether its bytes differ from the listing's.
  virtual bool writeRecord() = 0;
};

// A format as options name it: the first letter of its value.
struct ListingFormatRow {
  char letter;
  // The pictures lie beside the listing when no disk directory is given.
  bool picturesBesideListing;
  std::unique_ptr<ListingFormat> (*open)(platform::LineReader& listing, platform::LineWriter& work,
                                         const ListingSettings& settings);
};

// The format of `letter`, or nothing when no format has that letter.
const ListingFormatRow* findListingFormat(char letter);

// Opens the listing in the format the settings choose.
std::unique_ptr<ListingFormat> openListingFormat(platform::LineReader& listing,
                                                 platform::LineWriter& work,
                                                 const ListingSettings& settings);

}  // namespace picdims
