// The picture kinds the program reads, in one table: each kind's name in
// messages, the option letter that switches it off, the file-name endings it
// goes by and the outcome of a file that is not of it. Also the settings the
// listing and tag layers read: the kinds switched on and the tag's form.
// Pure data and lookups: no files.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace picdims {

enum class PictureKind { gif, jpeg, bmp, png, webp };

enum class ProbeOutcome { probed, notFound, unreadable, notGif, notJpeg, notBmp, notPng, notWebp };

enum class Surround { none, brackets, parentheses };

// What the layers below the run read of its settings.
struct PictureSettings {
  bool includeColours = true;
  bool doGif = true;
  bool doJpg = true;
  bool doBmp = true;
  bool doPng = true;
  bool doWebp = true;
  Surround surround = Surround::brackets;
  bool upperCaseX = false;
  bool operator==(const PictureSettings&) const = default;
};

struct PictureKindRow {
  PictureKind kind;
  std::string_view name;  // as messages name it: "Not a GIF Image!"
  char optionLetter;      // "/G:N" switches the kind off
  bool PictureSettings::*enabled;
  ProbeOutcome notOfKind;                   // the outcome of a file that is no picture of this kind
  bool tagsColours;                         // whether its tag can show the number of colours
  std::array<std::string_view, 3> endings;  // in capitals; unused places are empty
};

// Every kind, in the order of PictureKind.
std::span<const PictureKindRow> pictureKinds();

const PictureKindRow& pictureKindRow(PictureKind kind);

// The kind whose file-name ending `extension` is, in any case, when that kind
// is switched on.
std::optional<PictureKind> enabledPictureKind(std::string_view extension,
                                              const PictureSettings& settings);

// Whether any kind is switched on.
bool anyPictureKindEnabled(const PictureSettings& settings);

}  // namespace picdims
