// Files that no folder names: a scratch file for text that must not be left
// anywhere, gone with its last descriptor. Nothing here prints or throws;
// failures come back as closed descriptors.
#pragma once

#include "platform/byte_stream.h"

namespace picdims::platform {

// A new, empty file open for reading and writing, in the temporary folder
// without a name (or in memory where that folder cannot hold one).
FileDescriptor createUnnamedFile();

// A second descriptor of the file open as `fd`, sharing its offset.
FileDescriptor duplicateDescriptor(int fd);

}  // namespace picdims::platform
