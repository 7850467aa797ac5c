// Measures the record loop over a listing as operators keep it (sections
// under headings of 31 to 33 characters, short "|" lines, pictures named in
// capitals) with its pictures probed ahead by each of the given numbers of
// worker threads (0: none), beside the
// bare open, read and close of the same pictures. Once over a folder whose
// files are named as the listing names them, once over one whose files are
// in lower case. The sides run in interleaved rounds, each a run of its own
// with the folder read anew; printed are the median and the fastest round.
//
//   listing_bench [PICTURES [WORKERS...]]   (default 10000 pictures; workers 0
//                                            and the count a run takes, "auto")
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "listing/probe_ahead.h"
#include "listing/record_loop.h"
#include "platform/byte_stream.h"
#include "platform/directory_names.h"
#include "platform/line_file.h"
#include "run/reporter.h"
#include "run/run_options.h"
#include "support/listing_lines.h"
#include "support/pictures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;

class NullSink : public picdims::platform::ByteSink {
 public:
  void write(std::string_view bytes) override { written += bytes.size(); }
  std::size_t written = 0;
};

struct Area {
  fs::path folder;
  std::vector<std::string> files;  // as stored
  fs::path listing;
};

// The pictures, named as `store` makes of "P0000001.GIF" and so on, and a
// listing that names them in capitals.
Area makeArea(const fs::path& root, const std::string& name, int count, bool lowerCase) {
  const char* const sources[] = {"gif_256.gif", "bmp_8.bmp", "jpeg_baseline.jpg"};
  const char* const extensions[] = {"GIF", "BMP", "JPG"};
  const char* const headings[] = {"Landscapes and the sea, volume 2",
                                  "Space, planets and the deep sky",
                                  "Door programs for the whole board"};
  Area area;
  area.folder = root / name;
  fs::create_directory(area.folder);
  area.listing = root / (name + ".lst");
  std::ofstream listing(area.listing, std::ios::binary);
  listing << "=====[  The Graphics Gallery  ]=====\r\n\r\n%C:\\PCB\\DIR\\NOTICE\r\n";
  for (int i = 0; i < count; ++i) {
    if (i % 40 == 0) {
      listing << "\r\n" << headings[(i / 40) % 3] << "\r\n";
    }
    if (i % 25 == 7) {
      listing << "  |\r\n";
    }
    char picture[32];
    std::snprintf(picture, sizeof picture, "P%07d.%s", i + 1, extensions[i % 3]);
    std::string stored = picture;
    if (lowerCase) {
      std::transform(stored.begin(), stored.end(), stored.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    fs::copy_file(picdims::testing::picturePath(sources[i % 3]), area.folder / stored);
    area.files.push_back(stored);
    listing << picdims::testing::entryLine(picture, "Scanned from a print of the uploader",
                                           "123456", "03-14-93")
            << "\r\n";
    if (i % 3 == 0) {
      listing << picdims::testing::continuationLine("More of the series on the board") << "\r\n";
    }
  }
  listing << "\r\n-- end --\r\n\x1a";
  return area;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: open, one read of the probe's size, close, for every picture.
double timeFloor(const Area& area) {
  std::array<unsigned char, 1024> buffer;
  const Clock::time_point start = Clock::now();
  for (const std::string& file : area.files) {
    const std::string path = (area.folder / file).string();
    const int fd = ::open(path.c_str(), O_RDONLY);
    const std::size_t size = file.back() == 'f' || file.back() == 'F'   ? 11
                             : file.back() == 'p' || file.back() == 'P' ? 29
                                                                        : 1024;
    if (fd < 0 || ::read(fd, buffer.data(), size) < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    ::close(fd);
  }
  return secondsSince(start);
}

// One run of the record loop over the area's listing, as a run of the
// program makes it with /K:N /V:N; with `workers`, pictures probed ahead.
double timeLoop(const Area& area, unsigned workers, long long& changed) {
  const Clock::time_point start = Clock::now();
  const picdims::platform::FileDescriptor fd(::open(area.listing.c_str(), O_RDONLY | O_CLOEXEC));
  picdims::RunOptions options;
  options.backup = false;
  options.verbose = false;
  options.diskDirPath = area.folder.string();
  picdims::platform::FdSource source(fd.get());
  picdims::platform::LineReader listing(source);
  NullSink workSink;
  picdims::platform::LineWriter work(workSink);
  work.deferWriting(listing);
  NullSink screen;
  picdims::Reporter reporter(screen, options);
  picdims::platform::DirectoryNames folders;
  std::optional<picdims::ProbeAheadPlan> plan;
  if (workers > 0) {
    plan = picdims::ProbeAheadPlan{fd.get(), workers};
  }
  changed = picdims::runRecordLoop(listing, work, options, reporter, [] {}, plan, &folders);
  work.flush();
  return secondsSince(start);
}

struct Figures {
  double median;
  double fastest;
};

Figures figuresOf(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return {n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2, times.front()};
}

// One row for each of `workers` (0: no threads), its sides and the floor
// interleaved in every round.
void measure(const char* label, const Area& area, int count, const std::vector<unsigned>& workers) {
  std::vector<double> floor;
  std::vector<std::vector<double>> loops(workers.size());
  long long changed = 0;
  timeFloor(area);  // warm the caches for every side
  timeLoop(area, 0, changed);
  for (int round = 0; round < kRounds; ++round) {
    floor.push_back(timeFloor(area));
    for (std::size_t i = 0; i < workers.size(); ++i) {
      loops[i].push_back(timeLoop(area, workers[i], changed));
      if (changed != count) {
        std::fprintf(stderr, "%s: %lld of %d entries changed with %u workers\n", label, changed,
                     count, workers[i]);
        std::exit(1);
      }
    }
  }
  const Figures f = figuresOf(floor);
  std::optional<Figures> alone;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    if (workers[i] == 0) {
      alone = figuresOf(loops[i]);
    }
  }
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const Figures t = figuresOf(loops[i]);
    char overNone[64] = "-";
    if (alone && workers[i] > 0) {
      std::snprintf(overNone, sizeof overNone, "%.2fx (%s)", t.median / alone->median,
                    t.median <= alone->median ? "never slower: met" : "never slower: NOT met");
    }
    std::printf("| %s | %u | %.1f / %.1f ms | %.1f / %.1f ms | %.2fx / %.2fx | %s |\n", label,
                workers[i], f.median * 1e3, f.fastest * 1e3, t.median * 1e3, t.fastest * 1e3,
                t.median / f.median, t.fastest / f.fastest, overNone);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  // The worker counts to compare; "auto" is the count a run takes here.
  std::vector<unsigned> workers;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    workers.push_back(word == "auto" ? picdims::ProbeAhead::suitableWorkers()
                                     : static_cast<unsigned>(std::atoi(argv[i])));
  }
  if (workers.empty()) {
    workers = {0, picdims::ProbeAhead::suitableWorkers()};
  }
  std::string pattern = (fs::temp_directory_path() / "listing_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  const Area exact = makeArea(root, "exact", count, false);
  const Area lower = makeArea(root, "lower", count, true);
  std::printf(
      "Record loop over a listing as operators keep it, %d pictures, on %u usable cores (a run "
      "here takes %u probe workers); %d interleaved rounds, median / fastest:\n\n",
      count, picdims::ProbeAhead::usableCores(), picdims::ProbeAhead::suitableWorkers(),
      kRounds);
  std::printf(
      "| Folder | probe workers | open/read/close | record loop | loop over the floor | loop "
      "over no threads (medians) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  measure("names as in the listing", exact, count, workers);
  measure("names in lower case", lower, count, workers);
  fs::remove_all(root);
  return 0;
}
