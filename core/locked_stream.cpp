/*
 * Takes a non-blocking flock through a descriptor of its own, trying again while another holder
 * has the file, then opens the stream base on that same file. The lock belongs to the descriptor,
 * so closing the stream alone does not release it; the destructor does.
 */
#include "core/locked_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <type_traits>

namespace KVT {

namespace {

template <typename S>
constexpr bool isOutput() {
  return std::is_same_v<S, std::ofstream>;
}

}  // namespace

template <typename S>
LockedStream<S>::LockedStream(const std::filesystem::path& path, Timeout timeout) {
  constexpr bool output = isOutput<S>();
  int fd = -1;
  const bool locked = retryWhileHeld(
      [&] {
        fd = output ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)
                    : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return Attempt::Failed;
        if (::flock(fd, (output ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Attempt::Done;
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        fd = -1;
        return error == EWOULDBLOCK ? Attempt::Held : Attempt::Failed;
      },
      timeout);
  if (!locked) return;
  if (output && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  // Reopen the very file that carries the lock, whatever happens to the name meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  S::open(self, output ? std::ios::out | std::ios::trunc : std::ios::in);
  if (!S::is_open()) {
    // The failed open set failbit, and callers are promised a good stream.
    S::clear();
    ::close(fd);
    return;
  }
  lock_ = fd;
}

template <typename S>
LockedStream<S>::~LockedStream() {
  // Closing the stream flushes its buffer, so it must happen while the lock still keeps readers
  // out.
  if (S::is_open()) S::close();
  if (lock_ >= 0) ::close(lock_);
}

template class LockedStream<std::ifstream>;
template class LockedStream<std::ofstream>;

}  // namespace KVT
