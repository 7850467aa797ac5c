// Which record lines name a picture to probe, and where that picture lies.
// Shared by the record loop and by the probes made ahead of it, which must
// pick the same lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "image/image_probe.h"
#include "listing/listing_reader.h"
#include "run/run_options.h"

namespace picdims {

// The picture kind an entry's extension names when that kind is enabled.
inline std::optional<PictureKind> enabledPictureKind(std::string_view extension,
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

// The kind of picture `line` names as an entry, if any. A line that starts
// with its separator is a continuation and names none.
inline std::optional<PictureKind> entryPictureKind(const ListingLine& line,
                                                   const RunOptions& options) {
  return line.separatorColumn == 1 ? std::nullopt : enabledPictureKind(line.extension, options);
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
