// Child program for the process tests.
//   exit <n>     prints "out" on the standard output and "err" on the error stream, exits with n
//   args ...     prints each argument in brackets, one per line
//   fds          prints the descriptors it holds besides the standard ones ("none" when none)
//   cwd          prints its working directory
//   pause        waits for a signal
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc == 3) {
    std::cout << "out" << std::endl;
    std::cerr << "err" << std::endl;
    return std::atoi(argv[2]);
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::cout << "[" << argv[i] << "]" << std::endl;
    return 0;
  }
  if (mode == "fds") {
    DIR* dir = ::opendir("/proc/self/fd");
    const int own = ::dirfd(dir);
    std::string held;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const int fd = std::stoi(name);
      if (fd > 2 && fd != own) held += name + " ";
    }
    ::closedir(dir);
    std::cout << (held.empty() ? "none" : held) << std::endl;
    return 0;
  }
  if (mode == "cwd") {
    std::cout << std::filesystem::current_path().string() << std::endl;
    return 0;
  }
  if (mode == "pause") {
    ::pause();
    return 0;
  }
  std::cerr << "usage: process_probe exit|args|fds|cwd|pause" << std::endl;
  return 2;
}
