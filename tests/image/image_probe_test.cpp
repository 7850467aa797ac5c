/*
 * Checks picture probing at two levels: decoders fed with header bytes built in memory, and
 * probeImage run on files on disk. Most tests walk a table of named cases and compare whole
 * results, so the outcome and the width, height and colour texts are checked together. For JPEG,
 * decodeJpegBlock searches one block of bytes, while decodeJpeg walks marker segments through a
 * read callback and leaves undecided files to the search; the walk helper also records which reads
 * were asked for. The tests on files the program writes share a fixture with a scratch folder, and
 * cover missing names, cut files, special files, open descriptors and lookup without case.
 */
#include "image/image_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/pictures.h"
#include "support/temp_dir.h"

namespace picdims {

// Readable failure messages: outcome number and the three texts.
static void PrintTo(const ProbeResult& result, std::ostream* out) {
  *out << "outcome " << static_cast<int>(result.outcome) << " \"" << result.info.widthText
       << "\" \"" << result.info.heightText << "\" \"" << result.info.colourText << "\"";
}

namespace {

using testing::appendText;
using testing::bmpHeader;
using testing::Bytes;
using testing::concat;
using testing::frameHeader;
using testing::gifHeader;
using testing::kJfifSegment;
using testing::kStartOfImage;
using testing::os2BmpHeader;
using testing::picturePath;
using testing::pngHeader;
using testing::segment;
using testing::webpExtended;
using testing::webpLossless;
using testing::webpLossy;

// The result expected of a successful probe. An empty `colours` stands for a picture whose colour
// part is left out, as in every WebP and JPEG case here.
ProbeResult probed(std::string width, std::string height, std::string colours) {
  return {ProbeOutcome::probed, ImageInfo{std::move(width), std::move(height), std::move(colours)}};
}

// The three texts stay empty, so comparing with this also proves that a decoder hands back no
// half-read size when it gives up.
ProbeResult failed(ProbeOutcome outcome) { return {outcome, ImageInfo{}}; }

// Entry n is 2 to the power n as text, so entry 8 is "256". Entry 0 is empty rather than "1",
// which agrees with the empty colour part the BMP test expects for 0 bits per pixel.
TEST(ColourTable, HoldsEmptyThenPowersOfTwo) {
  EXPECT_EQ(ColourTable::entry(0), "");
  EXPECT_EQ(ColourTable::entry(1), "2");
  EXPECT_EQ(ColourTable::entry(8), "256");
  EXPECT_EQ(ColourTable::entry(15), "32768");
}

// The low three bits n of the packed byte give 2 to the power n + 1 colours: 0xF7 holds 7 and
// gives 256, 0xB3 and 0x3B both hold 3 and give 16. The flag bits above them play no part. Sizes
// are little-endian, so the bytes 0A 0D read as 0x0D0A, 3338, and 1A FF as 0xFF1A, 65306. Length
// is judged before the signature: ten wrong bytes are unreadable, not notGif.
TEST(DecodeGifHeader, ReadsScreenSizeAndColourSizeBits) {
  struct Case {
    const char* name;
    Bytes header;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"87a example", gifHeader("GIF87a", 640, 480, 0xF7), probed("640", "480", "256")},
      {"packed 80", gifHeader("GIF89a", 1, 2, 0x80), probed("1", "2", "2")},
      {"packed B3", gifHeader("GIF89a", 1, 2, 0xB3), probed("1", "2", "16")},
      {"sort flag and colour resolution ignored", gifHeader("GIF89a", 1, 2, 0x3B),
       probed("1", "2", "16")},
      {"no global table flag still counts", gifHeader("GIF89a", 1, 2, 0x07),
       probed("1", "2", "256")},
      {"any version", gifHeader(std::string_view("GIF\x00\xFF\x1A", 6), 3, 4, 0x00),
       probed("3", "4", "2")},
      {"largest and zero", gifHeader("GIF89a", 65535, 0, 0x01), probed("65535", "0", "4")},
      {"control bytes read as they stand",
       {'G', 'I', 'F', '8', '9', 'a', 0x0A, 0x0D, 0x1A, 0xFF, 0x00},
       probed("3338", "65306", "2")},
      {"longer header uses the first 11 bytes",
       [] {
         // Packed bits of 2 give 2 to the power 3, "8". The twelfth byte must change nothing,
         // since a caller may hand over more than the header.
         Bytes b = gifHeader("GIF89a", 10, 20, 0x02);
         b.push_back(0xFF);
         return b;
       }(),
       probed("10", "20", "8")},
      {"lower-case signature", gifHeader("gif89a", 640, 480, 0xF7), failed(ProbeOutcome::notGif)},
      {"other signature", gifHeader(std::string_view("BM\x00\x00\x00\x00", 6), 640, 480, 0xF7),
       failed(ProbeOutcome::notGif)},
      {"10 bytes", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0},
       failed(ProbeOutcome::unreadable)},
      {"10 wrong bytes", Bytes(10, 'x'), failed(ProbeOutcome::unreadable)},
      {"empty", Bytes{}, failed(ProbeOutcome::unreadable)},
  };
  for (const Case& c : cases) {
    // The trace adds the case name to a failure message. As EXPECT_EQ does not end the test, the
    // cases after a failing one still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeGifHeader(c.header), c.expected);
  }
}

// Width and height are read as whole 32-bit fields, or 16-bit ones in the OS/2 header. A negative
// height marks a top-down picture and is shown without its sign; INT32_MIN must come out as
// 2147483648, which does not fit a signed 32-bit number, so negating in that type would overflow.
// Colours are 2 to the power of the bit count up to 32; 0 and anything above 32 leave the text
// empty. Just the low byte of the count matters: 0x0108 acts as 8 and gives 256.
TEST(DecodeBmpHeader, ReadsWholeFieldsAndBitsPerPixel) {
  struct Case {
    const char* name;
    Bytes header;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"8 bits", bmpHeader("BM", 640, 480, 8), probed("640", "480", "256")},
      {"1 bit", bmpHeader("BM", 640, 480, 1), probed("640", "480", "2")},
      {"4 bits", bmpHeader("BM", 640, 480, 4), probed("640", "480", "16")},
      {"15 bits", bmpHeader("BM", 1, 1, 15), probed("1", "1", "32768")},
      {"0 bits", bmpHeader("BM", 320, 200, 0), probed("320", "200", "")},
      {"16 bits", bmpHeader("BM", 1, 1, 16), probed("1", "1", "65536")},
      {"24 bits", bmpHeader("BM", 1, 1, 24), probed("1", "1", "16777216")},
      {"32 bits", bmpHeader("BM", 1, 1, 32), probed("1", "1", "4294967296")},
      {"33 bits", bmpHeader("BM", 1, 1, 33), probed("1", "1", "")},
      {"255 bits", bmpHeader("BM", 1, 1, 255), probed("1", "1", "")},
      {"high byte of bits not read", bmpHeader("BM", 1, 1, 0x0108), probed("1", "1", "256")},
      {"width 70000", bmpHeader("BM", 70000, 480, 8), probed("70000", "480", "256")},
      {"widest", bmpHeader("BM", 0xFFFFFFFF, 1, 8), probed("4294967295", "1", "256")},
      {"top-down", bmpHeader("BM", 640, -480, 24), probed("640", "480", "16777216")},
      {"height 70000", bmpHeader("BM", 1, 70000, 1), probed("1", "70000", "2")},
      {"most negative height", bmpHeader("BM", 1, INT32_MIN, 1), probed("1", "2147483648", "2")},
      {"version 5 header", bmpHeader("BM", 800, 600, 32, 124), probed("800", "600", "4294967296")},
      {"OS/2 header", os2BmpHeader(320, 200, 8), probed("320", "200", "256")},
      {"OS/2 header, 24 bits", os2BmpHeader(65535, 1, 24), probed("65535", "1", "16777216")},
      {"lower-case signature", bmpHeader("bm", 640, 480, 8), failed(ProbeOutcome::notBmp)},
      {"other signature", bmpHeader("GI", 640, 480, 8), failed(ProbeOutcome::notBmp)},
      {"28 bytes",
       [] {
         // A correct header cut just before offset 28, where the low byte of the bit count stands.
         // With 28 bytes the size could still be read, yet the outcome must be unreadable.
         Bytes b = bmpHeader("BM", 640, 480, 8);
         b.resize(28);
         return b;
       }(),
       failed(ProbeOutcome::unreadable)},
      {"28 wrong bytes", Bytes(28, 'x'), failed(ProbeOutcome::unreadable)},
      {"empty", Bytes{}, failed(ProbeOutcome::unreadable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBmpHeader(c.header), c.expected);
  }
}

// `bytes` with those from `offset` on replaced by `with`.
Bytes patched(Bytes bytes, std::size_t offset, const Bytes& with) {
  // The copy does not grow the vector, so `offset` plus the size of `with` must stay within
  // `bytes`. Since `bytes` is taken by value, the header passed in by a caller is left as it was.
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// Used to drop the end of a good header, mostly to one byte below the least size a decoder
// accepts. A `size` above the current one would append zeros instead.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The colour count follows from bit depth times samples per pixel: 8 bits with colour type 2 make
// 24 bits, 16777216 colours, and with type 6 make 32 bits. Products above 32, such as 16 bits
// times 3, leave the text empty but still count as probed. A palette picture goes by its index
// depth alone, so 4 bits give 16. At least 26 bytes are needed, as the colour type is the byte at
// offset 25; length is judged first, then the signature and the first chunk name.
TEST(DecodePngHeader, ReadsTheSizeAndColoursOfEveryColourType) {
  struct Case {
    const char* name;
    Bytes header;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"grey, 1 bit", pngHeader(640, 480, 1, 0), probed("640", "480", "2")},
      {"grey, 16 bits", pngHeader(1, 2, 16, 0), probed("1", "2", "65536")},
      {"red, green, blue, 8 bits", pngHeader(3, 4, 8, 2), probed("3", "4", "16777216")},
      {"red, green, blue, 16 bits: no colour part", pngHeader(3, 4, 16, 2), probed("3", "4", "")},
      {"palette, 4 bits", pngHeader(5, 6, 4, 3), probed("5", "6", "16")},
      {"palette, 8 bits", pngHeader(5, 6, 8, 3), probed("5", "6", "256")},
      {"grey and alpha, 8 bits", pngHeader(7, 8, 8, 4), probed("7", "8", "65536")},
      {"red, green, blue and alpha, 8 bits", pngHeader(9, 10, 8, 6),
       probed("9", "10", "4294967296")},
      {"red, green, blue and alpha, 16 bits", pngHeader(9, 10, 16, 6), probed("9", "10", "")},
      {"largest size", pngHeader(4294967295u, 65536, 8, 0), probed("4294967295", "65536", "256")},
      {"more bytes than the header", concat({pngHeader(11, 12, 2, 0), Bytes(100, 0xFF)}),
       probed("11", "12", "4")},
      {"colour type 1", pngHeader(1, 1, 8, 1), failed(ProbeOutcome::unreadable)},
      {"colour type 5", pngHeader(1, 1, 8, 5), failed(ProbeOutcome::unreadable)},
      {"colour type 7", pngHeader(1, 1, 8, 7), failed(ProbeOutcome::unreadable)},
      {"zero width", pngHeader(0, 1, 8, 0), failed(ProbeOutcome::unreadable)},
      {"zero height", pngHeader(1, 0, 8, 2), failed(ProbeOutcome::unreadable)},
      {"25 bytes", cut(pngHeader(1, 1, 8, 2), 25), failed(ProbeOutcome::unreadable)},
      {"25 wrong bytes", Bytes(25, 'x'), failed(ProbeOutcome::unreadable)},
      {"signature with LF for CR LF", patched(pngHeader(1, 1, 8, 2), 4, {0x0A, 0x0A}),
       failed(ProbeOutcome::notPng)},
      {"upper bit of the signature lost", patched(pngHeader(1, 1, 8, 2), 0, {0x09}),
       failed(ProbeOutcome::notPng)},
      {"another first chunk", patched(pngHeader(1, 1, 8, 2), 12, {'I', 'D', 'A', 'T'}),
       failed(ProbeOutcome::notPng)},
      {"lower-case chunk name", patched(pngHeader(1, 1, 8, 2), 12, {'i', 'h', 'd', 'r'}),
       failed(ProbeOutcome::notPng)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodePngHeader(c.header), c.expected);
  }
}

// The three forms store the size differently. Lossy keeps 14 bits with two scale bits above them,
// which must be masked off: a height of 0 with scale 2 is still zero, hence unreadable. Lossless
// and extended store the size less one, in 14 and 24 bits, so their largest values are 16384 and
// 16777216. Lossless needs 25 bytes, the other two need 30. The colour text is empty for all of
// them.
TEST(DecodeWebpHeader, ReadsTheSizeOfEachForm) {
  struct Case {
    const char* name;
    Bytes header;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"lossy", webpLossy(301, 203), probed("301", "203", "")},
      {"lossy, scale bits above the size", webpLossy(16383, 1, 3), probed("16383", "1", "")},
      {"lossless", webpLossless(301, 203), probed("301", "203", "")},
      {"lossless, largest", webpLossless(16384, 16384), probed("16384", "16384", "")},
      {"lossless, 1 by 1", webpLossless(1, 1), probed("1", "1", "")},
      {"extended", webpExtended(299, 201), probed("299", "201", "")},
      {"extended, 24 bits", webpExtended(16777216, 70000), probed("16777216", "70000", "")},
      {"lossless in 25 bytes", webpLossless(2, 3), probed("2", "3", "")},
      {"lossy, zero width", webpLossy(0, 5), failed(ProbeOutcome::unreadable)},
      {"lossy, zero height only by its scale bits", webpLossy(5, 0, 2),
       failed(ProbeOutcome::unreadable)},
      {"lossy in 29 bytes", cut(webpLossy(1, 1), 29), failed(ProbeOutcome::unreadable)},
      {"lossless in 24 bytes", cut(webpLossless(1, 1), 24), failed(ProbeOutcome::unreadable)},
      {"extended in 29 bytes", cut(webpExtended(1, 1), 29), failed(ProbeOutcome::unreadable)},
      {"19 bytes", cut(webpLossy(1, 1), 19), failed(ProbeOutcome::unreadable)},
      {"lossy without its start code", patched(webpLossy(1, 1), 23, {0x9D, 0x01, 0x2B}),
       failed(ProbeOutcome::notWebp)},
      {"lossless without its signature", patched(webpLossless(1, 1), 20, {0x2E}),
       failed(ProbeOutcome::notWebp)},
      {"another first chunk", patched(webpExtended(1, 1), 12, {'A', 'L', 'P', 'H'}),
       failed(ProbeOutcome::notWebp)},
      {"lower-case chunk name", patched(webpLossy(1, 1), 12, {'v', 'p', '8', ' '}),
       failed(ProbeOutcome::notWebp)},
      {"no RIFF", patched(webpLossy(1, 1), 0, {'R', 'I', 'F', 'X'}), failed(ProbeOutcome::notWebp)},
      {"a RIFF that is no WebP", patched(webpLossy(1, 1), 8, {'W', 'A', 'V', 'E'}),
       failed(ProbeOutcome::notWebp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeWebpHeader(c.header), c.expected);
  }
}

// Puts `pattern` so that its first byte stands at `position` (counted from 1)
// of a block that holds "JFIF" near its start and zeros elsewhere.
Bytes blockWithPatternAt(std::size_t position, const Bytes& pattern, std::size_t size = 1024) {
  // Zeros cannot be mistaken for a marker, so the search can stop just at the pattern placed here.
  // "JFIF" takes offsets 6 to 9, hence `size` must be at least 10 and the pattern should start
  // behind them.
  Bytes block(size, 0x00);
  const Bytes jfif = {'J', 'F', 'I', 'F'};
  std::copy(jfif.begin(), jfif.end(), block.begin() + 6);
  // The pattern is clipped at the end of the block instead of enlarging it. At position 1020 of
  // 1024, five bytes remain: the frame marker, its length and the precision, but nothing of the
  // size.
  for (std::size_t i = 0; i < pattern.size() && position - 1 + i < size; ++i) {
    block[position - 1 + i] = pattern[i];
  }
  return block;
}

// A hit needs "JFIF" somewhere in the first 1024 bytes and the bytes FF C0 00 11 08, after which
// height comes before width. Position 1016 is the last that works: the pattern fills offsets 1015
// to 1019 and the size 1020 to 1023. One position later the last width byte falls outside, giving
// unreadable, since the frame was found but not its size. Where no frame header is found, or no
// "JFIF", the outcome is notJpeg, for empty input too, unlike the GIF, BMP and PNG decoders.
TEST(DecodeJpegBlock, SearchesTheBlockForTheBaselineFrameHeader) {
  struct Case {
    const char* name;
    Bytes block;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"plain JFIF", concat({kStartOfImage, kJfifSegment, frameHeader(800, 600)}),
       probed("800", "600", "")},
      {"40000 wide", concat({kStartOfImage, kJfifSegment, frameHeader(40000, 65535)}),
       probed("40000", "65535", "")},
      {"JFIF after the frame header", concat({frameHeader(3, 2), {'J', 'F', 'I', 'F'}}),
       probed("3", "2", "")},
      {"pattern at 1016", blockWithPatternAt(1016, frameHeader(0x0102, 0x0304)),
       probed("258", "772", "")},
      {"pattern at 1017", blockWithPatternAt(1017, frameHeader(1, 1)),
       failed(ProbeOutcome::unreadable)},
      {"pattern at 1020", blockWithPatternAt(1020, frameHeader(1, 1)),
       failed(ProbeOutcome::unreadable)},
      {"file ends after the pattern",
       concat({kStartOfImage, kJfifSegment, {0xFF, 0xC0, 0x00, 0x11, 0x08}}),
       failed(ProbeOutcome::unreadable)},
      {"file ends inside the width",
       concat({kStartOfImage, kJfifSegment, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02}}),
       failed(ProbeOutcome::unreadable)},
      {"file ends right after the width",
       concat(
           {kStartOfImage, kJfifSegment, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80}}),
       probed("640", "480", "")},
      {"only the first 1024 bytes count", blockWithPatternAt(1030, frameHeader(5, 5), 1100),
       failed(ProbeOutcome::notJpeg)},
      {"empty", Bytes{}, failed(ProbeOutcome::notJpeg)},
      {"no JFIF", concat({kStartOfImage, frameHeader(800, 600)}), failed(ProbeOutcome::notJpeg)},
      {"JFIF beyond the block",
       [] {
         // The block is filled up to 1024 bytes first, so "JFIF" starts at offset 1024, the first
         // byte that no longer counts.
         Bytes b = concat({kStartOfImage, frameHeader(800, 600)});
         b.resize(1024);
         appendText(b, "JFIF");
         return b;
       }(),
       failed(ProbeOutcome::notJpeg)},
      {"no frame header", concat({kStartOfImage, kJfifSegment}), failed(ProbeOutcome::notJpeg)},
      {"greyscale", concat({kStartOfImage, kJfifSegment, frameHeader(8, 8, 0xC0, 0x0B)}),
       failed(ProbeOutcome::notJpeg)},
      {"progressive", concat({kStartOfImage, kJfifSegment, frameHeader(8, 8, 0xC2)}),
       failed(ProbeOutcome::notJpeg)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeJpegBlock(c.block), c.expected);
  }
}

// Application segments (E0 to EF) and comments (FE) are skipped by their length before the search
// begins, so a thumbnail's frame header is not taken for the picture's. The skipping ends at the
// first thing it does not know, and the search then starts from there: after a stray 00 byte, a
// scan marker or a missing start-of-image marker, the 160 by 120 thumbnail is found after all. A
// table segment (DB) is searched too, which gives 7 by 7.
TEST(DecodeJpegBlock, PassesOverFrameHeadersInsideMetadataSegments) {
  // Holds the start of a complete small JPEG, padded to a 300-byte payload. Without skipping, the
  // search would meet 160 by 120 before the 800 by 600 of the picture itself.
  const Bytes exifThumbnail = segment(
      0xE1, concat({{'E', 'x', 'i', 'f', 0, 0}, kStartOfImage, frameHeader(160, 120)}), 300);
  struct Case {
    const char* name;
    Bytes block;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"Exif thumbnail",
       concat({kStartOfImage, kJfifSegment, exifThumbnail, frameHeader(800, 600)}),
       probed("800", "600", "")},
      {"comment and last application marker",
       concat({kStartOfImage, segment(0xFE, frameHeader(1, 1)), segment(0xEF, frameHeader(2, 2)),
               kJfifSegment, frameHeader(800, 600)}),
       probed("800", "600", "")},
      {"fill bytes before a marker",
       concat({kStartOfImage, {0xFF, 0xFF}, exifThumbnail, kJfifSegment, frameHeader(800, 600)}),
       probed("800", "600", "")},
      {"markers without length",
       concat({kStartOfImage,
               {0xFF, 0x01, 0xFF, 0xD3},
               exifThumbnail,
               kJfifSegment,
               frameHeader(800, 600)}),
       probed("800", "600", "")},
      {"other segments are not passed over",
       concat(
           {kStartOfImage, kJfifSegment, segment(0xDB, frameHeader(7, 7)), frameHeader(800, 600)}),
       probed("7", "7", "")},
      {"frame header right after the segment",
       concat({kStartOfImage, segment(0xE0, {'J', 'F', 'I', 'F', 0xFF}), frameHeader(800, 600)}),
       probed("800", "600", "")},
      {"segment running past the block",
       concat({kStartOfImage, kJfifSegment, segment(0xE1, frameHeader(160, 120), 5000)}),
       failed(ProbeOutcome::notJpeg)},
      {"walk stops where no marker stands",
       concat({kStartOfImage, kJfifSegment, {0x00}, exifThumbnail, frameHeader(800, 600)}),
       probed("160", "120", "")},
      {"walk stops at the scan marker",
       concat({kStartOfImage, kJfifSegment, segment(0xDA, {1, 2, 3}), exifThumbnail}),
       probed("160", "120", "")},
      {"no start-of-image marker keeps the plain search",
       concat({kJfifSegment, exifThumbnail, frameHeader(800, 600)}), probed("160", "120", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeJpegBlock(c.block), c.expected);
  }
}

// A JPEG file in memory, probed through its first block and reads of the
// rest, which are kept.
struct WalkedFile {
  // What the decoder asked for, not what it got: a request reaching past the end of the file is
  // kept at its full size.
  struct Read {
    std::uint64_t offset;
    std::size_t size;
  };
  ProbeResult result;
  std::vector<Read> reads;
};

// Runs decodeJpeg as if on a file: it gets the first block, at most kJpegBlockSize bytes, and a
// callback for anything further. A file shorter than the block is passed whole.
WalkedFile walk(const Bytes& file) {
  WalkedFile walked;
  const std::size_t first = std::min(file.size(), kJpegBlockSize);
  walked.result =
      decodeJpeg(std::span(file.data(), first),
                 [&](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
                   walked.reads.push_back({offset, size});
                   // An offset beyond the end is pulled back to it, so the read yields 0 bytes
                   // instead of forming an iterator outside the vector.
                   const std::size_t from = std::min<std::size_t>(offset, file.size());
                   // Near the end the read comes back short, as it would from a real file. The
                   // decoder must go by the returned count, because the rest of its buffer is not
                   // written.
                   const std::size_t got = std::min(size, file.size() - from);
                   std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(from), got, buffer);
                   // The optional is filled even for 0 bytes, so reaching the end of the file is
                   // told apart from an empty optional, which this callback does not produce.
                   return std::optional<std::size_t>(got);
                 });
  return walked;
}

// A frame segment of any marker: length 17, precision 8, height, width and
// three components.
Bytes frameSegment(unsigned char marker, std::uint32_t width, std::uint32_t height,
                   unsigned char length = 0x11) {
  Bytes bytes = frameHeader(width, height, marker, length);
  // The length does not count the two marker bytes, so 0x11 makes 19 bytes in all, 0x0B makes 13
  // and 0x14 makes 22. The added bytes stand for the component data; frameHeader without them
  // serves as the cut frame segment in the cases below.
  bytes.resize(2 + length, 0x01);
  return bytes;
}

// Unlike the block search, the walk accepts frames of any coding and any number of components, and
// needs no "JFIF". C4, C8 and CC lie in the same marker range but are no frames, so they have to
// be left out by name.
TEST(DecodeJpeg, WalksTheMarkerSegmentsToTheFirstFrameOfAnyKind) {
  for (const unsigned char marker :
       {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF, 0xDE}) {
    SCOPED_TRACE(static_cast<int>(marker));
    // Markers of the same range that are no frame are passed over by their length.
    const Bytes file =
        concat({kStartOfImage, segment(0xC4, frameHeader(1, 1)), segment(0xC8, frameHeader(2, 2)),
                segment(0xCC, frameHeader(3, 3)), frameSegment(marker, 640, 480)});
    // The three skipped segments carry frame headers of other sizes. Searching the bytes would
    // meet 1 by 1 first, so 640 by 480 can only come from jumping by segment lengths.
    EXPECT_EQ(walk(file).result, probed("640", "480", ""));
  }
  const Bytes exifThumbnail = segment(
      0xE1, concat({{'E', 'x', 'i', 'f', 0, 0}, kStartOfImage, frameHeader(160, 120)}), 300);
  // `file` is a whole file here, not one block, so a case may be longer than what decodeJpeg is
  // first given.
  struct Case {
    const char* name;
    Bytes file;
    ProbeResult expected;
  };
  // The cases fall into three groups. A complete frame gives its size, even at offset 5080, behind
  // segments of 5004 and 74 bytes. A walk that runs off the end, or a frame that is cut, too short
  // or has a zero side, is unreadable without falling back on the search. A walk that loses its
  // way goes to the search, which accepts baseline frames with "JFIF" alone: it passes over the C2
  // frame of 6 by 6 and finds 5 by 4. A length below 2 is such a case, since the length counts its
  // own two bytes.
  const Case cases[] = {
      {"Exif first, its thumbnail passed over",
       concat({kStartOfImage, exifThumbnail, frameSegment(0xC0, 800, 600)}),
       probed("800", "600", "")},
      {"one component", concat({kStartOfImage, kJfifSegment, frameSegment(0xC0, 9, 7, 0x0B)}),
       probed("9", "7", "")},
      {"four components, Adobe segment",
       concat({kStartOfImage, segment(0xEE, {'A', 'd', 'o', 'b', 'e'}, 12),
               frameSegment(0xC2, 9, 7, 0x14)}),
       probed("9", "7", "")},
      {"fill bytes and markers without length",
       concat({kStartOfImage,
               {0xFF, 0xFF, 0xFF},
               kJfifSegment,
               {0xFF, 0x01, 0xFF, 0xD0},
               {0xFF, 0xD7, 0xFF, 0xFF},
               frameSegment(0xC1, 65535, 40000)}),
       probed("65535", "40000", "")},
      {"frame beyond the first block",
       concat({kStartOfImage, segment(0xE2, {}, 5000), segment(0xFE, {}, 70),
               frameSegment(0xC0, 3, 2)}),
       probed("3", "2", "")},
      {"frame segment ending where the file ends",
       concat({kStartOfImage, frameSegment(0xC0, 3, 2)}), probed("3", "2", "")},
      {"walk out of the file", concat({kStartOfImage, segment(0xE1, {}, 5000)}),
       failed(ProbeOutcome::unreadable)},
      {"file ends in a segment's length", concat({kStartOfImage, {0xFF, 0xE1, 0x13}}),
       failed(ProbeOutcome::unreadable)},
      {"file ends among fill bytes", concat({kStartOfImage, kJfifSegment, {0xFF, 0xFF}}),
       failed(ProbeOutcome::unreadable)},
      {"frame segment cut", concat({kStartOfImage, kJfifSegment, frameHeader(640, 480)}),
       failed(ProbeOutcome::unreadable)},
      {"frame segment too short for the size",
       concat({kStartOfImage, segment(0xC0, {8, 1, 0xE0, 0x02})}),
       failed(ProbeOutcome::unreadable)},
      {"zero width", concat({kStartOfImage, frameSegment(0xC0, 0, 480)}),
       failed(ProbeOutcome::unreadable)},
      {"zero height", concat({kStartOfImage, frameSegment(0xC2, 640, 0)}),
       failed(ProbeOutcome::unreadable)},
      // Where the walk cannot tell, the search of the first block decides.
      {"scan before any frame",
       concat({kStartOfImage, kJfifSegment, {0xFF, 0xDA, 0x00, 0x02}, frameHeader(5, 4)}),
       probed("5", "4", "")},
      {"end before any frame", concat({kStartOfImage, kJfifSegment, {0xFF, 0xD9}}),
       failed(ProbeOutcome::notJpeg)},
      {"no marker where one must stand",
       concat({kStartOfImage, kJfifSegment, {0x00}, frameSegment(0xC2, 6, 6), frameHeader(5, 4)}),
       probed("5", "4", "")},
      {"FF 00 where a marker must stand",
       concat({kStartOfImage, kJfifSegment, {0xFF, 0x00}, frameSegment(0xC2, 6, 6)}),
       failed(ProbeOutcome::notJpeg)},
      {"a length below 2",
       concat({kStartOfImage, {0xFF, 0xE1, 0x00, 0x01}, kJfifSegment, frameSegment(0xC2, 6, 6)}),
       failed(ProbeOutcome::notJpeg)},
      {"no FF D8 FF start", concat({kJfifSegment, frameSegment(0xC2, 6, 6)}),
       failed(ProbeOutcome::notJpeg)},
      {"FF D8 then no FF", concat({kStartOfImage, {0x00}, kJfifSegment, frameHeader(5, 4)}),
       probed("5", "4", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.file).result, c.expected);
  }
}

// Guards the cost of a probe as well as its answer: large segments must be jumped over, not read
// through.
TEST(DecodeJpeg, ReadsOnlyTheSegmentHeadersItJumpsToBeyondTheFirstBlock) {
  // A camera file: a 60000-byte Exif block, tables, the frame and image data.
  const Bytes image(200000, 0x55);
  // The Exif segment fills offsets 2 to 60005, the table segment 69 bytes from 60006, and the
  // frame 19 bytes from 60075. The last two lie close together, so one read at 60006 can serve
  // both.
  const Bytes file = concat({kStartOfImage,
                             segment(0xE1, {'E', 'x', 'i', 'f'}, 60000),
                             segment(0xDB, {}, 65),
                             frameSegment(0xC0, 4000, 3000),
                             {0xFF, 0xDA},
                             image});
  const WalkedFile walked = walk(file);
  EXPECT_EQ(walked.result, probed("4000", "3000", ""));
  // ASSERT ends the test here on a wrong count; reads[0] below would otherwise be taken from an
  // empty vector.
  ASSERT_EQ(walked.reads.size(), 1u);
  // Start-of-image marker, then the segment's marker and length, then its payload: 60006, the
  // first byte after the Exif segment.
  EXPECT_EQ(walked.reads[0].offset, 2u + 4 + 60000);
  EXPECT_LE(walked.reads[0].size, kJpegBlockSize);

  // Segments of 2000 bytes each: one read at the start of every segment.
  Bytes chained = kStartOfImage;
  for (int i = 0; i < 5; ++i) {
    // A payload of 1996 bytes plus 4 for marker and length makes 2000.
    chained = concat({chained, segment(0xE2, {}, 1996)});
  }
  const WalkedFile chain = walk(concat({chained, frameSegment(0xC0, 1, 1), image}));
  EXPECT_EQ(chain.result, probed("1", "1", ""));
  // The first segment header lies in the first block and costs no read. The five jumps that follow
  // lead to the four other segments and to the frame.
  ASSERT_EQ(chain.reads.size(), 5u);
  for (std::size_t i = 0; i < chain.reads.size(); ++i) {
    // The expected offsets run 2002, 4002, 6002, 8002 and 10002, the last being where the frame
    // starts. They also prove that the reads go forward with no repeats.
    EXPECT_EQ(chain.reads[i].offset, 2 + 2000 * (i + 1));
  }
  // A frame within the first block needs no read at all.
  EXPECT_TRUE(
      walk(concat({kStartOfImage, kJfifSegment, frameSegment(0xC2, 1, 1), image})).reads.empty());
}

// Runs the full path from a file name to the result on encoder output, where the tests above use
// headers built by hand. Progressive, grey and Exif-only JPEGs, which the block search alone would
// refuse, must give their size here. The last five cases pass a kind that does not fit the
// content: the kind given picks the decoder, and the content is not used to choose another.
TEST(ProbeImage, ProbesPicturesMadeByRealEncoders) {
  struct Case {
    const char* file;
    PictureKind kind;
    ProbeResult expected;
  };
  // The sizes and colour counts tests/fixtures/make_pictures.sh asked for.
  const Case cases[] = {
      {"gif_2.gif", PictureKind::gif, probed("37", "21", "2")},
      {"gif_16.gif", PictureKind::gif, probed("45", "23", "16")},
      {"gif_256.gif", PictureKind::gif, probed("27", "20", "256")},
      {"bmp_1.bmp", PictureKind::bmp, probed("33", "17", "2")},
      {"bmp_4.bmp", PictureKind::bmp, probed("35", "19", "16")},
      {"bmp_8.bmp", PictureKind::bmp, probed("39", "25", "256")},
      {"bmp_24.bmp", PictureKind::bmp, probed("21", "13", "16777216")},
      {"bmp_topdown.bmp", PictureKind::bmp, probed("21", "13", "16777216")},
      {"bmp_os2.bmp", PictureKind::bmp, probed("27", "15", "16")},
      {"jpeg_baseline.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_jfif_exif_thumb.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_progressive.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_grey.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_exif_only.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_cmyk.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_arithmetic.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_icc.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_comment.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"jpeg_camera.jpg", PictureKind::jpeg, probed("52", "36", "")},
      {"png_grey.png", PictureKind::png, probed("301", "17", "256")},
      {"png_grey_1.png", PictureKind::png, probed("33", "17", "2")},
      {"png_rgb.png", PictureKind::png, probed("35", "19", "16777216")},
      {"png_rgb_16.png", PictureKind::png, probed("35", "19", "")},
      {"png_palette.png", PictureKind::png, probed("37", "21", "16")},
      {"png_grey_alpha.png", PictureKind::png, probed("39", "23", "65536")},
      {"png_rgba.png", PictureKind::png, probed("41", "25", "4294967296")},
      {"webp_lossy.webp", PictureKind::webp, probed("301", "203", "")},
      {"webp_lossless.webp", PictureKind::webp, probed("301", "203", "")},
      {"webp_extended.webp", PictureKind::webp, probed("299", "201", "")},
      {"webp_lossy.webp", PictureKind::png, failed(ProbeOutcome::notPng)},
      {"png_rgb.png", PictureKind::webp, failed(ProbeOutcome::notWebp)},
      {"gif_256.gif", PictureKind::bmp, failed(ProbeOutcome::notBmp)},
      {"bmp_8.bmp", PictureKind::gif, failed(ProbeOutcome::notGif)},
      {"bmp_24.bmp", PictureKind::jpeg, failed(ProbeOutcome::notJpeg)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(probeImage(picturePath(c.file), c.kind), c.expected);
  }
}

// A fresh directory for files the test writes, removed afterwards.
class ProbeFiles : public ::testing::Test {
 protected:
  // Returns the full path so that a call can be passed straight to probeImage. Writing under a
  // name already used in the same test replaces what that name stands for in later probes.
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    testing::writeBytes(path, bytes);
    return path;
  }

  // Must stay declared before dir_, which is initialised from it; members are built in the order
  // of declaration.
  const testing::TempDir scratch_;
  std::string dir_ = scratch_.path().string();
};

// Too few bytes are unreadable for GIF and BMP, whatever they hold, but an empty JPEG is notJpeg,
// as in decodeJpegBlock. A missing file, a missing folder and an empty name are all notFound.
TEST_F(ProbeFiles, ShortFilesAndMissingOnes) {
  struct Case {
    const char* name;
    Bytes bytes;
    PictureKind kind;
    ProbeOutcome expected;
  };
  const Case cases[] = {
      {"empty.gif", {}, PictureKind::gif, ProbeOutcome::unreadable},
      {"ten.gif", Bytes(10, 'G'), PictureKind::gif, ProbeOutcome::unreadable},
      {"short.bmp", Bytes(28, 'x'), PictureKind::bmp, ProbeOutcome::unreadable},
      {"empty.jpg", {}, PictureKind::jpeg, ProbeOutcome::notJpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probeImage(write(c.name, c.bytes), c.kind), failed(c.expected));
  }
  EXPECT_EQ(probeImage(dir_ + "/absent.gif", PictureKind::gif), failed(ProbeOutcome::notFound));
  EXPECT_EQ(probeImage(dir_ + "/absent/x.jpg", PictureKind::jpeg), failed(ProbeOutcome::notFound));
  EXPECT_EQ(probeImage("", PictureKind::bmp), failed(ProbeOutcome::notFound));
}

// The frame segment is 19 bytes long, so keeping 3351 bytes is the least that succeeds. At 3345
// the size itself, in the bytes up to 3340, is still there, yet the segment is incomplete and the
// file counts as unreadable. At 3333 just the FF of the marker remains, and 2000 ends inside the
// Exif block.
TEST_F(ProbeFiles, FindsJpegsCutBeforeTheirFrameEndsUnreadable) {
  // jpeg_camera.jpg: Exif block at 2, frame segment at 3332 to 3351.
  struct Case {
    const char* file;
    std::size_t keep;
    ProbeOutcome expected;
  };
  const Case cases[] = {
      {"jpeg_camera.jpg", 2000, ProbeOutcome::unreadable},
      {"jpeg_camera.jpg", 3333, ProbeOutcome::unreadable},
      {"jpeg_camera.jpg", 3345, ProbeOutcome::unreadable},
      {"jpeg_camera.jpg", 3351, ProbeOutcome::probed},
      {"jpeg_comment.jpg", 1500, ProbeOutcome::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.keep));
    Bytes bytes = testing::readBytes(picturePath(c.file));
    // `keep` must not exceed the length of the fixture, or resize would pad with zeros and the
    // case would no longer test a cut file.
    bytes.resize(c.keep);
    EXPECT_EQ(probeImage(write("cut.jpg", bytes), PictureKind::jpeg).outcome, c.expected);
  }
}

// The bytes end after the first half of the height. The marker, length and precision are complete,
// so this is a recognised frame without a size, not a file without a frame.
TEST_F(ProbeFiles, FindsAShortJpegCutInsideItsSizeUnreadable) {
  const Bytes bytes =
      concat({kStartOfImage, kJfifSegment, Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01}});
  EXPECT_EQ(probeImage(write("cut.jpg", bytes), PictureKind::jpeg),
            failed(ProbeOutcome::unreadable));
}

TEST_F(ProbeFiles, WhatIsNoRegularFileIsUnreadableWithoutWaiting) {
  const std::string fifo = dir_ + "/pipe.gif";
  // ASSERT, because without the FIFO the probe below would meet a missing name and test nothing
  // about waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(std::filesystem::create_directory(dir_ + "/folder.bmp"), true);
  // A FIFO without a writer would block a plain open for good: the alarm
  // ends the test program instead of letting it hang.
  ::alarm(10);
  EXPECT_EQ(probeImage(fifo, PictureKind::gif), failed(ProbeOutcome::unreadable));
  ::alarm(0);
  EXPECT_EQ(probeImage(dir_ + "/folder.bmp", PictureKind::bmp), failed(ProbeOutcome::unreadable));
  // A device that opens at once and yields zeros without end, so success in opening or reading
  // does not prove a regular file. Had its zeros been decoded, the outcome would be notJpeg.
  EXPECT_EQ(probeImage("/dev/zero", PictureKind::jpeg), failed(ProbeOutcome::unreadable));
}

// Counts the entries of the process's own descriptor folder. The total also takes in "." and ".."
// and the descriptor opendir holds meanwhile, but this surplus is the same at each call, so two
// counts can be compared though neither is exact.
int countOpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

// Covers success, a kind that does not fit, a short file and a FIFO, as each may leave probeImage
// by a different way out. One descriptor lost per round would raise the count by 50.
TEST_F(ProbeFiles, LeavesNoFileOpenWhateverTheOutcome) {
  const std::string fifo = dir_ + "/pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string shortGif = write("short.gif", Bytes(3, 'G'));
  const int before = countOpenDescriptors();
  for (int round = 0; round < 50; ++round) {
    probeImage(picturePath("gif_2.gif"), PictureKind::gif);
    probeImage(picturePath("gif_2.gif"), PictureKind::jpeg);
    probeImage(picturePath("jpeg_baseline.jpg"), PictureKind::jpeg);
    probeImage(shortGif, PictureKind::gif);
    probeImage(fifo, PictureKind::jpeg);
  }
  EXPECT_EQ(countOpenDescriptors(), before);
}

// With a DirectoryNames object, a name that is not there as spelt may be matched without regard to
// case, provided exactly one file fits. The test needs a file system that tells case apart, since
// EXACT.GIF and exact.gif must be two files.
TEST_F(ProbeFiles, FallsBackToTheOneNameThatMatchesWithoutCase) {
  const Bytes gif = gifHeader("GIF89a", 640, 480, 0xF7);
  write("mount.gif", gif);
  // This and the next file both match TWIN.GIF without case, so neither may be chosen and the
  // probe ends in notFound.
  write("Twin.gif", gif);
  write("twin.GIF", gif);
  // Given another size and colour count than exact.gif, so that the result tells which of the two
  // was opened: 1 by 1 with 2 colours means the exact spelling won.
  write("EXACT.GIF", gifHeader("GIF89a", 1, 1, 0));
  write("exact.gif", gif);
  write("solo.gif", gif);

  // Shared by the probes below on purpose: what it learns of a folder is kept from one call to the
  // next, and the second half of the test depends on that.
  platform::DirectoryNames names;
  EXPECT_EQ(probeImage(dir_ + "/MOUNT.GIF", PictureKind::gif, &names), probed("640", "480", "256"));
  // Without the names object there is no fallback, so the same path that was just found is
  // notFound.
  EXPECT_EQ(probeImage(dir_ + "/MOUNT.GIF", PictureKind::gif), failed(ProbeOutcome::notFound));
  EXPECT_EQ(probeImage(dir_ + "/TWIN.GIF", PictureKind::gif, &names),
            failed(ProbeOutcome::notFound));
  EXPECT_EQ(probeImage(dir_ + "/EXACT.GIF", PictureKind::gif, &names), probed("1", "1", "2"));
  EXPECT_EQ(probeImage(dir_ + "/NONE.GIF", PictureKind::gif, &names),
            failed(ProbeOutcome::notFound));
  EXPECT_EQ(probeImage(dir_ + "/ABSENT/MOUNT.GIF", PictureKind::gif, &names),
            failed(ProbeOutcome::notFound));

  // Once the folder's names are read they say which file to open: a file
  // spelt exactly so, made after the read, is not tried first; a name they
  // cannot place is looked for as given, and so is one whose file is gone
  // from where they point.
  ASSERT_EQ(::mkfifo((dir_ + "/MOUNT.GIF").c_str(), 0600), 0);
  // Made after the names were read, so they do not list it. "LATER.GIF" is found as spelt, while
  // "Later.gif" has neither a listed match nor a file of that spelling.
  write("LATER.GIF", gifHeader("GIF89a", 2, 2, 0));
  // The names still hold both old twins and cannot decide between them, so TWIN.GIF is looked for
  // as given and the new 3 by 3 file is found.
  std::filesystem::remove(dir_ + "/Twin.gif");
  std::filesystem::remove(dir_ + "/twin.GIF");
  write("TWIN.GIF", gifHeader("GIF89a", 3, 3, 0));
  // Here the names do point to one file, solo.gif, but it is gone; the probe must then try
  // SOLO.GIF as given and find 4 by 4.
  std::filesystem::remove(dir_ + "/solo.gif");
  write("SOLO.GIF", gifHeader("GIF89a", 4, 4, 0));
  struct Case {
    const char* name;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"MOUNT.GIF", probed("640", "480", "256")},    {"LATER.GIF", probed("2", "2", "2")},
      {"Later.gif", failed(ProbeOutcome::notFound)}, {"TWIN.GIF", probed("3", "3", "2")},
      {"SOLO.GIF", probed("4", "4", "2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For MOUNT.GIF the answer must still come from mount.gif: the FIFO now bearing the exact name
    // would give unreadable if it were opened.
    EXPECT_EQ(probeImage(dir_ + "/" + c.name, PictureKind::gif, &names), c.expected);
  }

  // A bare file name is looked up in the current directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current directory belongs to the whole process. The result is therefore stored and the old
  // directory put back before anything is checked, so that later tests and the removal of the
  // scratch folder do not run from inside it.
  std::filesystem::current_path(dir_);
  // The same names object failed to place "Later.gif" under the full folder path. Finding
  // LATER.GIF now shows that the current directory's names are read separately, after that file
  // was made.
  const ProbeResult bare = probeImage("later.gif", PictureKind::gif, &names);
  std::filesystem::current_path(previous);
  EXPECT_EQ(bare, probed("2", "2", "2"));
}

}  // namespace
}  // namespace picdims
