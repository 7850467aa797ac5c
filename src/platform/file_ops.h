// Whole-file operations of a listing job: backup copy, safe replacement, fresh
// work files, removal, and the local clock. Everything is done with system calls
// directly; no shell and no external program is ever involved, and nothing is
// printed. Results are values; no function here throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/byte_stream.h"

namespace picdims::platform {

// True when `path` names an existing file or directory (links followed).
bool pathExists(const std::string& path);

// True when both names are spelt the same, or both exist and are the same file
// by device and inode (links followed).
bool isSameFile(const std::string& first, const std::string& second);

enum class CopyOutcome {
  copied,            // `target` now holds the whole content of `source`
  sourceUnreadable,  // `source` could not be opened for reading; nothing changed
  targetFailed,      // the copy could not be completed; `target` is as it was
};

// Copies `source` to `target`: the content is written to a new file beside
// `target`, flushed to disk and renamed over it, so `target` holds either its
// old content or the whole copy. A `target` that is the same file as `source`
// is `targetFailed`.
CopyOutcome copyFileAtomically(const std::string& source, const std::string& target);

// Replaces the content of `target` by that of `replacement` so that `target`
// holds its old or its whole new content at every instant (write beside, flush,
// rename). Keeps the permission bits of `target`; when `target` is a symbolic
// link, the file it points to is replaced and the link stays. `replacement` may
// be renamed in the process (it is then gone). Returns false, with `target`
// untouched and `replacement` still in place, on any failure.
bool replaceFileAtomically(const std::string& replacement, const std::string& target);

// Creates `path` as a new, empty file for writing. Whatever stands under the
// name (a file, a hard link, a symbolic link) is removed first, so nothing is
// ever written through it; a directory cannot be removed and makes this fail.
// Returns a closed descriptor on failure.
FileDescriptor createFreshFile(const std::string& path);

// Opens a regular file for reading without ever waiting on it: a FIFO, a
// device or a directory is refused. A closed descriptor on failure. With
// `size`, the file's size at opening is put there.
FileDescriptor openRegularFile(const std::string& path, std::uint64_t* size = nullptr);

// Opens for reading anything but a folder: a regular file, a pipe, a FIFO
// (waiting for its writer, as any reader of one does) or a device. A closed
// descriptor on failure.
FileDescriptor openReadableFile(const std::string& path);

// Opens `path` for appending, creating it when missing; a closed descriptor on
// failure (a directory, no permission, a missing folder).
FileDescriptor openForAppending(const std::string& path);

// Removes a file; false when it could not be removed (a missing file included).
bool removeFile(const std::string& path);

// Flushes a written file to disk; false on failure.
bool syncFile(int fd);


// The local date as mm-dd-yyyy and the local time as hh:mm:ss (24-hour clock).
struct ClockText {
  std::string date;
  std::string time;
};
ClockText localClockText();

}  // namespace picdims::platform
