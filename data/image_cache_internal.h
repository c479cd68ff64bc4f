#pragma once

// The scheduling behind ImageCache: batches of requests in a queue, the worker threads that run
// them, and the cache files being written. For data/image_cache.cpp and its tests.

#include <boost/thread/thread.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "data/image_cache.h"

namespace KVT {

// The progress callback given to every production of a queued request (user data: the request):
// cancel when its batch is cancelled or the cache stopped, pause while the cache is paused, else
// the request's own answer.
int queuedRequestProgress(void* request, int percent);

class ImageRequestBatch {
 public:
  ImageRequestBatch(ImageCache& cache, std::vector<ImageRequest>& requests, ImageBatchHandle id,
                    double creationTime, double startDelayMs);

  ImageBatchHandle id() const { return id_; }
  bool isCancelled() const { return cancelled_; }
  bool isDelayed(double now) const;
  int activeCount() const;
  ImageCache& cache() const { return cache_; }

  // Under the batch lock: the smallest prioritized index, else the smallest pending one; the
  // active count goes up by one.
  std::optional<std::size_t> take();
  void markCancelled();
  void prioritize(const std::set<std::uint64_t>& indices);
  // A taken request has run (or was given up).
  void finishOne();

  ImageRequest& request(std::size_t index) { return (*requests_)[index]; }

 private:
  ImageCache& cache_;
  std::vector<ImageRequest>* requests_;
  ImageBatchHandle id_;
  mutable std::mutex lock_;
  std::set<std::uint64_t> pending_;
  std::set<std::uint64_t> priority_;
  mutable std::mutex activeLock_;
  std::atomic<bool> cancelled_{false};
  int active_ = 0;
  double creationTime_;
  double startDelayMs_;
};

// One request taken from the queue; holding the batch keeps it alive while the request runs.
struct ImageJob {
  std::shared_ptr<ImageRequestBatch> batch;
  std::size_t index = 0;
};

class ImageScheduler {
 public:
  explicit ImageScheduler(ImageCache& cache) : cache_(cache) {}

  // Starts `count` workers below normal priority; stopping interrupts and joins them, then
  // empties the queue.
  void startWorkers(int count);
  void stopWorkers();

  ImageBatchHandle add(std::vector<ImageRequest>& requests, double startDelayMs);
  void cancel(ImageBatchHandle handle);
  void prioritize(ImageBatchHandle handle, const std::set<std::uint64_t>& indices);

  // The next request to run, or nothing (front batch delayed, queue empty).
  std::optional<ImageJob> fetchNext();
  // Produces a taken request and calls its done callback when that succeeded.
  void run(const ImageJob& job);

  // Claims the writing of a cache file; false while another thread of this process writes it,
  // so that two productions of one version never share a temporary file.
  bool claimFile(const std::filesystem::path& file);
  void releaseFile(const std::filesystem::path& file);

 private:
  void workerLoop();

  ImageCache& cache_;
  std::mutex queueLock_;
  std::list<std::shared_ptr<ImageRequestBatch>> queue_;
  std::vector<std::unique_ptr<boost::thread>> workers_;
  ImageBatchHandle nextHandle_ = 1;
  std::mutex filesLock_;
  std::set<std::filesystem::path> filesBeingWritten_;
};

}  // namespace KVT
