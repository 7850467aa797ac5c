// Feeds arbitrary bytes to the GIF, BMP, JPEG, PNG and WebP header decoders and checks
// what must hold for any input: the outcome fits the bytes, every number text
// is plain decimal digits, a JPEG size found by the search comes from a frame
// header present in the first 1024 bytes, and the walk of a JPEG's marker
// segments, reading the file a block at a time, ends as a walk over all of
// its bytes at once does.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_probe.h"

namespace {

using picdims::ProbeOutcome;
using picdims::ProbeResult;

// Aborting is what makes the fuzzer keep the input as a failing case; unlike assert, this test
// also stays in builds that define NDEBUG.
void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Digits only, no leading zero except for zero itself, at most `maxDigits`.
bool isNumberText(const std::string& text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Clearing the lowest set bit leaves zero only for a power of two: 256 & 255 is 0, but 24 & 23 is
// 16. The ten-digit limit, tested first, keeps std::stoull from throwing. "1" is refused because a
// value must be at least 2.
bool isPowerOfTwoText(const std::string& text) {
  if (!isNumberText(text, 10)) {
    return false;
  }
  const std::uint64_t value = std::stoull(text);
  return value >= 2 && (value & (value - 1)) == 0;
}

// A decoder that reports failure must leave the info at its defaults, so no half-read size can
// leak out beside a failed outcome.
void checkCommon(const ProbeResult& result) {
  if (result.outcome != ProbeOutcome::probed) {
    require(result.info == picdims::ImageInfo{});
  }
}

// The length test must come before the signature test, since the lines after it index the bytes
// directly. A short input is therefore unreadable even when it begins with "GIF".
void checkGif(std::span<const unsigned char> data) {
  const ProbeResult result = picdims::decodeGifHeader(data);
  checkCommon(result);
  if (data.size() < picdims::kGifHeaderSize) {
    require(result.outcome == ProbeOutcome::unreadable);
    return;
  }
  const bool signature = data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
  require(result.outcome == (signature ? ProbeOutcome::probed : ProbeOutcome::notGif));
  if (signature) {
    require(isNumberText(result.info.widthText, 5) && isNumberText(result.info.heightText, 5));
    // The width is stored low byte first: bytes 0x40 0x01 give 64 + 256 = 320. The height is
    // checked for its form only.
    require(std::stoul(result.info.widthText) == data[6] + 256u * data[7]);
    require(isPowerOfTwoText(result.info.colourText) && std::stoul(result.info.colourText) <= 256);
  }
}

// Ten digits are enough for the largest 32-bit value, 4294967295. Unlike a GIF's, the colour text
// may be empty here.
void checkBmp(std::span<const unsigned char> data) {
  const ProbeResult result = picdims::decodeBmpHeader(data);
  checkCommon(result);
  if (data.size() < picdims::kBmpHeaderSize) {
    require(result.outcome == ProbeOutcome::unreadable);
    return;
  }
  const bool signature = data[0] == 'B' && data[1] == 'M';
  require(result.outcome == (signature ? ProbeOutcome::probed : ProbeOutcome::notBmp));
  if (signature) {
    require(isNumberText(result.info.widthText, 10) && isNumberText(result.info.heightText, 10));
    require(result.info.colourText.empty() || isPowerOfTwoText(result.info.colourText));
  }
}

void checkJpeg(std::span<const unsigned char> data) {
  const ProbeResult result = picdims::decodeJpegBlock(data);
  checkCommon(result);
  require(result.outcome == ProbeOutcome::probed || result.outcome == ProbeOutcome::notJpeg ||
          result.outcome == ProbeOutcome::unreadable);

  // Bytes beyond the block are never looked at, and missing ones read as zero,
  // except that a size they would make up is no size: such a file is unreadable.
  std::array<unsigned char, picdims::kJpegBlockSize> block{};
  // The count is the smaller of the two sizes, so a long input cannot overrun the block and a
  // short one leaves zeros behind it.
  std::copy_n(data.begin(), std::min(data.size(), block.size()), block.begin());
  const ProbeResult filled = picdims::decodeJpegBlock(block);
  // Example of the allowed difference: the data ends just after the high width byte, 0x01. The
  // filled block then shows a width of 256 + 0, while the short data must be reported as
  // unreadable.
  require(filled == result ||
          (data.size() < block.size() && filled.outcome == ProbeOutcome::probed &&
           result.outcome == ProbeOutcome::unreadable));

  if (result.outcome != ProbeOutcome::probed) {
    return;
  }
  const std::array<unsigned char, 4> jfif = {'J', 'F', 'I', 'F'};
  require(std::search(block.begin(), block.end(), jfif.begin(), jfif.end()) != block.end());
  require(isNumberText(result.info.widthText, 5) && isNumberText(result.info.heightText, 5));
  require(result.info.colourText.empty());

  // The size is that of one frame header pattern lying wholly in the block.
  const std::array<unsigned char, 5> pattern = {0xFF, 0xC0, 0x00, 0x11, 0x08};
  bool matched = false;
  // The first pattern found need not be the one the decoder used, so the search resumes one byte
  // after each hit that does not match. The loop cannot run on: when no further pattern exists,
  // the require in it aborts.
  for (auto hit = block.begin(); !matched; ++hit) {
    hit = std::search(hit, block.end(), pattern.begin(), pattern.end());
    require(hit != block.end());
    const std::size_t p = static_cast<std::size_t>(hit - block.begin());
    // The bound is tested first because it guards the indexing below, up to p + 8. It also uses
    // the real data size, so zero filling never counts as a size. The height comes before the
    // width, high byte first: 01 E0 02 80 is 480 high and 640 wide.
    matched = p + 8 < std::min(block.size(), data.size()) &&
              std::stoul(result.info.heightText) == 256u * block[p + 5] + block[p + 6] &&
              std::stoul(result.info.widthText) == 256u * block[p + 7] + block[p + 8];
  }
}

// Used for PNG and WebP, where a probed size must not be zero.
bool isSizeText(const std::string& text) { return isNumberText(text, 10) && text != "0"; }

void checkPng(std::span<const unsigned char> data) {
  const ProbeResult result = picdims::decodePngHeader(data);
  checkCommon(result);
  if (data.size() < picdims::kPngHeaderSize) {
    require(result.outcome == ProbeOutcome::unreadable);
    return;
  }
  const std::array<unsigned char, 8> signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The signature alone is not enough: the first chunk must also be named IHDR, as the fixed
  // offsets used below are those of that chunk's fields.
  const bool isPng = std::equal(signature.begin(), signature.end(), data.begin()) &&
                     data[12] == 'I' && data[13] == 'H' && data[14] == 'D' && data[15] == 'R';
  if (!isPng) {
    require(result.outcome == ProbeOutcome::notPng);
    return;
  }
  const unsigned char colourType = data[25];
  const bool knownType =
      colourType == 0 || colourType == 2 || colourType == 3 || colourType == 4 || colourType == 6;
  const auto isZero = [&](std::size_t at) {
    return std::all_of(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       [](unsigned char b) { return b == 0; });
  };
  const bool sized = !isZero(16) && !isZero(20);
  // The file is already known to be a PNG here, so a bad header makes it unreadable, not notPng:
  // colour type 5, for example, or four zero bytes as the width at 16 or the height at 20.
  require(result.outcome == (knownType && sized ? ProbeOutcome::probed : ProbeOutcome::unreadable));
  if (result.outcome == ProbeOutcome::probed) {
    require(isSizeText(result.info.widthText) && isSizeText(result.info.heightText));
    require(result.info.colourText.empty() || isPowerOfTwoText(result.info.colourText));
  }
}

void checkWebp(std::span<const unsigned char> data) {
  const ProbeResult result = picdims::decodeWebpHeader(data);
  checkCommon(result);
  require(result.outcome == ProbeOutcome::probed || result.outcome == ProbeOutcome::notWebp ||
          result.outcome == ProbeOutcome::unreadable);
  // False when the data ends before the text would, so callers need no length test of their own.
  // The cast matters because char may be signed while the data bytes are not.
  const auto holds = [&](std::size_t at, std::string_view text) {
    return data.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char t, unsigned char b) { return static_cast<unsigned char>(t) == b; });
  };
  // Without the container's marks either failure outcome is accepted, since a short input may fail
  // for its length or for its content.
  if (!holds(0, "RIFF") || !holds(8, "WEBP")) {
    require(result.outcome != ProbeOutcome::probed);
    return;
  }
  if (result.outcome == ProbeOutcome::probed) {
    require(holds(12, "VP8 ") || holds(12, "VP8L") || holds(12, "VP8X"));
    require(isSizeText(result.info.widthText) && isSizeText(result.info.heightText));
    require(result.info.colourText.empty());
    // 14 bits for the lossy and lossless forms, 24 for the extended one.
    const unsigned long limit = holds(12, "VP8X") ? (1ul << 24) : (1ul << 14);
    // The limit itself is allowed because the lossless and extended forms store each size less
    // one: 14 bits all set, 16383, mean 16384.
    require(std::stoul(result.info.widthText) <= limit &&
            std::stoul(result.info.heightText) <= limit);
  }
}

// The walk over the whole file at once: the frame segment's offset, or
// -1 when the walk runs out of the file, -2 when the first block decides.
long long referenceWalk(std::span<const unsigned char> file) {
  // Starts behind the two-byte start marker, which the caller has already tested.
  std::size_t pos = 2;
  for (;;) {
    if (pos >= file.size()) {
      return -1;
    }
    if (file[pos] != 0xFF) {
      return -2;
    }
    // A marker may be preceded by extra 0xFF fill bytes. This stops on the last of them, so the
    // marker code is at pos + 1 and a returned offset counts from that last 0xFF.
    while (pos + 1 < file.size() && file[pos + 1] == 0xFF) {
      ++pos;
    }
    if (pos + 1 >= file.size()) {
      return -1;
    }
    const unsigned char m = file[pos + 1];
    // These markers carry no length field; reading one would take the following marker's bytes for
    // a length.
    if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      pos += 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9 || m == 0x00) {
      return -2;
    }
    // C4, C8 and CC lie inside the frame range but do not start a frame, so they are stepped over
    // by their length like other segments.
    const bool frame = (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xDE;
    if (frame) {
      return static_cast<long long>(pos);
    }
    if (pos + 3 >= file.size()) {
      return -1;
    }
    // The length counts its own two bytes but not the marker's, hence the minimum of 2 and the
    // extra 2 in the step: a segment at 20 with length 16 leads to 38. A step past the end is
    // caught at the top of the loop.
    const std::size_t length = 256u * file[pos + 2] + file[pos + 3];
    if (length < 2) {
      return -2;
    }
    pos += 2 + length;
  }
}

void checkJpegWalk(std::span<const unsigned char> data) {
  const std::span<const unsigned char> first =
      data.first(std::min(data.size(), picdims::kJpegBlockSize));
  // Counts the calls of the reader below. Each step of the walk moves at least two bytes forward,
  // which is why half the file's size can bound the count at the end.
  std::size_t reads = 0;
  const ProbeResult result = picdims::decodeJpeg(
      first, [&](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
        require(size <= picdims::kJpegBlockSize);
        ++reads;
        // Clamping the offset first keeps the subtraction below from wrapping round; a read past
        // the end then yields zero bytes, not a failure.
        const std::size_t from = std::min<std::uint64_t>(offset, data.size());
        const std::size_t got = std::min(size, data.size() - from);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), got, buffer);
        return std::optional<std::size_t>(got);
      });
  checkCommon(result);
  const bool walked = data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  const long long frame = walked ? referenceWalk(data) : -2;
  // When the walk gives no verdict, or the file does not begin with FF D8 FF, the result must
  // equal that of the block search alone.
  if (frame == -2) {
    require(result == picdims::decodeJpegBlock(first));
    return;
  }
  if (frame == -1) {
    require(result.outcome == ProbeOutcome::unreadable);
    return;
  }
  const std::size_t p = static_cast<std::size_t>(frame);
  // The first test guards the indexing in the others. A length of 7 just covers the length field,
  // the precision byte and both sizes, and the segment must end inside the file: at 20 with length
  // 17 it needs 39 bytes.
  const bool whole = p + 8 < data.size() && 256u * data[p + 2] + data[p + 3] >= 7 &&
                     p + 2 + 256u * data[p + 2] + data[p + 3] <= data.size();
  // Zero stands in for a frame that is cut short, so it shares the unreadable branch with a frame
  // whose stored size is zero.
  const unsigned height = whole ? 256u * data[p + 5] + data[p + 6] : 0;
  const unsigned width = whole ? 256u * data[p + 7] + data[p + 8] : 0;
  if (width == 0 || height == 0) {
    require(result.outcome == ProbeOutcome::unreadable);
    return;
  }
  require(result.outcome == ProbeOutcome::probed && result.info.colourText.empty());
  require(result.info.widthText == std::to_string(width) &&
          result.info.heightText == std::to_string(height));
  // A read for each block the walk jumps into, at most.
  require(reads <= data.size() / 2);
}

}  // namespace

// No minimum size is asked for: an empty input goes through every check too, so each one has to
// test the size before it indexes the data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  checkGif(bytes);
  checkBmp(bytes);
  checkJpeg(bytes);
  checkJpegWalk(bytes);
  checkPng(bytes);
  checkWebp(bytes);
  return 0;
}
