// Which record lines name a picture to probe, and where that picture lies.
// Shared by the record loop and by the probes made ahead of it, which must
// pick the same lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "image/image_probe.h"
#include "listing/listing_reader.h"

namespace picdims {

// The kind of picture `line` names as an entry, if any. A line that starts
// with its separator is a continuation and names none.
inline std::optional<PictureKind> entryPictureKind(const ListingLine& line,
                                                   const PictureSettings& settings) {
  return line.separatorColumn == 1 ? std::nullopt : enabledPictureKind(line.extension, settings);
}

// Whether a picture name would lead out of the disk directory, or be cut
// short where the system reads it; such a name is not found, without a look.
inline bool leavesDiskDirectory(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

// The path of picture `fileName` in the disk directory, into `path`.
inline void composePicturePath(const std::string& diskDir, std::string_view fileName,
                               std::string& path) {
  path.assign(diskDir);
  if (!diskDir.empty() && diskDir.back() != '/') {
    path += '/';
  }
  path += fileName;
}

}  // namespace picdims
