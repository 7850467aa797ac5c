// For a test run by root: a forked child that goes on as another user, to
// show what the code does for someone who is not root. Plain system calls.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace picdims::testing {

// Makes the calling process `user` with `group` as its own group and
// `member` as the one group it is also a member of. False when a step is
// refused; the process may then be left halfway and should end.
inline bool becomeUser(uid_t user, gid_t group, gid_t member) {
  const gid_t groups[] = {member};
  return ::setgroups(1, groups) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
}

}  // namespace picdims::testing
