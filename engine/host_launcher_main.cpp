// Starts a program as if on a machine of its own, for the tests of several engines on one queue:
//   host_launcher <host name> <lock folder> <program> [arguments...]
// In new UTS and mount namespaces it takes the host name and mounts a private folder over the
// lock folder (the machine's engine lock lives there), then runs the program. Exit 77 when the
// namespaces cannot be had (no privilege).
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (::unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0) return 77;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("tmpfs", argv[2], "tmpfs", 0, "size=1m") != 0) return 77;
  if (::sethostname(argv[1], std::strlen(argv[1])) != 0) return 77;
  ::execv(argv[3], argv + 3);
  return 78;
}
