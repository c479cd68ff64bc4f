// Ends itself abruptly in the middle of file operations under a folder given as argument:
// a ".part" copy written, a lock held, and files whose operations finished.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/files_in_progress.h"
#include "core/part_file.h"
#include "core/semaphore_file.h"

int main(int argc, char** argv) {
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
