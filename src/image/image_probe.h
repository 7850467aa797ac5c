// Reads width, height and colour count of GIF, JPEG, BMP, PNG and WebP pictures from the
// first bytes of their files. One open, one small read, one close per picture,
// and for a JPEG whose frame lies beyond its first block a read at each
// place its marker segments lead to; image data is never decoded. Failures
// are outcomes, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "image/picture_kinds.h"
#include "platform/directory_names.h"

namespace picdims {

struct ImageInfo {
  std::string widthText;
  std::string heightText;
  std::string colourText;
  bool operator==(const ImageInfo&) const = default;
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::notFound;
  ImageInfo info;  // valid only for `probed`
  bool operator==(const ProbeResult&) const = default;
};

// The colour-count texts: entry 0 is empty, entry i is the decimal of 2^i.
class ColourTable {
 public:
  static constexpr std::size_t kSize = 16;
  static const std::string& entry(std::size_t index);
};

// Bytes each probe reads from the start of the file.
inline constexpr std::size_t kGifHeaderSize = 11;
inline constexpr std::size_t kBmpHeaderSize = 29;
inline constexpr std::size_t kJpegBlockSize = 1024;
inline constexpr std::size_t kPngHeaderSize = 26;   // signature and the IHDR chunk's fields
inline constexpr std::size_t kWebpHeaderSize = 30;  // RIFF header and the first chunk's size

// Pure decoders over the bytes read from the start of a file (`header` may be
// shorter than the probe's read when the file is short).
ProbeResult decodeGifHeader(std::span<const unsigned char> header);
ProbeResult decodeBmpHeader(std::span<const unsigned char> header);
ProbeResult decodeJpegBlock(std::span<const unsigned char> block);
// Size from the IHDR chunk; colours from its bit depth and colour type.
ProbeResult decodePngHeader(std::span<const unsigned char> header);
// Size from the first chunk: a lossy ("VP8 "), lossless ("VP8L") or extended
// ("VP8X") picture; no colours.
ProbeResult decodeWebpHeader(std::span<const unsigned char> header);

// Reads up to `size` bytes of the picture from `offset` into `buffer`: the
// number read, fewer only at the end of the file, or nothing when the read
// fails.
using ReadPictureAt = std::function<std::optional<std::size_t>(
    std::uint64_t offset, unsigned char* buffer, std::size_t size)>;

// A JPEG from `block`, the first kJpegBlockSize bytes of its file (fewer when
// the file is shorter). A file that starts FF D8 FF is walked marker segment
// by segment to its first frame header, reading through `readAt` only the
// places beyond the block that the walk jumps to. A file that does not, or
// whose walk meets a scan or end marker, or a byte that is no marker where a
// marker must stand, before any frame, is decided by decodeJpegBlock.
ProbeResult decodeJpeg(std::span<const unsigned char> block, const ReadPictureAt& readAt);

// Opens `picturePath` read-only, reads the header of `kind`, closes the file.
// With `names`, the picture is opened within its folder as the next overload
// does, and the folder's names are those kept in `names`.
ProbeResult probeImage(const std::string& picturePath, PictureKind kind,
                       platform::DirectoryNames* names = nullptr);

// Probes the picture `fileName` (a name without a folder part) of `folder`:
// the file spelt so when there is one, else the one file of the folder whose
// name matches without case. Once the folder's names have been read, they
// tell at once which file to open, so that a listing in capitals over a
// folder in lower case costs one open a picture.
ProbeResult probeImage(const platform::PictureFolder& folder, const char* fileName,
                       PictureKind kind);

}  // namespace picdims
