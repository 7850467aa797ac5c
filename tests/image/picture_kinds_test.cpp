/*
 * Checks how a file name ending is turned into a picture kind. Each row of one table starts from
 * fresh default settings, changes them if it brings an adjust function, and compares the kind
 * found with the expected one, where nullopt means that the ending is not taken.
 */
#include "image/picture_kinds.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace picdims {
namespace {

TEST(PictureKinds, EndingsNameTheirKindInAnyCaseWhenSwitchedOn) {
  struct Case {
    std::string ending;
    std::function<void(PictureSettings&)> adjust;
    std::optional<PictureKind> kind;
  };
  const Case cases[] = {
      {"GIF", {}, PictureKind::gif},
      {"gif", {}, PictureKind::gif},
      {"Gif", {}, PictureKind::gif},
      {"JPG", {}, PictureKind::jpeg},
      {"jpeg", {}, PictureKind::jpeg},
      {"JPE", {}, PictureKind::jpeg},
      {"bMp", {}, PictureKind::bmp},
      {"", {}, std::nullopt},
      {"GI", {}, std::nullopt},
      {"GIFF", {}, std::nullopt},
      {"JPEGS", {}, std::nullopt},
      {"GIF ", {}, std::nullopt},
      {"B.GIF", {}, std::nullopt},
      {"gif", [](PictureSettings& s) { s.doGif = false; }, std::nullopt},
      {"Jpe", [](PictureSettings& s) { s.doJpg = false; }, std::nullopt},
      {"JPG", [](PictureSettings& s) { s.doGif = s.doBmp = false; }, PictureKind::jpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    PictureSettings settings;
    // Rows written with {} hold an empty std::function, which throws when called, so those rows
    // keep the defaults.
    if (c.adjust) {
      c.adjust(settings);
    }
    EXPECT_EQ(enabledPictureKind(c.ending, settings), c.kind);
  }
}

}  // namespace
}  // namespace picdims
