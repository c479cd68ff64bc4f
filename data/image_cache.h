#pragma once

// Reduced versions of photos (thumbnails, screen-size images, full-resolution copies of slow
// photos), made in the background by worker threads or synchronously, and kept as JPEG files in
// a cache directory when one is set.

#include <atomic>
#include <boost/thread/thread.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/image_file_progress.h"

namespace KVT {

// Size of an image of w x h fitted within maxWidth x maxHeight, aspect kept (integer divisions,
// never below one pixel).
std::pair<int, int> fitWithinSize(int w, int h, int maxWidth, int maxHeight);

// Shrinks an image that does not fit within maxWidth x maxHeight by box averaging; one that fits
// is returned shared.
RgbImage fitWithin(const RgbImage& image, int maxWidth, int maxHeight);

// Enlarges an image smaller than width x height in both directions, bilinearly, to fit it; any
// other image is returned shared.
RgbImage scaled(const RgbImage& image, int width, int height);

class ImageCache;
class ImageRequestBatch;

// Called on a worker thread, outside every lock, once the version is made. The image belongs to
// the worker: keep a copy (copies share the pixels).
using ImageDoneCallback = void (*)(void* userData, const RgbImage& image);

struct ImageRequest {
  std::string photoPath;
  int version = 0;  // ImageCache::Version
  ImageProgressCallback progress = nullptr;
  void* progressData = nullptr;
  ImageDoneCallback done = nullptr;
  void* doneData = nullptr;
  ImageRequestBatch* batch = nullptr;  // set by ImageCache::request

  // The progress callback given to every production of a queued request (user data: the
  // request): cancel when its batch is cancelled or the cache stopped, pause while the cache is
  // paused, else the request's own answer.
  static int progressWrapper(void* request, int percent);
};

// Batches stay unique for the process's life: a handle never names a later batch.
using ImageBatchHandle = std::uint64_t;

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

class ImageCache {
 public:
  enum Version { Thumbnail = 0, ScreenSize = 1, FullResLQ = 2, FullResHQ = 3 };

  static ImageCache& instance();

  ImageCache();
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Changed only while stopped (the workers read it without a lock).
  void setDirectory(const std::filesystem::path& directory);
  const std::filesystem::path& directory() const { return directory_; }
  // Seconds of the clock that times decodes and start delays; the process clock by default.
  // Changed only while stopped.
  void setClock(std::function<double()> clock);

  void setThreadCount(int count);
  int threadCount() const { return threadCount_; }
  void start();
  void stop();
  void pause();
  void resume();
  bool isStopped() const { return stopped_; }
  bool isPaused() const { return paused_; }

  // Queues every request of `requests`, which must stay alive and unchanged until the batch is
  // cancelled or all its requests have run.
  ImageBatchHandle request(std::vector<ImageRequest>& requests, double startDelayMs = 0);
  // Returns once no request of the batch runs any more; no done callback of it follows.
  void cancel(ImageBatchHandle handle);
  void prioritize(ImageBatchHandle handle, const std::set<std::uint64_t>& indices);

  // Makes a version in the calling thread, pausing the workers meanwhile.
  bool load(RgbImage& image, const std::string& photoPath, int version,
            ImageProgressCallback callback = nullptr, void* userData = nullptr);
  // A version from the cache file or (unless cacheOnly) the embedded preview, without decoding.
  bool cachedVersion(RgbImage& image, const std::string& photoPath, int version, bool cacheOnly);
  bool produce(RgbImage& image, const std::string& photoPath, int version,
               ImageProgressCallback callback = nullptr, void* userData = nullptr);

  // The cache file of a version; empty without a directory, for a missing photo or FullResHQ.
  std::filesystem::path versionFile(const std::string& photoPath, int version) const;

  // The next request to run, or nothing (front batch delayed, queue empty).
  std::optional<ImageJob> fetchNext();
  // Produces a taken request and calls its done callback when that succeeded.
  void run(const ImageJob& job);

  // Claims the writing of a cache file; false while another thread of this process writes it,
  // so that two productions of one version never share a temporary file.
  bool claimFile(const std::filesystem::path& file);
  void releaseFile(const std::filesystem::path& file);

  static constexpr double kSlowDecodeSeconds = 1.0;
  static constexpr int kThumbnailSize = 160;
  static constexpr int kScreenSize = 1024;
  static constexpr int kFullResLQQuality = 70;
  static constexpr int kVersionQuality = 80;

 private:
  double now() const { return clock_(); }
  void workerLoop();
  bool decode(RgbImage& image, const std::string& photoPath, bool highQuality, int reduceTo,
              ImageProgressCallback callback, void* userData, double* seconds);
  bool fromEmbeddedPreview(RgbImage& image, const std::string& photoPath, int version);
  bool readVersionFile(RgbImage& image, const std::filesystem::path& file,
                       ImageProgressCallback callback, void* userData);
  bool storeVersion(const RgbImage& image, const std::filesystem::path& file, int quality);
  void storeThumbnail(const RgbImage& image, const std::string& photoPath);
  void storeScreenSize(const RgbImage& image, const std::string& photoPath);
  void storeFullRes(const RgbImage& image, const std::string& photoPath, double seconds);

  std::filesystem::path directory_;
  std::function<double()> clock_;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> paused_{false};
  int threadCount_ = 2;
  std::mutex queueLock_;
  std::mutex loadLock_;
  std::list<std::shared_ptr<ImageRequestBatch>> queue_;
  std::vector<std::unique_ptr<boost::thread>> workers_;
  ImageBatchHandle nextHandle_ = 1;
  std::mutex filesLock_;
  std::set<std::filesystem::path> filesBeingWritten_;
};

}  // namespace KVT
