// Pictures for tests: GIF, BMP, JPEG, PNG and WebP headers written byte by byte, written
// to files, and the committed fixture pictures that real encoders made
// (tests/fixtures/make_pictures.sh) copied to where a test wants them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace picdims::testing {

using Bytes = std::vector<unsigned char>;

inline void appendText(Bytes& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

inline void appendLe16(Bytes& bytes, std::uint32_t value) {
  bytes.push_back(value & 0xFF);
  bytes.push_back((value >> 8) & 0xFF);
}

inline void appendLe32(Bytes& bytes, std::uint32_t value) {
  appendLe16(bytes, value & 0xFFFF);
  appendLe16(bytes, value >> 16);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The first 11 bytes of a GIF: signature and version, screen size, and the
// packed byte that holds the colour size bits.
inline Bytes gifHeader(std::string_view signature, std::uint32_t width, std::uint32_t height,
                       unsigned char packed) {
  Bytes bytes;
  appendText(bytes, signature);
  appendLe16(bytes, width);
  appendLe16(bytes, height);
  bytes.push_back(packed);
  return bytes;
}

// File header and the start of a 40-byte information header, up to byte 30.
inline Bytes bmpHeader(std::string_view signature, std::uint32_t width, std::int32_t height,
                       std::uint32_t bitsPerPixel, std::uint32_t infoSize = 40) {
  Bytes bytes;
  appendText(bytes, signature);
  appendLe32(bytes, 54 + 3 * width);  // file size, never examined
  appendLe32(bytes, 0);
  appendLe32(bytes, 54);
  appendLe32(bytes, infoSize);
  appendLe32(bytes, width);
  appendLe32(bytes, static_cast<std::uint32_t>(height));
  appendLe16(bytes, 1);
  appendLe16(bytes, bitsPerPixel);
  return bytes;
}

// An OS/2 header: 12-byte information header with 16-bit fields.
inline Bytes os2BmpHeader(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
  Bytes bytes;
  appendText(bytes, "BM");
  appendLe32(bytes, 1000);
  appendLe32(bytes, 0);
  appendLe32(bytes, 26);
  appendLe32(bytes, 12);
  appendLe16(bytes, width);
  appendLe16(bytes, height);
  appendLe16(bytes, 1);
  appendLe16(bytes, bitsPerPixel);
  appendLe32(bytes, 0x00FFFFFF);  // first palette entries: bytes 27-30
  return bytes;
}

// Frame header of a baseline colour JPEG: the five-byte pattern, then
// height and width big-endian.
inline Bytes frameHeader(std::uint32_t width, std::uint32_t height, unsigned char marker = 0xC0,
                         unsigned char length = 0x11) {
  return {0xFF,
          marker,
          0x00,
          length,
          0x08,
          static_cast<unsigned char>(height >> 8),
          static_cast<unsigned char>(height),
          static_cast<unsigned char>(width >> 8),
          static_cast<unsigned char>(width),
          0x03};
}

inline void appendBe32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// The PNG signature and the IHDR chunk up to its colour type: 26 bytes.
inline Bytes pngHeader(std::uint32_t width, std::uint32_t height, unsigned char bitDepth,
                       unsigned char colourType) {
  Bytes bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  appendBe32(bytes, 13);
  appendText(bytes, "IHDR");
  appendBe32(bytes, width);
  appendBe32(bytes, height);
  bytes.push_back(bitDepth);
  bytes.push_back(colourType);
  return bytes;
}

// The RIFF header of a WebP and its first chunk's name and size.
inline Bytes webpStart(std::string_view chunk) {
  Bytes bytes;
  appendText(bytes, "RIFF");
  appendLe32(bytes, 1000);
  appendText(bytes, "WEBP");
  appendText(bytes, chunk);
  appendLe32(bytes, 980);
  return bytes;
}

// A lossy WebP up to its 14-bit width and height, with the scale bits above them.
inline Bytes webpLossy(std::uint32_t width, std::uint32_t height, unsigned scale = 0) {
  Bytes bytes = concat({webpStart("VP8 "), {0x30, 0x01, 0x00, 0x9D, 0x01, 0x2A}});
  appendLe16(bytes, width | (scale << 14));
  appendLe16(bytes, height | (scale << 14));
  return bytes;
}

// A lossless WebP up to its packed width - 1 and height - 1.
inline Bytes webpLossless(std::uint32_t width, std::uint32_t height) {
  Bytes bytes = concat({webpStart("VP8L"), {0x2F}});
  appendLe32(bytes, (width - 1) | ((height - 1) << 14) | (1u << 28));
  return bytes;
}

// An extended WebP up to its 24-bit canvas width - 1 and height - 1.
inline Bytes webpExtended(std::uint32_t width, std::uint32_t height) {
  Bytes bytes = concat({webpStart("VP8X"), {0x10, 0, 0, 0}});
  appendLe16(bytes, (width - 1) & 0xFFFF);
  bytes.push_back(static_cast<unsigned char>((width - 1) >> 16));
  appendLe16(bytes, (height - 1) & 0xFFFF);
  bytes.push_back(static_cast<unsigned char>((height - 1) >> 16));
  return bytes;
}

// A JPEG marker segment with its length field; `data` is padded to `dataSize`.
inline Bytes segment(unsigned char marker, Bytes data, std::size_t dataSize = 0) {
  data.resize(std::max(data.size(), dataSize));
  const std::size_t length = data.size() + 2;
  return concat(
      {{0xFF, marker, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)},
       data});
}

inline const Bytes kStartOfImage = {0xFF, 0xD8};
inline const Bytes kJfifSegment = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

// Writes `bytes` to the file `path`, made or truncated.
inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The bytes of the file `path`.
inline Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of the committed fixture pictures.
inline const std::filesystem::path kPictures =
    std::filesystem::path(PICDIMS_SOURCE_DIR) / "tests" / "fixtures" / "pictures";

// Where the committed picture `fixture` (e.g. "gif_256.gif") is.
inline std::filesystem::path picturePath(const std::string& fixture) { return kPictures / fixture; }

// The committed picture `fixture` copied to `to`; by default it takes the
// place of a file already there.
inline void copyPicture(
    const std::string& fixture, const std::filesystem::path& to,
    std::filesystem::copy_options options = std::filesystem::copy_options::overwrite_existing) {
  std::filesystem::copy_file(kPictures / fixture, to, options);
}

}  // namespace picdims::testing
