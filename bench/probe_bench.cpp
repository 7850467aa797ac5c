// Measures what a picture probe costs next to the least any probe must pay:
// the bare open, reads and close of the same files. Two mixes of 10,000
// files each in a temporary directory: GIFs, BMPs and baseline JPEGs, read
// with one small read each; and camera JPEGs (the Exif block first, the frame
// beyond the first block, a second read) with PNGs. The floor reads, for every
// file, exactly the bytes its probe reads: the same offsets and sizes, found
// once beforehand. Both are timed in alternating rounds; the best round of
// each is printed per picture, with the ratios. The floor is also timed with
// the fstat that tells a regular file from a FIFO, a device or a directory,
// the one call a probe makes beyond it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/image_probe.h"

namespace {

constexpr int kPictureCount = 10000;
constexpr int kRounds = 7;

using Bytes = std::vector<unsigned char>;

struct Read {
  std::uint64_t offset;
  std::size_t size;
};

struct Picture {
  std::string path;
  picdims::PictureKind kind;
  std::vector<Read> reads;  // what its probe reads, in order
};

struct Source {
  std::string name;
  picdims::PictureKind kind;
  Bytes bytes;
};

Bytes readFixture(const char* file) {
  const std::filesystem::path path =
      std::filesystem::path(PICDIMS_SOURCE_DIR) / "tests/fixtures/pictures" / file;
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return bytes;
}

Source fixture(const char* file, picdims::PictureKind kind) {
  return {file, kind, readFixture(file)};
}

// A camera file as cameras write them: an Exif block of `exifSize` bytes
// first (maker notes, a thumbnail), then the picture of jpeg_baseline.jpg.
Source cameraJpeg(std::size_t exifSize) {
  const Bytes baseline = readFixture("jpeg_baseline.jpg");
  const std::size_t length = exifSize + 2;
  Bytes bytes = {0xFF,
                 0xD8,
                 0xFF,
                 0xE1,
                 static_cast<unsigned char>(length >> 8),
                 static_cast<unsigned char>(length),
                 'E',
                 'x',
                 'i',
                 'f',
                 0,
                 0};
  bytes.resize(4 + length, 0x20);
  bytes.insert(bytes.end(), baseline.begin() + 20, baseline.end());  // after SOI and JFIF
  return {"camera_" + std::to_string(exifSize) + ".jpg", picdims::PictureKind::jpeg, bytes};
}

std::size_t headerSize(picdims::PictureKind kind) {
  switch (kind) {
    case picdims::PictureKind::gif:
      return picdims::kGifHeaderSize;
    case picdims::PictureKind::bmp:
      return picdims::kBmpHeaderSize;
    case picdims::PictureKind::png:
      return picdims::kPngHeaderSize;
    case picdims::PictureKind::webp:
      return picdims::kWebpHeaderSize;
    case picdims::PictureKind::jpeg:
      break;
  }
  return picdims::kJpegBlockSize;
}

// The reads the probe of `source` makes: its header, and for a JPEG every
// read its walk asks for.
std::vector<Read> readsOf(const Source& source) {
  const std::size_t first = std::min(source.bytes.size(), headerSize(source.kind));
  std::vector<Read> reads = {{0, first}};
  if (source.kind == picdims::PictureKind::jpeg) {
    const Bytes& file = source.bytes;
    picdims::decodeJpeg(std::span(file.data(), first),
                        [&](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
                          reads.push_back({offset, size});
                          const std::size_t from = std::min<std::size_t>(offset, file.size());
                          const std::size_t got = std::min(size, file.size() - from);
                          std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(from), got,
                                      buffer);
                          return std::optional<std::size_t>(got);
                        });
  }
  return reads;
}

std::vector<Picture> makePictures(const std::filesystem::path& dir,
                                  const std::vector<Source>& sources) {
  std::filesystem::create_directory(dir);
  std::vector<std::vector<Read>> reads;
  for (const Source& source : sources) {
    reads.push_back(readsOf(source));
  }
  std::vector<Picture> pictures;
  for (int i = 0; i < kPictureCount; ++i) {
    const std::size_t which = static_cast<std::size_t>(i) % sources.size();
    const Source& source = sources[which];
    const std::filesystem::path to =
        dir / (std::to_string(i) + std::filesystem::path(source.name).extension().string());
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(source.bytes.data()),
               static_cast<std::streamsize>(source.bytes.size()));
    pictures.push_back({to.string(), source.kind, reads[which]});
  }
  return pictures;
}

using Clock = std::chrono::steady_clock;

double nanosecondsPerPicture(Clock::duration elapsed) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / kPictureCount;
}

// The floor: open, the probe's reads, close; with `checked`, also the fstat
// that tells a regular file from a FIFO or a device.
double timeReads(const std::vector<Picture>& pictures, bool checked, std::size_t& bytesRead) {
  std::array<unsigned char, picdims::kJpegBlockSize> buffer;
  const Clock::time_point start = Clock::now();
  for (const Picture& picture : pictures) {
    const int fd = ::open(picture.path.c_str(), O_RDONLY);
    struct stat status;
    if (fd < 0 || (checked && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)))) {
      std::perror(picture.path.c_str());
      std::exit(1);
    }
    for (const Read& read : picture.reads) {
      const ssize_t count = ::pread(fd, buffer.data(), read.size, static_cast<off_t>(read.offset));
      bytesRead += count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    ::close(fd);
  }
  return nanosecondsPerPicture(Clock::now() - start);
}

double timeProbes(const std::vector<Picture>& pictures, std::size_t& probedCount) {
  const Clock::time_point start = Clock::now();
  for (const Picture& picture : pictures) {
    const picdims::ProbeResult result = picdims::probeImage(picture.path, picture.kind);
    probedCount += result.outcome == picdims::ProbeOutcome::probed ? 1 : 0;
  }
  return nanosecondsPerPicture(Clock::now() - start);
}

// Times one mix and prints its figures; false when a probe failed.
bool measure(const char* title, const std::filesystem::path& dir,
             const std::vector<Source>& sources) {
  const std::vector<Picture> pictures = makePictures(dir, sources);
  std::size_t reads = 0;
  for (const Picture& picture : pictures) {
    reads += picture.reads.size();
  }
  std::size_t bytesRead = 0;
  std::size_t probedCount = 0;
  timeReads(pictures, false, bytesRead);  // warm the caches for both
  timeReads(pictures, true, bytesRead);
  timeProbes(pictures, probedCount);
  double bestBare = 1e30;
  double bestChecked = 1e30;
  double bestProbe = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    bestBare = std::min(bestBare, timeReads(pictures, false, bytesRead));
    bestChecked = std::min(bestChecked, timeReads(pictures, true, bytesRead));
    bestProbe = std::min(bestProbe, timeProbes(pictures, probedCount));
  }
  if (probedCount != static_cast<std::size_t>(kPictureCount) * (kRounds + 1)) {
    std::fprintf(stderr, "%s: only %zu of the probes succeeded\n", title, probedCount);
    return false;
  }
  std::printf("%s\n", title);
  std::printf("pictures: %d, reads a picture: %.2f, rounds: %d (best round shown)\n", kPictureCount,
              static_cast<double>(reads) / kPictureCount, kRounds);
  std::printf("  open/read/close:       %8.0f ns per picture\n", bestBare);
  std::printf("  open/fstat/read/close: %8.0f ns per picture\n", bestChecked);
  std::printf("  probeImage:            %8.0f ns per picture\n", bestProbe);
  std::printf("  ratio to open/read/close:       %5.2f (goal: at most 1.20)\n",
              bestProbe / bestBare);
  std::printf("  ratio to open/fstat/read/close: %5.2f\n", bestProbe / bestChecked);
  return true;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/probe_bench_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  using picdims::PictureKind;
  const bool classic =
      measure("GIF, BMP and baseline JPEG pictures, one read each", dir / "classic",
              {fixture("gif_2.gif", PictureKind::gif), fixture("gif_256.gif", PictureKind::gif),
               fixture("bmp_8.bmp", PictureKind::bmp), fixture("bmp_24.bmp", PictureKind::bmp),
               fixture("jpeg_baseline.jpg", PictureKind::jpeg),
               fixture("jpeg_jfif_exif_thumb.jpg", PictureKind::jpeg)});
  const bool camera = measure(
      "Camera JPEGs (Exif block first, frame beyond the first block) and PNGs", dir / "camera",
      {cameraJpeg(12000), fixture("png_rgb.png", PictureKind::png), cameraJpeg(30000),
       fixture("png_rgba.png", PictureKind::png), fixture("jpeg_camera.jpg", PictureKind::jpeg),
       fixture("png_palette.png", PictureKind::png)});
  std::filesystem::remove_all(dir);
  return classic && camera ? 0 : 1;
}
