// Composes the resolution tag text, such as [640x480x256], from a probed
// picture and the run's surround, case and colour settings. JPEG and WebP
// tags never show colours.
#pragma once

#include <string>

#include "image/image_probe.h"
#include "image/picture_kinds.h"

namespace picdims {

using ResolutionTag = std::string;

ResolutionTag composeTag(const ImageInfo& info, PictureKind kind, const PictureSettings& settings);

}  // namespace picdims
