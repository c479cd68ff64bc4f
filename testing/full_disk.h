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

// The same full disk on `folder` for the calling thread alone, for tests that cannot fork (a
// window's display connection belongs to the parent). The thread moves to a private mount
// namespace, so the other threads and processes never see the mount; it is undone on destruction.
class FullDiskOnThisThread {
 public:
  explicit FullDiskOnThisThread(const std::filesystem::path& folder) : folder_(folder) {
    mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=4k") == 0;
  }
  ~FullDiskOnThisThread() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullDiskOnThisThread(const FullDiskOnThisThread&) = delete;
  FullDiskOnThisThread& operator=(const FullDiskOnThisThread&) = delete;

  // False when no file system can be mounted here.
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace lvx::testing
