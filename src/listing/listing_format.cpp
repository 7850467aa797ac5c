/*
 * Turns a format letter into an opened listing through one constant table, which both the lookup
 * and the opening go by.
 */
#include "listing/listing_format.h"

#include <array>

#include "listing/descript_ion_format.h"
#include "listing/files_bbs_format.h"
#include "listing/fixed_column_format.h"

namespace picdims {

namespace {

// Every format; the first is the default.
constexpr std::array kFormats{
    ListingFormatRow{'C', false, openFixedColumnFormat},
    ListingFormatRow{'B', false, openFilesBbsFormat},
    ListingFormatRow{'D', true, openDescriptIonFormat},
};

}  // namespace

const ListingFormatRow* findListingFormat(char letter) {
  for (const ListingFormatRow& row : kFormats) {
    if (row.letter == letter) {
      // Points into the static table, so it stays valid for the whole run and is not the caller's
      // to free.
      return &row;
    }
  }
  return nullptr;
}

std::unique_ptr<ListingFormat> openListingFormat(platform::LineReader& listing,
                                                 platform::LineWriter& work,
                                                 const ListingSettings& settings) {
  const ListingFormatRow* row = findListingFormat(settings.listingFormat);
  // A letter without a row, such as 'c', since case counts, opens as 'C' instead of failing.
  return (row != nullptr ? *row : kFormats.front()).open(listing, work, settings);
}

}  // namespace picdims
