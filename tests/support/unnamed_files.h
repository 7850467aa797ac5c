// A process that meets a file system without unnamed files, or a memory too
// short for files that live in memory: O_TMPFILE or memfd_create is refused
// from then on, in it and in the programs it starts.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace picdims::testing {

#if defined(__x86_64__)
// Installs `filter` for this process and the programs it starts.
inline bool installSeccompFilter(sock_filter* filter, std::size_t size) {
  sock_fprog program{static_cast<unsigned short>(size), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// Makes O_TMPFILE fail as on a file system without unnamed files; x86-64 only.
inline bool refuseUnnamedFiles() {
#if defined(__x86_64__)
  constexpr unsigned kTmpfileBit = 020000000;  // __O_TMPFILE
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 1),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 1),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      // The flags of either call are in the accumulator now; any other call
      // has its number there, which never holds the bit.
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kTmpfileBit),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kTmpfileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return installSeccompFilter(filter, std::size(filter));
#else
  return false;
#endif
}

// Makes memfd_create fail as when memory is short; x86-64 only.
inline bool refuseMemoryFiles() {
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
  return installSeccompFilter(filter, std::size(filter));
#else
  return false;
#endif
}

// Whether refuseUnnamedFiles() and refuseMemoryFiles() can work here.
inline bool canRefuseUnnamedFiles() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

}  // namespace picdims::testing
