#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace lvx::viewer {

struct CURLCacheOptions {
  // The folder that holds "cache"; empty: the user's cache folder.
  std::filesystem::path baseFolder;
  // Target of the total size of the cached files.
  std::int64_t sizeLimit = 2147483648;
  // Bytes of stores that may wait for the worker.
  std::int64_t maxPendingBytes = 10485760;
  // Opens "cache.db" for reading only, as a folder shared read-only with this user gives.
  bool readOnlyDatabase = false;
  // The worker waits for release() before its first operation, so that tests see the queue.
  bool holdWorker = false;
};

// Downloaded files kept on the local disk, listed in the SQLite database "cache.db" with their
// size and last use; the least recently used go first when the total passes the limit. Readers
// only hand work to one worker thread, which does all the writing. Several processes may share
// the folder: items are written through ".part" files under a per-item lock file.
class CURLCache {
 public:
  explicit CURLCache(const CURLCacheOptions& options = {});
  ~CURLCache();
  CURLCache(const CURLCache&) = delete;
  CURLCache& operator=(const CURLCache&) = delete;

  bool enabled() const { return enabled_; }
  bool readOnly() const { return database_ == nullptr; }
  const std::filesystem::path& directory() const { return directory_; }

  // The cached bytes of `key` into `out`; a hit is recorded as a use. False on a miss.
  bool get(const std::string& key, std::ostream& out);
  // Queues the stream's content as the item of `key`; dropped, with a notice, while the queue
  // already holds more than maxPendingBytes. False only without a database.
  bool put(const std::string& key, std::istream& data);
  // Queues the removal of the item of `key`, for a cached file that turned out unreadable.
  void remove(const std::string& key);
  // Queues the removal of every item; `progress`, when given, is called on the worker with 0
  // first, then with the index of each removed item over their number.
  void clear(std::function<void(double)> progress = {});

  // The file of an item key (the SHA-256 of a caller's key).
  std::filesystem::path itemPath(const std::string& itemKey) const;
  // Total size recorded in the database; 0 without one.
  std::int64_t usage();
  // Lets a held worker start (see CURLCacheOptions::holdWorker).
  void release();
  // Waits until the worker has carried out every queued operation.
  void waitUntilIdle();

 private:
  struct Operation {
    enum Kind { STORE = 0, TOUCH = 1, TRIM = 2, CLEAR = 3, REMOVE = 4 };
    std::string itemKey;
    std::int64_t size = 0;
    std::int64_t date = 0;
    std::string data;
    Kind kind = STORE;
    std::function<void(double)> progress;
  };
  struct Item {
    std::string itemKey;
    std::int64_t size = 0;
  };

  void openDatabase(bool readOnly);
  bool createDatabase(const std::string& path);
  std::int64_t scanFolder();
  void applyConnectionSettings();
  bool execute(const std::string& statement);
  void work();
  void store(const Operation& operation);
  void touch(const Operation& operation);
  void trim();
  void clearItems(const std::function<void(double)>& progress);
  void removeItems(const std::vector<Item>& items,
                   const std::function<void(double)>& progress = {});
  void enqueue(Operation operation);
  std::int64_t sizeOf(const std::string& itemKey);
  bool changeUsage(std::int64_t bytes);

  CURLCacheOptions options_;
  bool enabled_ = false;
  std::filesystem::path directory_;
  sqlite3* database_ = nullptr;
  std::deque<Operation> queue_;
  std::int64_t pendingBytes_ = 0;
  bool running_ = false;
  bool held_ = false;
  bool busy_ = false;
  std::mutex queueLock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::thread worker_;
};

// The SQLite busy wait: steps of 10 ms, for at most this long, after which the one statement fails.
constexpr int kCacheBusyWaitMs = 10000;

}  // namespace lvx::viewer
