// A dry run end to end: it shows what a real run shows, less the backup and
// replacement lines, plus the diff of each listing that a real run replaces;
// and it leaves the area, bytes and times, as it found it.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <map>

#include "e2e/gallery.h"
#include "e2e/run_helpers.h"
#include "support/pictures.h"

namespace picdims::testing {
namespace {

namespace fs = std::filesystem;

// Every file and folder under `root` with its bytes and modification time,
// the root's own time included.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const fs::path& root) {
  auto timeOf = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  };
  std::map<std::string, std::pair<std::string, std::int64_t>> files;
  files["."] = {"", timeOf(root)};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string bytes = entry.is_regular_file() ? readFile(entry.path()) : "";
    files[fs::relative(entry.path(), root).string()] = {bytes, timeOf(entry.path())};
  }
  return files;
}

// What `diff -u` shows of the change from `before` to `after`, lines taken
// without their CR, under the header a dry run gives the listing `name`.
std::string unifiedDiff(const fs::path& before, const fs::path& after, const std::string& name) {
  const std::string command =
      "diff -u --strip-trailing-cr '" + before.string() + "' '" + after.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, n);
  }
  ::pclose(pipe);
  if (text.empty()) {
    return text;
  }
  std::string shown = "--- " + name + "\r\n+++ " + name + " (new)\r\n";
  std::size_t at = text.find('\n', text.find('\n') + 1) + 1;  // past diff's own header
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    shown += text.substr(at, end - at) + "\r\n";
    at = end + 1;
  }
  return shown;
}

// A listing long enough to have its pictures probed ahead, with a tag to put
// in place every 40 entries.
void makeLongListing(const fs::path& area, const std::string& name) {
  fs::create_directories(area / "files");
  copyPicture("gif_2.gif", area / "files" / "p.gif", fs::copy_options::skip_existing);
  std::vector<std::string> lines = {"Long listing", ""};
  for (int i = 0; i < 4000; ++i) {
    const std::string number = std::to_string(i);
    lines.push_back(i % 40 == 7 ? entryLine("P.GIF", "picture " + number)
                                : entryLine("F" + number + ".ZIP", "archive number " + number));
    if (i % 3 == 0) {
      lines.push_back(continuationLine("more about " + number));
    }
  }
  writeFile(area / name, joined(lines));
}

// `screen` of a real run with the dry run's banner, its backup lines left out
// and each replacement line taken by the diff in `diffs`, in order.
std::string dryRunScreenOf(std::string screen, const std::vector<std::string>& diffs) {
  if (screen.starts_with(kBanner)) {
    screen.replace(0, kBanner.size(), kDryRunBanner);
  }
  for (std::size_t at; (at = screen.find("Making Backup File '")) != std::string::npos;) {
    screen.erase(at, screen.find("Done!\r\n\r\n", at) + 9 - at);
  }
  std::size_t from = 0;
  for (const std::string& diff : diffs) {
    const std::size_t at = screen.find(kMoved, from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no replacement line for a diff";
      return screen;
    }
    screen.replace(at, kMoved.size(), diff + "\r\n");
    from = at + diff.size() + 2;
  }
  EXPECT_EQ(screen.find(kMoved, from), std::string::npos) << "a replacement without its diff";
  return screen;
}

TEST(DryRun, ShowsTheChangesARealRunThenMakesAndLeavesEveryFileAsItWas) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::size_t dryRunAt;               // where --dry-run stands among the arguments
    std::vector<std::string> listings;  // as named on the command line or in the input list
    // The listings a real run replaces: file, and name as shown.
    std::vector<std::pair<std::string, std::string>> changed;
  };
  const Case cases[] = {
      {"a gallery, logged",
       {"gallery.lst", "files", "/L"},
       0,
       {"gallery.lst"},
       {{"gallery.lst", "GALLERY.LST"}}},
      {"a gallery, quietly",
       {"gallery.lst", "files", "/V:N", "/K:N"},
       4,
       {"gallery.lst"},
       {{"gallery.lst", "GALLERY.LST"}}},
      {"an input list of a long listing, an unchanged one and the gallery",
       {"@lists", "/L:run.log"},
       1,
       {"long.lst", "same.lst", "gallery.lst"},
       {{"long.lst", "long.lst"}, {"gallery.lst", "gallery.lst"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir area, saved;
    makeGallery(area.path(), "gallery.lst");
    makeLongListing(area.path(), "long.lst");
    writeFile(area / "same.lst", joined({"Nothing to tag", entryLine("A.ZIP", "an archive")}));
    writeFile(area / "lists", "long.lst files\r\nsame.lst\r\ngallery.lst files\r\n");
    // Times well in the past, so that any write would show.
    for (const auto& entry : fs::recursive_directory_iterator(area.path())) {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
    }
    fs::last_write_time(area.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
    const auto before = snapshot(area.path());

    std::vector<std::string> dryArguments = c.arguments;
    dryArguments.insert(dryArguments.begin() + static_cast<std::ptrdiff_t>(c.dryRunAt),
                        "--dry-run");
    const RunOutput dry = runPicdims(area.path(), dryArguments);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(snapshot(area.path()), before) << "a dry run writes nothing";

    for (const std::string& listing : c.listings) {
      fs::copy_file(area / listing, saved / listing);
    }
    const RunOutput real = runPicdims(area.path(), c.arguments);
    EXPECT_EQ(real.status, 0);
    std::vector<std::string> diffs;
    for (const auto& [listing, shown] : c.changed) {
      diffs.push_back(unifiedDiff(saved / listing, area / listing, shown));
      EXPECT_FALSE(diffs.back().empty()) << listing << " is to change";
    }
    EXPECT_NE(snapshot(area.path()), before) << "the real run has changed the listings";
    EXPECT_EQ(dry.screen, dryRunScreenOf(real.screen, diffs));
  }
}

// In a child about to become the program: /tmp is a small file system of
// its own, in a mount namespace of its own, full but for `room` bytes.
bool fillTemporaryFolder(off_t room) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=256k") != 0) {
    return false;
  }
  const int fd = ::open("/tmp/filler", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  char block[4096] = {};
  off_t size = 0;
  for (ssize_t n = 0; fd >= 0 && (n = ::write(fd, block, sizeof block)) > 0;) {
    size += n;
  }
  return errno == ENOSPC && ::ftruncate(fd, size - room) == 0;
}

bool canRefuseMemoryFiles() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

// In such a child: memfd_create fails as when memory is short; x86-64 only.
bool refuseMemoryFiles() {
#if defined(__x86_64__)
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_memfd_create, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// A dry run with a full /tmp holds the new text in memory from the first
// write /tmp has no room for, and shows the same changes; when memory cannot
// hold it either, it says so for that listing and goes on with the next.
TEST(DryRun, WithAFullTemporaryFolderShowsTheChangesFromMemory) {
  TempDir area;
  makeLongListing(area.path(), "long.lst");
  makeGallery(area.path(), "gallery.lst");
  writeFile(area / "lists", "long.lst files\r\ngallery.lst files\r\n");
  const std::vector<std::string> arguments = {"--dry-run", "@lists"};
  const RunOutput plain = runPicdims(area.path(), arguments);
  ASSERT_EQ(plain.status, 0);
  const std::size_t diffAt = plain.screen.find("--- long.lst\r\n");
  const std::size_t nextAt = plain.screen.find("Processing FileList 'gallery.lst'");
  ASSERT_LT(diffAt, nextAt) << plain.screen;
  std::string notShown = plain.screen;
  notShown.replace(diffAt, nextAt - diffAt,
                   ">>>>> ERROR KEEPING NEW FILE LIST 'long.lst' - CHANGES NOT SHOWN!\r\n");

  struct Case {
    std::string name;
    bool withoutMemoryFiles;
    int status;
    std::string screen;
  };
  const Case cases[] = {
      {"room for a part of the text", false, 0, plain.screen},
      {"and no memory file", true, 1, notShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withoutMemoryFiles && !canRefuseMemoryFiles()) {
      continue;
    }
    StartedProgram run(area.path(), arguments, 0, [&c] {
      return fillTemporaryFolder(8192) && (!c.withoutMemoryFiles || refuseMemoryFiles());
    });
    const int status = run.wait();
    if (status == 126) {
      GTEST_SKIP() << "needs root to mount a small /tmp in a mount namespace of its own";
    }
    EXPECT_EQ(status, c.status);
    const std::string& screen = run.screen();
    EXPECT_TRUE(screen == c.screen)
        << "the screen ends in "
        << screen.substr(screen.size() - std::min<std::size_t>(screen.size(), 200));
  }
  EXPECT_EQ(entriesOf(area.path()),
            (std::vector<std::string>{"files", "gallery.lst", "lists", "long.lst"}));
}

TEST(DryRun, AloneShowsTheUsageText) {
  TempDir area;
  const RunOutput usage = runPicdims(area.path(), {"--help"});
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--dry-run"}, {"--dry-run", " "}, {"--dry-run", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const RunOutput run = runPicdims(area.path(), arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.screen, kDryRunBanner + usage.screen.substr(kBanner.size()));
  }
  EXPECT_TRUE(entriesOf(area.path()).empty());
}

}  // namespace
}  // namespace picdims::testing
