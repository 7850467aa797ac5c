// Composition of the resolution tag text from a probed picture.
#include "image/resolution_tag.h"

namespace picdims {

ResolutionTag composeTag(const ImageInfo& info, PictureKind kind, const PictureSettings& settings) {
  // Both marks stay empty for Surround::none, so the appends below need no case of their own.
  std::string_view openMark;
  std::string_view closeMark;
  switch (settings.surround) {
    case Surround::brackets:
      openMark = "[";
      closeMark = "]";
      break;
    case Surround::parentheses:
      openMark = "(";
      closeMark = ")";
      break;
    case Surround::none:
      break;
  }
  const char separator = settings.upperCaseX ? 'X' : 'x';

  ResolutionTag tag(openMark);
  tag += info.widthText;
  tag += separator;
  tag += info.heightText;
  // The setting and the kind must both allow colours: with brackets, a 640 by 480 JPEG gives
  // [640x480] even when includeColours is true.
  if (settings.includeColours && pictureKindRow(kind).tagsColours) {
    tag += separator;
    tag += info.colourText;
  }
  tag += closeMark;
  return tag;
}

}  // namespace picdims
