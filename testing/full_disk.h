#pragma once

// A full disk for the tests of what a failed write does: `body` runs in a child process that sees
// a one-page file system mounted on `folder` (a private mount, gone with the child), so that
// anything larger written there fails with "No space left on device". Needs the right to mount
// (root); the result says when it cannot be had.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

namespace lvx::testing {

// The body's exit code (0 to 255); nothing when no full disk could be made here.
inline std::optional<int> runOnFullDisk(const std::filesystem::path& folder,
                                        const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") != 0)
      ::_exit(254);
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code & 0xFF);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 253;
  if (WEXITSTATUS(status) == 254) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace lvx::testing
