#include "core/files_in_progress.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace KVT {

namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::string> paths;
};

// Never destroyed: a thread that ends the process may still use it while statics go.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

FileInProgress::FileInProgress(const std::filesystem::path& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  id_ = r.nextId++;
  r.paths.emplace(id_, path.string());
}

FileInProgress& FileInProgress::operator=(FileInProgress&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void FileInProgress::release() {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.paths.erase(id_);
  id_ = 0;
}

void removeFilesInProgressForExit() {
  Registry& r = registry();
  // Taken for good: the process ends while it is held.
  r.mutex.lock();
  for (const auto& [id, path] : r.paths) ::unlink(path.c_str());
  // A file registered just before its creation may have been created meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& [id, path] : r.paths) ::unlink(path.c_str());
}

}  // namespace KVT
