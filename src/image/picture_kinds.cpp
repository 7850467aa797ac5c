#include "image/picture_kinds.h"

#include <algorithm>

namespace picdims {

namespace {

constexpr std::array<PictureKindRow, 3> kKinds = {{
    {PictureKind::gif, "GIF", 'G', &PictureSettings::doGif, ProbeOutcome::notGif, {"GIF"}},
    {PictureKind::jpeg, "JPEG", 'J', &PictureSettings::doJpg, ProbeOutcome::notJpeg, {"JPG"}},
    {PictureKind::bmp, "BMP", 'B', &PictureSettings::doBmp, ProbeOutcome::notBmp, {"BMP"}},
}};

}  // namespace

std::span<const PictureKindRow> pictureKinds() { return kKinds; }

const PictureKindRow& pictureKindRow(PictureKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

std::optional<PictureKind> enabledPictureKind(std::string_view extension,
                                              const PictureSettings& settings) {
  for (const PictureKindRow& row : kKinds) {
    const bool named = std::any_of(row.endings.begin(), row.endings.end(), [&](std::string_view e) {
      return !e.empty() && e == extension;
    });
    if (named) {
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
