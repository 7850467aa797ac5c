/*
 * Checks the exact text of the tag built from a picture's width, height and colour count. A helper
 * makes settings that differ from the defaults, and one table pairs settings, image data and a
 * picture kind with the finished tag. The numbers are held as text, so an empty colour count is a
 * case of its own.
 */
#include "image/resolution_tag.h"

#include <gtest/gtest.h>

namespace picdims {
namespace {

// Options not named here keep their defaults, so a row shows the effect of these three alone.
PictureSettings settings(Surround surround, bool upperCaseX, bool includeColours) {
  PictureSettings options;
  options.surround = surround;
  options.upperCaseX = upperCaseX;
  options.includeColours = includeColours;
  return options;
}

TEST(ComposeTag, BuildsEveryFormFromTheSettings) {
  const ImageInfo gif{"640", "480", "256"};
  const ImageInfo jpeg{"1024", "768", ""};
  const ImageInfo bmp{"800", "600", "16"};
  const ImageInfo bmpWithoutColours{"320", "200", ""};
  const PictureSettings defaults;
  struct Case {
    const char* name;
    ImageInfo info;
    PictureKind kind;
    PictureSettings options;
    ResolutionTag expected;
  };
  // Whether the colour part appears depends on the kind and the option, not on the text. JPEG and
  // WebP leave out a given 256, while a BMP or PNG with an empty colour text still gets the second
  // x, as in [320x200x].
  const Case cases[] = {
      {"defaults", gif, PictureKind::gif, defaults, "[640x480x256]"},
      {"parentheses", gif, PictureKind::gif, settings(Surround::parentheses, false, true),
       "(640x480x256)"},
      {"no surround", gif, PictureKind::gif, settings(Surround::none, false, true), "640x480x256"},
      {"upper-case x", gif, PictureKind::gif, settings(Surround::brackets, true, true),
       "[640X480X256]"},
      {"no colours", gif, PictureKind::gif, settings(Surround::brackets, false, false),
       "[640x480]"},
      {"JPEG", jpeg, PictureKind::jpeg, defaults, "[1024x768]"},
      {"BMP in parentheses, upper-case x", bmp, PictureKind::bmp,
       settings(Surround::parentheses, true, true), "(800X600X16)"},
      {"BMP without colours", bmp, PictureKind::bmp, settings(Surround::none, true, false),
       "800X600"},
      {"JPEG never shows colours", ImageInfo{"1", "2", "256"}, PictureKind::jpeg,
       settings(Surround::parentheses, true, true), "(1X2)"},
      {"empty colour text", bmpWithoutColours, PictureKind::bmp, defaults, "[320x200x]"},
      {"PNG shows colours", ImageInfo{"300", "17", "65536"}, PictureKind::png, defaults,
       "[300x17x65536]"},
      {"PNG of more than 32 bits", ImageInfo{"3", "2", ""}, PictureKind::png, defaults, "[3x2x]"},
      {"WebP never shows colours", ImageInfo{"301", "203", "256"}, PictureKind::webp,
       settings(Surround::brackets, true, true), "[301X203]"},
      {"longest", ImageInfo{"4294967295", "2147483648", "4294967296"}, PictureKind::bmp, defaults,
       "[4294967295x2147483648x4294967296]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(composeTag(c.info, c.kind, c.options), c.expected);
  }
}

}  // namespace
}  // namespace picdims
