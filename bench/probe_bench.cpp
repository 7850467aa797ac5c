// Measures what a picture probe costs next to the least any probe must pay:
// the bare open, read and close of the same files. Copies the test pictures
// into 10,000 files in a temporary directory, times them in alternating
// rounds and prints the best round of each per picture, and the ratios. The
// floor is also timed with the fstat that tells a regular file from a FIFO,
// a device or a directory, the one call a probe makes beyond it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_probe.h"

namespace {

constexpr int kPictureCount = 10000;
constexpr int kRounds = 7;

struct Picture {
  std::string path;
  picdims::PictureKind kind;
  std::size_t readSize;
};

struct Source {
  const char* file;
  picdims::PictureKind kind;
};

std::vector<Picture> makePictures(const std::filesystem::path& dir) {
  const std::filesystem::path fixtures =
      std::filesystem::path(PICDIMS_SOURCE_DIR) / "tests/fixtures/pictures";
  const Source sources[] = {
      {"gif_2.gif", picdims::PictureKind::gif},
      {"gif_256.gif", picdims::PictureKind::gif},
      {"bmp_8.bmp", picdims::PictureKind::bmp},
      {"bmp_24.bmp", picdims::PictureKind::bmp},
      {"jpeg_baseline.jpg", picdims::PictureKind::jpeg},
      {"jpeg_jfif_exif_thumb.jpg", picdims::PictureKind::jpeg},
  };
  std::vector<Picture> pictures;
  for (int i = 0; i < kPictureCount; ++i) {
    const Source& source = sources[i % std::size(sources)];
    const std::filesystem::path from = fixtures / source.file;
    std::string name = std::to_string(i);
    name += from.extension().string();
    const std::filesystem::path to = dir / name;
    std::filesystem::copy_file(from, to);
    const std::size_t readSize = source.kind == picdims::PictureKind::gif ? picdims::kGifHeaderSize
                                 : source.kind == picdims::PictureKind::bmp
                                     ? picdims::kBmpHeaderSize
                                     : picdims::kJpegBlockSize;
    pictures.push_back({to.string(), source.kind, readSize});
  }
  return pictures;
}

using Clock = std::chrono::steady_clock;

double nanosecondsPerPicture(Clock::duration elapsed) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / kPictureCount;
}

// The floor: open, one read of the probe's size, close; with `checked`, also
// the fstat that tells a regular file from a FIFO or a device.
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
    const ssize_t count = ::read(fd, buffer.data(), picture.readSize);
    bytesRead += count > 0 ? static_cast<std::size_t>(count) : 0;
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

}  // namespace

int main() {
  char pattern[] = "/tmp/probe_bench_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const std::vector<Picture> pictures = makePictures(dir);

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
  std::filesystem::remove_all(dir);

  if (probedCount != static_cast<std::size_t>(kPictureCount) * (kRounds + 1)) {
    std::fprintf(stderr, "only %zu of the probes succeeded\n", probedCount);
    return 1;
  }
  std::printf("pictures: %d, rounds: %d (best round shown), bytes read: %zu\n", kPictureCount,
              kRounds, bytesRead);
  std::printf("open/read/close:       %8.0f ns per picture\n", bestBare);
  std::printf("open/fstat/read/close: %8.0f ns per picture\n", bestChecked);
  std::printf("probeImage:            %8.0f ns per picture\n", bestProbe);
  std::printf("ratio to open/read/close:       %5.2f (goal: at most 1.20)\n", bestProbe / bestBare);
  std::printf("ratio to open/fstat/read/close: %5.2f\n", bestProbe / bestChecked);
  return 0;
}
