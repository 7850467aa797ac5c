/*
 * Answers questions about picture kinds from one constant table, so that the lookup by ending and
 * the check of the switches go through the same rows. Each row points to its own switch in
 * PictureSettings, which is read from the caller's settings at every call; nothing is kept between
 * calls.
 */
#include "image/picture_kinds.h"

#include <algorithm>

namespace picdims {

namespace {

// clang-format off
constexpr std::array<PictureKindRow, 5> kKinds = {{
    {PictureKind::gif,  "GIF",  'G', &PictureSettings::doGif,  ProbeOutcome::notGif,  true,
     {"GIF"}},
    {PictureKind::jpeg, "JPEG", 'J', &PictureSettings::doJpg,  ProbeOutcome::notJpeg, false,
     {"JPG", "JPEG", "JPE"}},
    {PictureKind::bmp,  "BMP",  'B', &PictureSettings::doBmp,  ProbeOutcome::notBmp,  true,
     {"BMP"}},
    {PictureKind::png,  "PNG",  'P', &PictureSettings::doPng,  ProbeOutcome::notPng,  true,
     {"PNG"}},
    {PictureKind::webp, "WebP", 'W', &PictureSettings::doWebp, ProbeOutcome::notWebp, false,
     {"WEBP"}},
}};
// clang-format on

// Whether `text` is `ending` (in capitals) without regard to case.
bool isEnding(std::string_view text, std::string_view ending) {
  // Unused places in a row are empty, so an empty extension would otherwise match the GIF row.
  if (ending.empty() || text.size() != ending.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a to z are folded, whatever the locale: "jPg" matches "JPG".
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != ending[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::span<const PictureKindRow> pictureKinds() { return kKinds; }

const PictureKindRow& pictureKindRow(PictureKind kind) {
  // The kind is the index, unchecked, so a new row must stand at its enumerator's position.
  return kKinds[static_cast<std::size_t>(kind)];
}

std::optional<PictureKind> enabledPictureKind(std::string_view extension,
                                              const PictureSettings& settings) {
  for (const PictureKindRow& row : kKinds) {
    const bool named = std::any_of(row.endings.begin(), row.endings.end(),
                                   [&](std::string_view e) { return isEnding(extension, e); });
    if (named) {
      // No two rows share an ending, so a switched-off kind ends the search: "jpe" with doJpg
      // false gives nothing.
      return settings.*row.enabled ? std::optional(row.kind) : std::nullopt;
    }
  }
  return std::nullopt;
}

bool anyPictureKindEnabled(const PictureSettings& settings) {
  return std::any_of(kKinds.begin(), kKinds.end(),
                     [&](const PictureKindRow& row) { return settings.*row.enabled; });
}

}  // namespace picdims
