// Whole-file operations of a listing job: backup copy, locking, safe
// replacement, new files that are named only when complete, the log's
// appending, removal, and the local clock. Everything is done with system calls
// directly; no shell and no external program is ever involved, and nothing is
// printed. Results are values; no function here throws.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"

namespace picdims::platform {

// True when `path` names an existing file or directory (links followed).
bool pathExists(const std::string& path);

// True when `path` names an existing directory (links followed).
bool isDirectory(const std::string& path);

// True when both names are spelt the same, or both exist and are the same file
// by device and inode (links followed).
bool isSameFile(const std::string& first, const std::string& second);

enum class CopyOutcome {
  copied,            // `target` now holds the whole content of `source`
  sourceUnreadable,  // `source` could not be opened for reading; nothing changed
  targetFailed,      // the copy could not be completed; `target` is as it was
};

// Copies `source` to `target`: the content is written to a new file beside
// `target` (one without a name where the file system allows it), flushed to
// disk and renamed over it, so `target` holds either its old content or the
// whole copy, and a run killed meanwhile leaves nothing behind. A `target`
// that is the same file as `source` is `targetFailed`.
CopyOutcome copyFileAtomically(const std::string& source, const std::string& target);
// The same from a file already open for reading, read from its start by
// position (its offset does not move). Never `sourceUnreadable` but for a
// failed read.
CopyOutcome copyOpenFile(int sourceFd, const std::string& target);

// What tells one state of a file from another: the file itself (device and
// inode), its size and its modification time to the nanosecond.
struct FileState {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

// A regular file opened for reading under an exclusive advisory lock
// (flock), with its state and permission bits at opening.
struct LockedFile {
  FileDescriptor fd;
  FileState state;
  mode_t permissions = 0;
};

enum class LockOutcome {
  locked,         // the file is open and locked
  unopened,       // missing, no regular file, or not readable
  heldElsewhere,  // another process holds its lock
};

// Opens `path` (links followed) as a regular file and locks it without ever
// waiting: a lock that another process holds makes it `heldElsewhere` at
// once. A file system without locks lets the file be opened unlocked. The
// name is made sure to lead to the locked file, so a file renamed over it
// meanwhile is not the one locked.
LockOutcome openLocked(const std::string& path, LockedFile& file);

// The state of the file `path` leads to now (links followed); nothing when
// there is none.
std::optional<FileState> stateOf(const std::string& path);

// A file being written that takes its place only once it is complete. Where
// the file system allows it, the file has no name at all until then
// (O_TMPFILE), so a run killed meanwhile leaves nothing behind; elsewhere it
// is a named file, removed when the object goes unless it was given its
// place. Mode, owner and content are changed through its descriptor only;
// a name is never followed into a link. A signal that ends the run
// (ending_signals.h) leaves no temporary name behind either: it is held back
// from the naming of an unnamed file to its rename, and settleOnSignal()
// removes a temporary name that stands at any other moment. Made and changed
// on the thread that runs the handler of those signals.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // A new, empty file for reading and writing in the folder of `target`,
  // that only the runner may read or write until it is given other bits; a
  // named one is `target` plus a random ending. Closed on failure.
  static NewFile createBeside(const std::string& target);
  // The same in the folder open as `folderFd`, beside the name `name` there.
  static NewFile createBesideIn(int folderFd, const std::string& name);
  // A new, empty file that keep() names `name`, made with no permission bit
  // that `permissions` lacks (nor one the umask takes away), which it keeps
  // when it is kept. Whatever stands under the name now (a file, a hard
  // link, a symbolic link) is removed first; a folder makes this fail. A
  // named one is `name` itself. Closed on failure.
  static NewFile createAs(const std::string& name, mode_t permissions = 0666);

  bool isOpen() const { return fd_.isOpen(); }
  int fd() const { return fd_.get(); }
  // True while the file has no name on disk.
  bool isUnnamed() const { return isOpen() && placeName_.empty(); }
  // True while nothing at all (not even a link) stands under the name that
  // keep() gives.
  bool isNameFree() const;

  // Gives the file the permission bits of `like`, and its owner and its
  // group each where the runner may; false when the bits cannot be set. The
  // set-user and set-group bits come only with the owner and the group.
  [[nodiscard]] bool takeModeAndOwnerOf(const struct stat& like);

  // Flushes the file to disk; false on failure. Once nothing more is to be
  // written to the file: replace(), keep() and keepWhereFree() then do not
  // flush it again.
  [[nodiscard]] bool flushToDisk();

  enum class Placed {
    placed,         // the file now stands under the name
    targetChanged,  // the target is not in the state expected; nothing changed
    failed,         // nothing changed
  };
  // What is done right before the rename that puts a file in its place,
  // once everything else that can fail has been done, with the ending
  // signals held until the rename is over; false stops the replacement.
  using BeforeRename = std::function<bool()>;

  // Flushes the file to disk and renames it over `target` (never through a
  // link standing there). With `expected`, the target must be a regular file
  // in that state right before the rename. Across file systems the content
  // is copied into a new file beside `target` first. After `placed` the
  // object is closed.
  [[nodiscard]] Placed replace(const std::string& target, const FileState* expected = nullptr);
  // The same for the name `target` in the folder open as `folderFd`: the
  // file is named and renamed there only, wherever a path to that folder
  // leads meanwhile. `beforeRename`, when given, is done once, right before
  // the rename.
  [[nodiscard]] Placed replaceIn(int folderFd, const std::string& target,
                                 const FileState* expected = nullptr,
                                 const BeforeRename& beforeRename = {});
  // Gives the file the name of createAs(), replacing whatever stands there,
  // in the folder the file was made in, which the name must still lead to.
  // False when the file cannot be given that name (a named file that is no
  // longer under its name, or a folder the name no longer leads to,
  // included). After either the object is closed; a file that could not be
  // named is gone.
  [[nodiscard]] bool keep();
  // The same, but only where nothing at all stands under the name (not even
  // a link); false when something does or the file cannot be named. After
  // either the object is closed; a file that was not named is gone.
  [[nodiscard]] bool keepWhereFree();
  // From now on a signal that ends the run names the file as keepWhereFree()
  // would, in the folder the file was made in, before the run ends.
  void keepWhereFreeOnSignal();

  // For the handler of the ending signals only (it does what a handler may):
  // every new file of the run under a temporary name loses that name, and
  // each one marked by keepWhereFreeOnSignal() is named where its name is free.
  static void settleOnSignal();

 private:
  // Opens the file in `folder_`: unnamed, or named beside `name_`.
  void openBeside(mode_t mode);
  // Whether `placeName_` in `placeFolder_` still names this very file (not
  // a link to it).
  bool isUnderItsName() const;
  // Whether `folderPath_` still leads to `folder_`.
  bool leadsHome() const;
  void discard();
  // Flushes the file to disk unless flushToDisk() did; false on failure.
  bool reachDisk();
  // Closes the file, which then stands nowhere as far as this object knows.
  void close();
  // Tells the signal handler what the file is now; called after every change
  // of its descriptor, its place or its mark.
  void updateSignalTask();

  FileDescriptor fd_;
  FileDescriptor folder_;   // the folder the file was made in, and is kept in
  std::string folderPath_;  // the path that led to `folder_`
  std::string name_;        // the name keep() gives in `folder_`
  // Where a named file stands now; no name while it is unnamed.
  FileDescriptor placeFolder_;
  std::string placeName_;
  bool keepOnSignal_ = false;
  bool onDisk_ = false;  // flushed by flushToDisk(), with nothing written since
  int signalTask_ = -1;  // what the signal handler knows of the file; -1 for nothing
};

// A copy of the open file `sourceFd` (read from its start by position) as a
// NewFile beside `target`, with the source's read, write and execute bits
// (never a set-user, set-group or sticky bit), which keep() names `target`
// (flushing it to disk first). Closed when it cannot be made in full, when
// `target` could never take it (a folder, or the source itself), or when the
// source is not in the state `unchanged` once copied: written meanwhile, the
// copy may hold part of the old and part of the new content.
NewFile copyOpenFileBeside(int sourceFd, const std::string& target, const FileState& unchanged);

// Starts writing the file open on `fd` out to disk from `offset` on (`size`
// bytes of it, or all for 0) and returns at once, so that a flush later
// waits for less. Nothing happens where the file system cannot.
void startFlushing(int fd, std::uint64_t offset = 0, std::uint64_t size = 0);

enum class ReplaceOutcome {
  replaced,
  targetChanged,  // the target was not in the state expected; it is untouched
  failed,         // the target is untouched
};

// Replaces the file `target` leads to by `replacement`, which takes the
// permission bits, and owner and group where allowed, of the file it
// replaces; when `target` is a symbolic link, the file it points to is
// replaced and the link stays. With `expected`, the file must still be in
// that state right before the rename. `beforeRename` as for
// NewFile::replaceIn(): a replacement that fails before it is done leaves
// undone what it would do. `replacement` is closed after `replaced` and
// stays open otherwise.
ReplaceOutcome replaceFileAtomically(NewFile& replacement, const std::string& target,
                                     const FileState* expected = nullptr,
                                     const NewFile::BeforeRename& beforeRename = {});

// Opens a regular file for reading without ever waiting on it: a FIFO, a
// device or a directory is refused. A closed descriptor on failure. With
// `size`, the file's size at opening is put there.
FileDescriptor openRegularFile(const std::string& path, std::uint64_t* size = nullptr);

// Opens for reading anything but a folder: a regular file, a pipe, a FIFO
// (waiting for its writer, as any reader of one does) or a device. A closed
// descriptor on failure.
FileDescriptor openReadableFile(const std::string& path);

// Opens `path` for appending, creating it when missing; a closed descriptor on
// failure (a directory, no permission, a missing folder). A symbolic link
// under the name is followed only when the runner owns it (so also each
// link it leads to): a link that another user planted is a failure.
FileDescriptor openForAppending(const std::string& path);

// True when `path` (links followed) leads to the file open on `fd`.
bool isOpenAs(int fd, const std::string& path);

// A new, empty file open for reading and writing that no folder names, for
// text that must not be left anywhere: in the temporary folder without a
// name (or in memory where that folder cannot hold one), gone with its last
// descriptor. Closed on failure.
FileDescriptor createUnnamedFile();

// A new file in memory that holds the first `size` bytes of `fd` (read by
// position), open for reading and writing at its end: where text goes on
// once the file it was written to has no more room. Closed on failure.
FileDescriptor copyIntoMemory(int fd, std::uint64_t size);

// Removes a file; false when it could not be removed (a missing file included).
bool removeFile(const std::string& path);

// Lines appended to a file, held until flush() and then written out whole:
// under a lock on the file (an open file description lock, which no other
// kind of lock such as a listing's flock waits on), so that another program
// appending the same way never puts its lines between them. What a buffer
// of its own cannot hold waits in an unnamed file, so memory stays bounded
// however many lines are held; without one, the file is locked and written
// to from then until flush(). A signal handler may write out what is held at
// any moment (writeHeldOnSignal): whatever reaches the file is whole lines,
// each once. Appended to from one thread only, the one a handler writes out
// from. One appender at a time is the one a signal writes out.
class LineAppender {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // What waits out of memory goes to an unnamed file in `spillFolder`.
  explicit LineAppender(FileDescriptor fd, std::string spillFolder = "/tmp");
  // Neither flushes nor reports; flush() first.
  ~LineAppender();
  LineAppender(const LineAppender&) = delete;
  LineAppender& operator=(const LineAppender&) = delete;

  // Holds `line` and CR LF; false when it could not be held (nor written).
  [[nodiscard]] bool appendLine(std::string_view line);
  // Writes everything held in one go under the lock; false on failure (what
  // was held is dropped).
  [[nodiscard]] bool flush();
  int fd() const { return fd_.get(); }
  // Writes out what the current appender holds. For signal handlers only.
  static void writeHeldOnSignal();

 private:
  // Moves what the buffer holds, then `extra` and CR LF when given, out of
  // memory: to the unnamed file, or to the file itself, locked until flush().
  bool moveOut(const std::string_view* extra);
  // Writes the bytes held in the unnamed file to the file and empties it.
  bool writeSpilled();

  FileDescriptor fd_;
  std::string spillFolder_;
  std::unique_ptr<char[]> buffer_;
  std::atomic<std::size_t> held_ = 0;
  // The lines that wait out of memory, and how many of its bytes are whole lines.
  FileDescriptor spill_;
  std::atomic<std::uint64_t> spilled_ = 0;
  // Set while the file is locked and written to before flush().
  bool writingThrough_ = false;
};

// The local date as mm-dd-yyyy and the local time as hh:mm:ss (24-hour clock).
struct ClockText {
  std::string date;
  std::string time;
};
ClockText localClockText();

}  // namespace picdims::platform
