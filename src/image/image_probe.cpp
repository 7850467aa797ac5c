// Header probes for GIF, BMP, JPEG, PNG and WebP pictures: pure decoders over the first
// bytes of a file, and the choice of the file to read, which platform/ opens
// and reads.
#include "image/image_probe.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace picdims {
namespace {

// The colour-count texts, built once on first use.
const std::array<std::string, ColourTable::kSize>& colourTexts() {
  static const std::array<std::string, ColourTable::kSize> texts = [] {
    std::array<std::string, ColourTable::kSize> built;
    for (std::size_t i = 1; i < ColourTable::kSize; ++i) {
      built[i] = std::to_string(std::uint32_t{1} << i);
    }
    return built;
  }();
  return texts;
}

ProbeResult probedResult(std::uint64_t width, std::uint64_t height, std::string colourText) {
  return {ProbeOutcome::probed,
          ImageInfo{std::to_string(width), std::to_string(height), std::move(colourText)}};
}

ProbeResult failedResult(ProbeOutcome outcome) { return {outcome, ImageInfo{}}; }

std::uint32_t littleEndian16(std::span<const unsigned char> bytes, std::size_t offset) {
  return bytes[offset] | (std::uint32_t{bytes[offset + 1]} << 8);
}

std::uint32_t littleEndian32(std::span<const unsigned char> bytes, std::size_t offset) {
  return littleEndian16(bytes, offset) | (littleEndian16(bytes, offset + 2) << 16);
}

std::uint32_t bigEndian16(std::span<const unsigned char> bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 8) | bytes[offset + 1];
}

std::uint32_t bigEndian32(std::span<const unsigned char> bytes, std::size_t offset) {
  return (bigEndian16(bytes, offset) << 16) | bigEndian16(bytes, offset + 2);
}

std::uint32_t littleEndian24(std::span<const unsigned char> bytes, std::size_t offset) {
  return littleEndian16(bytes, offset) | (std::uint32_t{bytes[offset + 2]} << 16);
}

bool holdsText(std::span<const unsigned char> bytes, std::size_t offset, std::string_view text) {
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char t, unsigned char b) { return static_cast<unsigned char>(t) == b; });
}

// The colour text of a BMP: the table for 1 to 15 bits per pixel, 2 to the
// power of the bit count for 16 to 32 bits, empty for 0 and above 32.
std::string bmpColourText(unsigned bitsPerPixel) {
  if (bitsPerPixel < ColourTable::kSize) {
    return ColourTable::entry(bitsPerPixel);
  }
  if (bitsPerPixel <= 32) {
    return std::to_string(std::uint64_t{1} << bitsPerPixel);
  }
  return {};
}

constexpr std::array<unsigned char, 4> kJfif = {'J', 'F', 'I', 'F'};
constexpr std::array<unsigned char, 5> kFramePattern = {0xFF, 0xC0, 0x00, 0x11, 0x08};

// The first place at or after `from` where `pattern` stands whole in
// `block`, or the size of the block. Candidates are found by their first byte.
template <std::size_t N>
std::size_t findPattern(std::span<const unsigned char> block, std::size_t from,
                        const std::array<unsigned char, N>& pattern) {
  while (from + N <= block.size()) {
    const void* first = std::memchr(block.data() + from, pattern[0], block.size() - N + 1 - from);
    if (first == nullptr) {
      break;
    }
    from = static_cast<std::size_t>(static_cast<const unsigned char*>(first) - block.data());
    if (std::memcmp(block.data() + from, pattern.data(), N) == 0) {
      return from;
    }
    ++from;
  }
  return block.size();
}

// A stretch of the block, [begin, end), in which pattern hits do not count.
struct Range {
  std::size_t begin;
  std::size_t end;
};

bool isFrameOrScanMarker(unsigned char marker) {
  const bool isFrame =
      marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
  return isFrame || marker == 0xDA;
}

bool isApplicationOrCommentMarker(unsigned char marker) {
  return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Walks the marker segments of a block that begins with FF D8 and returns the
// stretches held by application and comment segments (an Exif thumbnail
// carries a frame header of its own there). Stops at a frame or scan marker,
// at the end of the block, or where no marker stands where one must.
std::vector<Range> findMetadataSegments(std::span<const unsigned char> block) {
  std::vector<Range> segments;
  std::size_t pos = 2;
  while (pos + 1 < block.size() && block[pos] == 0xFF) {
    while (pos + 1 < block.size() && block[pos + 1] == 0xFF) {
      ++pos;  // fill byte
    }
    if (pos + 1 >= block.size()) {
      break;
    }
    const unsigned char marker = block[pos + 1];
    if (isFrameOrScanMarker(marker) || marker == 0x00) {
      break;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    if (pos + 3 >= block.size()) {
      break;
    }
    const std::size_t length = bigEndian16(block, pos + 2);
    if (length < 2) {
      break;
    }
    const std::size_t end = std::min(pos + 2 + length, block.size());
    if (isApplicationOrCommentMarker(marker)) {
      segments.push_back({pos + 2, end});
    }
    pos = end;
  }
  return segments;
}

bool liesInside(const std::vector<Range>& ranges, std::size_t offset) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [offset](const Range& r) { return offset >= r.begin && offset < r.end; });
}

bool isFrameMarker(unsigned char marker) {
  return (marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
         (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF) || marker == 0xDE;
}

bool isMarkerWithoutLength(unsigned char marker) {
  return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
}

// The bytes of a JPEG file as its walk asks for them: the first block, then
// a block read at each place beyond the bytes held.
class JpegBytes {
 public:
  JpegBytes(std::span<const unsigned char> first, const ReadPictureAt& readAt)
      : readAt_(readAt), held_(first) {
    if (first.size() < kJpegBlockSize) {
      end_ = first.size();  // the file is no longer
    }
  }

  // The byte at `offset`; nothing past the end of the file or when a read fails.
  std::optional<unsigned char> at(std::uint64_t offset) {
    if (offset >= start_ && offset - start_ < held_.size()) {
      return held_[offset - start_];
    }
    if (offset >= end_ || !readAt_) {
      return std::nullopt;
    }
    const std::optional<std::size_t> got = readAt_(offset, buffer_.data(), buffer_.size());
    if (!got || *got == 0) {
      end_ = std::min(end_, offset);
      return std::nullopt;
    }
    start_ = offset;
    held_ = std::span<const unsigned char>(buffer_.data(), *got);
    if (*got < buffer_.size()) {
      end_ = offset + *got;
    }
    return held_[0];
  }

  std::optional<std::uint32_t> bigEndian16At(std::uint64_t offset) {
    const std::optional<unsigned char> high = at(offset);
    const std::optional<unsigned char> low = high ? at(offset + 1) : std::nullopt;
    if (!low) {
      return std::nullopt;
    }
    return (std::uint32_t{*high} << 8) | *low;
  }

 private:
  const ReadPictureAt& readAt_;
  std::array<unsigned char, kJpegBlockSize> buffer_;
  std::span<const unsigned char> held_;
  std::uint64_t start_ = 0;  // the offset of held_ in the file
  std::uint64_t end_ = UINT64_MAX;
};

// Where the walk of a JPEG's marker segments ended.
enum class JpegWalkEnd { frame, outOfFile, noFrameFirst };

struct JpegWalk {
  JpegWalkEnd end;
  std::uint64_t frameLength = 0;  // offset of the frame segment's length field
};

// Walks the marker segments from the third byte on to the first frame marker.
JpegWalk walkToFrame(JpegBytes& file) {
  for (std::uint64_t pos = 2;;) {
    const std::optional<unsigned char> first = file.at(pos);
    if (!first) {
      return {JpegWalkEnd::outOfFile};
    }
    if (*first != 0xFF) {
      return {JpegWalkEnd::noFrameFirst};
    }
    std::optional<unsigned char> marker = file.at(pos + 1);
    while (marker == 0xFF) {
      ++pos;  // fill byte
      marker = file.at(pos + 1);
    }
    if (!marker) {
      return {JpegWalkEnd::outOfFile};
    }
    if (isMarkerWithoutLength(*marker)) {
      pos += 2;
      continue;
    }
    if (*marker == 0xDA || *marker == 0xD9 || *marker == 0x00) {
      return {JpegWalkEnd::noFrameFirst};
    }
    if (isFrameMarker(*marker)) {
      return {JpegWalkEnd::frame, pos + 2};
    }
    const std::optional<std::uint32_t> length = file.bigEndian16At(pos + 2);
    if (!length) {
      return {JpegWalkEnd::outOfFile};
    }
    if (*length < 2) {
      return {JpegWalkEnd::noFrameFirst};  // the next marker cannot be told
    }
    pos += 2 + *length;
  }
}

// A picture path cut at its last "/": the directory ("" for none, "/" for
// the root) and the file name, which ends where the path ends.
struct PathParts {
  std::string_view directory;
  const char* name;
};

PathParts splitPicturePath(const std::string& picturePath) {
  const std::size_t slash = picturePath.rfind('/');
  if (slash == std::string::npos) {
    return {std::string_view(), picturePath.c_str()};
  }
  return {slash == 0 ? std::string_view("/") : std::string_view(picturePath).substr(0, slash),
          picturePath.c_str() + slash + 1};
}

// Reads the start of `name` in `folder`; through its path where the folder
// has no handle.
platform::FileStart readFromFolder(const platform::PictureFolder& folder, const char* name,
                                   unsigned char* buffer, std::size_t size,
                                   platform::FileDescriptor* keepOpen) {
  if (folder.descriptor() != -1) {
    return platform::readFileStart(folder.descriptor(), name, buffer, size, keepOpen);
  }
  std::string path = folder.path();
  if (path.back() != '/') {
    path += '/';
  }
  path += name;
  return platform::readFileStart(path.c_str(), buffer, size, keepOpen);
}

// Where a probe of `kind` keeps its file open after the first read: only a
// JPEG reads more.
platform::FileDescriptor* keptOpenFor(PictureKind kind, platform::FileDescriptor& file) {
  return kind == PictureKind::jpeg ? &file : nullptr;
}

std::size_t headerSize(PictureKind kind) {
  switch (kind) {
    case PictureKind::gif:
      return kGifHeaderSize;
    case PictureKind::bmp:
      return kBmpHeaderSize;
    case PictureKind::png:
      return kPngHeaderSize;
    case PictureKind::webp:
      return kWebpHeaderSize;
    case PictureKind::jpeg:
      return kJpegBlockSize;
  }
  return kJpegBlockSize;
}

}  // namespace

const std::string& ColourTable::entry(std::size_t index) {
  assert(index < kSize);
  return colourTexts()[index];
}

ProbeResult decodeGifHeader(std::span<const unsigned char> header) {
  if (header.size() < kGifHeaderSize) {
    return failedResult(ProbeOutcome::unreadable);
  }
  if (header[0] != 'G' || header[1] != 'I' || header[2] != 'F') {
    return failedResult(ProbeOutcome::notGif);
  }
  const std::size_t sizeBits = header[10] & 0x07;
  return probedResult(littleEndian16(header, 6), littleEndian16(header, 8),
                      ColourTable::entry(sizeBits + 1));
}

ProbeResult decodeBmpHeader(std::span<const unsigned char> header) {
  if (header.size() < kBmpHeaderSize) {
    return failedResult(ProbeOutcome::unreadable);
  }
  if (header[0] != 'B' || header[1] != 'M') {
    return failedResult(ProbeOutcome::notBmp);
  }
  constexpr std::uint32_t kOs2InfoHeaderSize = 12;
  if (littleEndian32(header, 14) == kOs2InfoHeaderSize) {
    return probedResult(littleEndian16(header, 18), littleEndian16(header, 20),
                        bmpColourText(header[24]));
  }
  const std::int64_t height = static_cast<std::int32_t>(littleEndian32(header, 22));
  return probedResult(littleEndian32(header, 18), static_cast<std::uint64_t>(std::abs(height)),
                      bmpColourText(header[28]));
}

ProbeResult decodePngHeader(std::span<const unsigned char> header) {
  if (header.size() < kPngHeaderSize) {
    return failedResult(ProbeOutcome::unreadable);
  }
  constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(kSignature.begin(), kSignature.end(), header.begin()) ||
      !holdsText(header, 12, "IHDR")) {
    return failedResult(ProbeOutcome::notPng);
  }
  const std::uint32_t width = bigEndian32(header, 16);
  const std::uint32_t height = bigEndian32(header, 20);
  const unsigned bitDepth = header[24];
  unsigned channels = 0;
  switch (header[25]) {  // colour type
    case 0:              // grey
    case 3:              // palette
      channels = 1;
      break;
    case 2:  // red, green, blue
      channels = 3;
      break;
    case 4:  // grey and alpha
      channels = 2;
      break;
    case 6:  // red, green, blue and alpha
      channels = 4;
      break;
    default:
      return failedResult(ProbeOutcome::unreadable);
  }
  if (width == 0 || height == 0) {
    return failedResult(ProbeOutcome::unreadable);
  }
  return probedResult(width, height, bmpColourText(bitDepth * channels));
}

ProbeResult decodeWebpHeader(std::span<const unsigned char> header) {
  constexpr std::size_t kChunkStart = 12;
  constexpr std::size_t kChunkData = 20;
  if (header.size() < kChunkData) {
    return failedResult(ProbeOutcome::unreadable);
  }
  if (!holdsText(header, 0, "RIFF") || !holdsText(header, 8, "WEBP")) {
    return failedResult(ProbeOutcome::notWebp);
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (holdsText(header, kChunkStart, "VP8 ")) {
    // Frame tag, start code, then 14-bit width and height with scale bits.
    if (header.size() < kChunkData + 10) {
      return failedResult(ProbeOutcome::unreadable);
    }
    if (header[23] != 0x9D || header[24] != 0x01 || header[25] != 0x2A) {
      return failedResult(ProbeOutcome::notWebp);
    }
    width = littleEndian16(header, 26) & 0x3FFF;
    height = littleEndian16(header, 28) & 0x3FFF;
  } else if (holdsText(header, kChunkStart, "VP8L")) {
    // Signature, then width - 1 and height - 1 in 14 bits each.
    if (header.size() < kChunkData + 5) {
      return failedResult(ProbeOutcome::unreadable);
    }
    if (header[20] != 0x2F) {
      return failedResult(ProbeOutcome::notWebp);
    }
    const std::uint32_t bits = littleEndian32(header, 21);
    width = 1 + (bits & 0x3FFF);
    height = 1 + ((bits >> 14) & 0x3FFF);
  } else if (holdsText(header, kChunkStart, "VP8X")) {
    // Flags, three reserved bytes, then canvas width - 1 and height - 1 in 24 bits each.
    if (header.size() < kChunkData + 10) {
      return failedResult(ProbeOutcome::unreadable);
    }
    width = 1 + littleEndian24(header, 24);
    height = 1 + littleEndian24(header, 27);
  } else {
    return failedResult(ProbeOutcome::notWebp);
  }
  if (width == 0 || height == 0) {
    return failedResult(ProbeOutcome::unreadable);
  }
  return probedResult(width, height, std::string());
}

ProbeResult decodeJpegBlock(std::span<const unsigned char> bytes) {
  // The block is searched as 1024 bytes; what the file does not hold reads as
  // zero, but never as part of the picture's size.
  std::array<unsigned char, kJpegBlockSize> padded;
  std::span<const unsigned char, kJpegBlockSize> block(padded);
  if (bytes.size() >= kJpegBlockSize) {
    block = bytes.first<kJpegBlockSize>();
  } else {
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(bytes.size()), padded.end(), 0);
  }

  if (findPattern(block, 0, kJfif) == block.size()) {
    return failedResult(ProbeOutcome::notJpeg);
  }
  const bool startsWithImageMarker = block[0] == 0xFF && block[1] == 0xD8;
  const std::vector<Range> metadata =
      startsWithImageMarker ? findMetadataSegments(block) : std::vector<Range>{};

  std::size_t p = 0;
  while (true) {
    p = findPattern(block, p, kFramePattern);
    if (p == block.size()) {
      return failedResult(ProbeOutcome::notJpeg);
    }
    if (!liesInside(metadata, p)) {
      break;
    }
    ++p;
  }
  // Height and width follow the pattern; a file or block that ends before
  // them has no size to tell.
  if (p + 8 >= std::min(block.size(), bytes.size())) {
    return failedResult(ProbeOutcome::unreadable);
  }
  return probedResult(bigEndian16(block, p + 7), bigEndian16(block, p + 5), std::string());
}

ProbeResult decodeJpeg(std::span<const unsigned char> block, const ReadPictureAt& readAt) {
  if (block.size() < 3 || block[0] != 0xFF || block[1] != 0xD8 || block[2] != 0xFF) {
    return decodeJpegBlock(block);
  }
  JpegBytes file(block, readAt);
  const JpegWalk walk = walkToFrame(file);
  switch (walk.end) {
    case JpegWalkEnd::noFrameFirst:
      return decodeJpegBlock(block);
    case JpegWalkEnd::outOfFile:
      return failedResult(ProbeOutcome::unreadable);
    case JpegWalkEnd::frame:
      break;
  }
  // Length, sample precision, height and width; the whole segment must be
  // in the file.
  constexpr std::uint32_t kSizeFieldsEnd = 7;
  const std::optional<std::uint32_t> length = file.bigEndian16At(walk.frameLength);
  const std::optional<std::uint32_t> height = file.bigEndian16At(walk.frameLength + 3);
  const std::optional<std::uint32_t> width = file.bigEndian16At(walk.frameLength + 5);
  if (!length || !height || !width || *length < kSizeFieldsEnd ||
      !file.at(walk.frameLength + *length - 1) || *width == 0 || *height == 0) {
    return failedResult(ProbeOutcome::unreadable);
  }
  return probedResult(*width, *height, std::string());
}

namespace {

ProbeResult decodedHeader(const platform::FileStart& start, const unsigned char* buffer,
                          PictureKind kind, const platform::FileDescriptor& file) {
  switch (start.outcome) {
    case platform::FileStartOutcome::read:
      break;
    case platform::FileStartOutcome::missing:
    case platform::FileStartOutcome::notOpened:
      return failedResult(ProbeOutcome::notFound);
    case platform::FileStartOutcome::unreadable:
      return failedResult(ProbeOutcome::unreadable);
  }
  const std::span<const unsigned char> header(buffer, start.size);
  switch (kind) {
    case PictureKind::gif:
      return decodeGifHeader(header);
    case PictureKind::bmp:
      return decodeBmpHeader(header);
    case PictureKind::png:
      return decodePngHeader(header);
    case PictureKind::webp:
      return decodeWebpHeader(header);
    case PictureKind::jpeg:
      return decodeJpeg(header,
                        [&file](std::uint64_t offset, unsigned char* bytes, std::size_t size) {
                          return platform::readFileAt(file.get(), offset, bytes, size);
                        });
  }
  return failedResult(ProbeOutcome::unreadable);
}

}  // namespace

ProbeResult probeImage(const std::string& picturePath, PictureKind kind,
                       platform::DirectoryNames* names) {
  if (names != nullptr) {
    const PathParts parts = splitPicturePath(picturePath);
    return probeImage(*names->folder(parts.directory), parts.name, kind);
  }
  std::array<unsigned char, kJpegBlockSize> buffer;
  platform::FileDescriptor file;
  const platform::FileStart start = platform::readFileStart(
      picturePath.c_str(), buffer.data(), headerSize(kind), keptOpenFor(kind, file));
  return decodedHeader(start, buffer.data(), kind, file);
}

ProbeResult probeImage(const platform::PictureFolder& folder, const char* fileName,
                       PictureKind kind) {
  using platform::FileStartOutcome;
  std::array<unsigned char, kJpegBlockSize> buffer;
  const std::size_t size = headerSize(kind);
  platform::FileDescriptor file;
  platform::FileDescriptor* const keepOpen = keptOpenFor(kind, file);
  platform::FileStart start;
  if (const platform::FolderNames* known = folder.namesIfRead()) {
    // The names say which file to open: the exact spelling when there is
    // one. A file they do not know of, or no longer there, is looked for by
    // the name as given.
    const std::optional<std::string_view> match = known->find(fileName);
    if (match) {
      start = readFromFolder(folder, match->data(), buffer.data(), size, keepOpen);
    }
    if (start.outcome == FileStartOutcome::missing && (!match || *match != fileName)) {
      start = readFromFolder(folder, fileName, buffer.data(), size, keepOpen);
    }
    return decodedHeader(start, buffer.data(), kind, file);
  }
  // The name as given comes first; only a name that is missing has the
  // folder's names read.
  start = readFromFolder(folder, fileName, buffer.data(), size, keepOpen);
  if (start.outcome == FileStartOutcome::missing) {
    const std::optional<std::string_view> match = folder.names().find(fileName);
    if (match && *match != fileName) {
      start = readFromFolder(folder, match->data(), buffer.data(), size, keepOpen);
    }
  }
  return decodedHeader(start, buffer.data(), kind, file);
}

}  // namespace picdims
