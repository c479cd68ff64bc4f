// Ends itself abruptly in the middle of file operations under a folder given as argument:
// a ".part" copy written, a lock held, and files whose operations finished. With "racing" after
// the folder, it ends while another thread takes and releases a lock without pause.

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files_in_progress.h"
#include "core/part_file.h"
#include "core/semaphore_file.h"

namespace {

[[noreturn]] void endWhileLocking(const std::filesystem::path& folder) {
  std::atomic<int> rounds{0};
  std::thread([&] {
    for (;;) {
      KVT::SemaphoreFile lock(folder / "raced.bin");
      if (lock.lock(false, KVT::Timeout(0))) lock.unlock();
      ++rounds;
    }
  }).detach();
  while (rounds < 50) std::this_thread::yield();
  KVT::removeFilesInProgressForExit();
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "racing") == 0) endWhileLocking(argv[1]);
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  KVT::PartFile written(folder / "written.bin");
  std::ofstream(written.temporaryPath()) << "half";
  KVT::SemaphoreFile lock(folder / "guarded.bin");
  if (!lock.lock(false, KVT::Timeout(0))) return 3;

  KVT::PartFile committed(folder / "committed.bin");
  std::ofstream(committed.temporaryPath()) << "whole";
  committed.commit(true, KVT::Timeout(0));
  KVT::SemaphoreFile released(folder / "released.bin");
  if (!released.lock(false, KVT::Timeout(0))) return 3;
  released.unlock();
  KVT::FileInProgress forgotten(folder / "kept.txt");
  std::ofstream(folder / "kept.txt") << "kept";
  forgotten.release();

  KVT::removeFilesInProgressForExit();
  ::_exit(0);
}
