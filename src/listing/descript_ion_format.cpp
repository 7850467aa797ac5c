#include "listing/descript_ion_format.h"

#include <string>
#include <vector>

#include "listing/free_text_lines.h"

namespace picdims {

namespace {

constexpr char kDataMark = '\x04';
// An unquoted name ends at a blank or where the data begins.
constexpr std::string_view kNameEnds = " \x04";

class DescriptIonFormat final : public ListingFormat {
 public:
  DescriptIonFormat(platform::LineReader& listing, platform::LineWriter& work,
                    const ListingSettings& settings)
      : lines_(listing), work_(work), settings_(settings) {
    haveLine_ = lines_.next();
  }

  std::optional<FoundEntry> nextEntry(const AbortPoll& poll) override {
    while (haveLine_) {
      poll();
      if (const std::optional<DescriptIonLine> parts = splitDescriptIonLine(lines_.line())) {
        if (const std::optional<PictureKind> kind = namedPictureKind(parts->name, settings_)) {
          beginRecord(*parts);
          return FoundEntry{fileName_, reportName_, *kind};
        }
      }
      passEntry();
    }
    return std::nullopt;
  }

  void passEntry() override {
    work_.writeText(lines_.whole());
    haveLine_ = lines_.next();
  }

  // A record is its entry line alone.
  void gatherRecord(const AbortPoll&) override {}

  std::vector<TagChange> removeOldTags(std::string_view tagText, const AbortPoll&) override {
    removals_.clear();
    // The tag always follows the description, so a bare tag before an old
    // one stays: it never ends the line.
    removeTagWords(line_, tagText, 1, removals_, false);
    // Reported with the placement, once it is known whether the line changed.
    return {};
  }

  std::vector<TagChange> placeTag(std::string_view tagText) override {
    std::vector<TagChange> changes = std::move(removals_);
    removals_.clear();
    // The tag follows the description's text after one blank, before the data.
    appendTag(line_, tagText);
    changes.push_back({TagChangeKind::appended, 1, std::string(tagText)});
    rebuilt_.assign(line_.text);
    rebuilt_ += data_;
    rebuilt_ += line_.end;
    changed_ = rebuilt_ != original_;
    if (!changed_) {
      changes.clear();
    }
    return changes;
  }

  bool writeRecord() override {
    writeRecordBytes(work_, changed_, rebuilt_, original_);
    haveLine_ = lines_.next();
    return changed_;
  }

 private:
  void beginRecord(const DescriptIonLine& parts) {
    const std::string_view line = lines_.line();
    fileName_.assign(parts.name);
    assignReportName(reportName_, parts.name);
    line_.text.assign(line.substr(0, parts.dataBegin));
    line_.prefixSize = parts.prefixSize;
    line_.end = keptLineEnd(lines_.end());
    data_.assign(line.substr(parts.dataBegin));
    original_.assign(lines_.whole());
    changed_ = false;
  }

  KeptLineReader lines_;
  platform::LineWriter& work_;
  const ListingSettings& settings_;
  bool haveLine_ = false;
  std::string fileName_;
  std::string reportName_;
  KeptLine line_;        // up to the data
  std::string data_;     // from the first code 04 on
  std::string original_;
  std::string rebuilt_;
  std::vector<TagChange> removals_;
  bool changed_ = false;
};

}  // namespace

std::optional<DescriptIonLine> splitDescriptIonLine(std::string_view line) {
  DescriptIonLine parts;
  std::size_t nameEnd = 0;
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    parts.name = line.substr(1, close - 1);
    nameEnd = close + 1;
  } else {
    nameEnd = std::min(line.find_first_of(kNameEnds), line.size());
    parts.name = line.substr(0, nameEnd);
  }
  if (parts.name.empty()) {
    return std::nullopt;
  }
  parts.dataBegin = std::min(line.find(kDataMark), line.size());
  if (parts.dataBegin < nameEnd) {
    return std::nullopt;  // the data begins within a quoted name
  }
  parts.prefixSize =
      nameEnd < parts.dataBegin && line[nameEnd] == ' ' ? nameEnd + 1 : nameEnd;
  return parts;
}

std::unique_ptr<ListingFormat> openDescriptIonFormat(platform::LineReader& listing,
                                                     platform::LineWriter& work,
                                                     const ListingSettings& settings) {
  return std::make_unique<DescriptIonFormat>(listing, work, settings);
}

}  // namespace picdims
