#pragma once

// Reduced versions of photos (thumbnails, screen-size images, full-resolution copies of slow
// photos), made in the background by worker threads or synchronously, and kept as JPEG files in
// a cache directory when one is set.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

class ImageRequestBatch;
class ImageScheduler;

// Called on a worker thread, outside every lock, once the version is made. The image belongs to
// the worker: keep a copy (copies share the pixels).
using ImageDoneCallback = void (*)(void* userData, const RgbImage& image);

struct ImageRequest {
  std::filesystem::path photoPath;
  int version = 0;  // ImageCache::Version
  ImageProgressCallback progress = nullptr;
  void* progressData = nullptr;
  ImageDoneCallback done = nullptr;
  void* doneData = nullptr;
  ImageRequestBatch* batch = nullptr;  // set by ImageCache::request
};

// Batches stay unique for the process's life: a handle never names a later batch.
using ImageBatchHandle = std::uint64_t;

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
  double now() const { return clock_(); }

  // Refused while running ("ImageCache: cannot change number of threads while running" on the
  // standard output, as is "ImageCache: already running" for a second start).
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

  // Makes a version in the calling thread, pausing the workers meanwhile. Failures of the
  // decoders print on the error stream (data/image_file.h).
  bool load(RgbImage& image, const std::filesystem::path& photoPath, int version,
            ImageProgressCallback callback = nullptr, void* userData = nullptr);
  // A version from the cache file or (unless cacheOnly) the embedded preview, without decoding.
  bool cachedVersion(RgbImage& image, const std::filesystem::path& photoPath, int version,
                     bool cacheOnly);
  bool produce(RgbImage& image, const std::filesystem::path& photoPath, int version,
               ImageProgressCallback callback = nullptr, void* userData = nullptr);

  // The cache file of a version; empty without a directory, for a missing photo or FullResHQ.
  std::filesystem::path versionFile(const std::filesystem::path& photoPath, int version) const;

  // The request queue, its workers and the cache files being written
  // (data/image_cache_internal.h).
  ImageScheduler& scheduler() { return *scheduler_; }

  static constexpr double kSlowDecodeSeconds = 1.0;
  static constexpr int kThumbnailSize = 160;
  static constexpr int kScreenSize = 1024;
  static constexpr int kFullResLQQuality = 70;
  static constexpr int kVersionQuality = 80;

 private:
  bool decode(RgbImage& image, const std::filesystem::path& photoPath, bool highQuality,
              int reduceTo, ImageProgressCallback callback, void* userData, double* seconds);
  bool fromEmbeddedPreview(RgbImage& image, const std::filesystem::path& photoPath, int version);
  bool readVersionFile(RgbImage& image, const std::filesystem::path& file,
                       ImageProgressCallback callback, void* userData);
  bool storeVersion(const RgbImage& image, const std::filesystem::path& file, int quality);
  void storeThumbnail(const RgbImage& image, const std::filesystem::path& photoPath);
  void storeScreenSize(const RgbImage& image, const std::filesystem::path& photoPath);
  void storeFullRes(const RgbImage& image, const std::filesystem::path& photoPath, double seconds);

  std::filesystem::path directory_;
  std::function<double()> clock_;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> paused_{false};
  int threadCount_ = 2;
  std::mutex loadLock_;
  std::unique_ptr<ImageScheduler> scheduler_;
};

}  // namespace KVT
