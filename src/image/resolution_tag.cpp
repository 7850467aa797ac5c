// Composition of the resolution tag text from a probed picture.
#include "image/resolution_tag.h"

namespace picdims {

ResolutionTag composeTag(const ImageInfo& info, PictureKind kind, const RunOptions& options) {
  std::string_view openMark;
  std::string_view closeMark;
  switch (options.surround) {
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
  const char separator = options.upperCaseX ? 'X' : 'x';

  ResolutionTag tag(openMark);
  tag += info.widthText;
  tag += separator;
  tag += info.heightText;
  if (options.includeColours && kind != PictureKind::jpeg) {
    tag += separator;
    tag += info.colourText;
  }
  tag += closeMark;
  return tag;
}

}  // namespace picdims
