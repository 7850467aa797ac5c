// What the listing layer reads of a run's settings: the picture kinds switched
// on, the tag's form and the folder the pictures lie in. The run's own
// settings hold these and more.
#pragma once

#include <string>

#include "image/picture_kinds.h"

namespace picdims {

struct ListingSettings : PictureSettings {
  std::string diskDirPath;  // the disk directory as spelt on disk
  // The listing format by its letter (see listing/listing_format.h).
  char listingFormat = 'C';
  bool operator==(const ListingSettings&) const = default;
};

}  // namespace picdims
