/*
 * Produces photo versions of several sizes, directly or through a queue served by worker threads,
 * and keeps them as files in a cache directory. A queued request sits in an ImageRequestBatch held
 * by ImageScheduler; workers poll fetchNext, run the job through ImageCache::produce and pass the
 * image to the request's done function. For the small versions produce tries a stored file, then
 * the preview embedded in the photo, then a decode. The scheduler's locks nest in the order
 * queueLock_, lock_, activeLock_, and a worker decodes while holding none of them.
 */
#include "data/image_cache.h"

#include "data/image_cache_internal.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/digest.h"
#include "core/file_ops.h"
#include "core/part_file.h"
#include "core/path_utils.h"
#include "core/run_log.h"
#include "data/image_file.h"
#include "data/photo_metadata.h"

namespace KVT {
namespace {

const char* versionKey(int version) {
  switch (version) {
    case ImageCache::Thumbnail:
      return "Thumbnail";
    case ImageCache::ScreenSize:
      return "ScreenSize";
    case ImageCache::FullResLQ:
      return "FullResLQ";
    default:
      return nullptr;
  }
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace

// Compares maxWidth / w with maxHeight / h by cross-multiplying in 64 bits, so nothing is rounded,
// and the tighter side takes its full limit. For 4000 x 3000 into 256 x 256, 768000 < 1024000, so
// W = 256 and H = 256 * 3000 / 4000 = 192. A very thin image would come to 0 on one side, hence
// the minimum of 1. w and h must not be 0.
std::pair<int, int> fitWithinSize(int w, int h, int maxWidth, int maxHeight) {
  const std::int64_t A = maxWidth, B = maxHeight;
  std::int64_t W, H;
  if (A * h < B * w) {
    W = A;
    H = A * h / w;
  } else {
    W = B * w / h;
    H = B;
  }
  return {static_cast<int>(std::max<std::int64_t>(W, 1)),
          static_cast<int>(std::max<std::int64_t>(H, 1))};
}

// Averages up to four samples of each source block, not the whole block: those at its first and
// middle column and row. When 8 columns become 2, output column 1 covers 4 to 7 and reads columns
// 4 and 6.
RgbImage fitWithin(const RgbImage& image, int maxWidth, int maxHeight) {
  const int w = image.width(), h = image.height();
  if (image.empty() || (w <= maxWidth && h <= maxHeight)) return image;
  const auto [W, H] = fitWithinSize(w, h, maxWidth, maxHeight);
  RgbImage out(W, H);
  for (int i = 0; i < H; ++i) {
    const int f = static_cast<int>(std::int64_t(i) * h / H);
    const int g = static_cast<int>(std::int64_t(i + 1) * h / H);
    const int r = (f + g) / 2;
    for (int j = 0; j < W; ++j) {
      const int m = static_cast<int>(std::int64_t(j) * w / W);
      const int u = static_cast<int>(std::int64_t(j + 1) * w / W);
      const int v = (m + u) / 2;
      const Rgb8 a = image(m, f);
      Rgb8& o = out(j, i);
      // A block one pixel wide or high has its middle at its start, which leaves one or two
      // distinct samples.
      if (v == m && r == f) {
        o = a;
      } else if (v == m || r == f) {
        const Rgb8 b = v == m ? image(m, r) : image(v, f);
        o = Rgb8{std::uint8_t((a.r + b.r) >> 1), std::uint8_t((a.g + b.g) >> 1),
                 std::uint8_t((a.b + b.b) >> 1)};
      } else {
        const Rgb8 b = image(v, f), c = image(m, r), d = image(v, r);
        o = Rgb8{std::uint8_t((a.r + b.r + c.r + d.r) >> 2),
                 std::uint8_t((a.g + b.g + c.g + d.g) >> 2),
                 std::uint8_t((a.b + b.b + c.b + d.b) >> 2)};
      }
    }
  }
  return out;
}

RgbImage scaled(const RgbImage& image, int width, int height) {
  const int w = image.width(), h = image.height();
  if (image.empty() || w >= width || h >= height) return image;
  const auto [W, H] = fitWithinSize(w, h, width, height);
  RgbImage out(W, H);
  for (int i = 0; i < H; ++i) {
    const double y = std::clamp(double(i) * h / H, 0.0, double(h - 1));
    const int y0 = static_cast<int>(y), y1 = std::min(y0 + 1, h - 1);
    const double fy = y - y0;
    for (int j = 0; j < W; ++j) {
      // From 2 columns to 4, output 1 reads x = 0.5, halfway between the two, and output 3 would
      // read 1.5, which the clamp brings back to the last column.
      const double x = std::clamp(double(j) * w / W, 0.0, double(w - 1));
      const int x0 = static_cast<int>(x), x1 = std::min(x0 + 1, w - 1);
      const double fx = x - x0;
      const Rgb8 a = image(x0, y0), b = image(x1, y0), c = image(x0, y1), d = image(x1, y1);
      auto mix = [&](std::uint8_t Rgb8::*channel) {
        const double top = a.*channel + (b.*channel - a.*channel) * fx;
        const double bottom = c.*channel + (d.*channel - c.*channel) * fx;
        return static_cast<std::uint8_t>(top + (bottom - top) * fy);
      };
      out(j, i) = Rgb8{mix(&Rgb8::r), mix(&Rgb8::g), mix(&Rgb8::b)};
    }
  }
  return out;
}

// Cancellation and stopping are tested before the pause, so a paused cache still answers 1 for a
// cancelled batch.
int queuedRequestProgress(void* userData, int percent) {
  auto* request = static_cast<ImageRequest*>(userData);
  ImageRequestBatch* batch = request->batch;
  if (batch->isCancelled() || batch->cache().isStopped()) return 1;
  if (batch->cache().isPaused()) return 2;
  return request->progress ? request->progress(request->progressData, percent) : 0;
}

// Keeps a pointer to the caller's vector and writes itself into each request, so the vector must
// stay alive and unresized until the batch is finished or cancel has returned.
ImageRequestBatch::ImageRequestBatch(ImageCache& cache, std::vector<ImageRequest>& requests,
                                     ImageBatchHandle id, double creationTime, double startDelayMs)
    : cache_(cache),
      requests_(&requests),
      id_(id),
      creationTime_(creationTime),
      startDelayMs_(startDelayMs) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    pending_.insert(pending_.end(), i);
    requests[i].batch = this;
  }
}

// The clock runs in seconds and the delay in milliseconds: a delay of 200 set at 10.0 still holds
// at 10.1, when 100 ms have passed, but no longer at 10.25.
bool ImageRequestBatch::isDelayed(double now) const {
  return startDelayMs_ != 0 && startDelayMs_ > (now - creationTime_) * 1000;
}

int ImageRequestBatch::activeCount() const {
  std::lock_guard<std::mutex> active(activeLock_);
  return active_;
}

// Priority indices go first, the lowest first in either set. The active count rises before the
// index is handed out, so fetchNext and cancel do not take the batch for idle while a request is
// about to run.
std::optional<std::size_t> ImageRequestBatch::take() {
  std::lock_guard<std::mutex> lock(lock_);
  std::set<std::uint64_t>& from = priority_.empty() ? pending_ : priority_;
  if (from.empty()) return std::nullopt;
  const std::uint64_t index = *from.begin();
  from.erase(from.begin());
  std::lock_guard<std::mutex> active(activeLock_);
  ++active_;
  return static_cast<std::size_t>(index);
}

void ImageRequestBatch::markCancelled() {
  std::lock_guard<std::mutex> lock(lock_);
  pending_.clear();
  priority_.clear();
  cancelled_ = true;
}

// Earlier priorities that have not started go back to pending first. With pending {3, 4} and
// priority {1}, asking for {0, 4} gives pending {1, 3} and priority {4}; 0 has already been taken
// and is ignored.
void ImageRequestBatch::prioritize(const std::set<std::uint64_t>& indices) {
  std::lock_guard<std::mutex> lock(lock_);
  if (pending_.empty() && priority_.empty()) return;
  pending_.insert(priority_.begin(), priority_.end());
  priority_.clear();
  for (std::uint64_t index : indices)
    if (pending_.erase(index)) priority_.insert(index);
}

// Takes activeLock_ alone, so a worker can finish while cancel holds queueLock_ and waits for it.
void ImageRequestBatch::finishOne() {
  std::lock_guard<std::mutex> active(activeLock_);
  --active_;
}

// On Linux the nice value belongs to the thread, so setting it by thread id leaves the other
// threads as they are.
void ImageScheduler::startWorkers(int count) {
  for (int i = 0; i < count; ++i)
    workers_.push_back(std::make_unique<boost::thread>([this] {
      // Below normal priority keeps the user interface responsive.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
      workerLoop();
    }));
}

// stopped_ must be set first: the interrupt wakes a sleeping worker, but one that is decoding
// learns of the stop through queuedRequestProgress. Requests still waiting in the queue are
// dropped without a call to done.
void ImageScheduler::stopWorkers() {
  for (auto& worker : workers_) {
    worker->interrupt();
    worker->join();
  }
  workers_.clear();
  std::lock_guard<std::mutex> lock(queueLock_);
  queue_.clear();
}

ImageBatchHandle ImageScheduler::add(std::vector<ImageRequest>& requests, double startDelayMs) {
  std::lock_guard<std::mutex> lock(queueLock_);
  const ImageBatchHandle handle = nextHandle_++;
  queue_.push_back(
      std::make_shared<ImageRequestBatch>(cache_, requests, handle, cache_.now(), startDelayMs));
  return handle;
}

// Holds queueLock_ while it waits, so no worker can take more work meanwhile. Once it returns, no
// request of the batch is running and the caller may free the vector. A done function must not
// cancel its own batch: its request still counts as active, so it would wait for itself.
void ImageScheduler::cancel(ImageBatchHandle handle) {
  std::lock_guard<std::mutex> lock(queueLock_);
  const auto it = std::find_if(queue_.begin(), queue_.end(),
                               [handle](const auto& batch) { return batch->id() == handle; });
  if (it == queue_.end()) return;
  (*it)->markCancelled();
  while ((*it)->activeCount() > 0) boost::this_thread::sleep_for(boost::chrono::milliseconds(10));
  queue_.erase(it);
}

void ImageScheduler::prioritize(ImageBatchHandle handle, const std::set<std::uint64_t>& indices) {
  std::lock_guard<std::mutex> lock(queueLock_);
  for (const auto& batch : queue_)
    if (batch->id() == handle) batch->prioritize(indices);
}

// Only the front batch's start delay is tested, and while it lasts nothing is handed out, later
// batches included. A batch with nothing left to take stays queued until its running requests
// finish, so that cancel can still find it and wait.
std::optional<ImageJob> ImageScheduler::fetchNext() {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (!queue_.empty() && queue_.front()->isDelayed(cache_.now())) return std::nullopt;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (const auto index = (*it)->take()) return ImageJob{*it, *index};
    if ((*it)->activeCount() == 0)
      it = queue_.erase(it);
    else
      ++it;
  }
  return std::nullopt;
}

// The done function runs on the worker thread and only when produce succeeds; a request that fails
// gets no call.
void ImageScheduler::run(const ImageJob& job) {
  // Whatever happens (an interruption while paused included), the request stops counting.
  struct Finish {
    ImageRequestBatch& batch;
    ~Finish() { batch.finishOne(); }
  } finish{*job.batch};
  ImageRequest& request = job.batch->request(job.index);
  RgbImage image;
  if (cache_.produce(image, request.photoPath, request.version, queuedRequestProgress, &request) &&
      request.done)
    request.done(request.doneData, image);
}

// Polls every 50 ms when paused or out of work, so a new request may wait about that long.
void ImageScheduler::workerLoop() {
  try {
    while (!cache_.isStopped()) {
      std::optional<ImageJob> job;
      if (!cache_.isPaused()) job = fetchNext();
      if (job)
        run(*job);
      else
        boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
    }
  } catch (const boost::thread_interrupted&) {
    // stopWorkers() interrupted a sleep
  }
}

// False when the file is already claimed. A successful claim needs a matching releaseFile, or
// later stores of that file are refused.
bool ImageScheduler::claimFile(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(filesLock_);
  return filesBeingWritten_.insert(file).second;
}

void ImageScheduler::releaseFile(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(filesLock_);
  filesBeingWritten_.erase(file);
}

ImageCache& ImageCache::instance() {
  static ImageCache cache;
  return cache;
}

ImageCache::ImageCache()
    : clock_(processClock), scheduler_(std::make_unique<ImageScheduler>(*this)) {}

ImageCache::~ImageCache() {
  if (!stopped_) stop();
}

// Ignored while running, because the workers read directory_ without a lock.
void ImageCache::setDirectory(const std::filesystem::path& directory) {
  if (stopped_) directory_ = directory;
}

void ImageCache::setClock(std::function<double()> clock) {
  if (stopped_) clock_ = clock ? std::move(clock) : std::function<double()>(processClock);
}

void ImageCache::setThreadCount(int count) {
  if (!stopped_) {
    std::cout << "ImageCache: cannot change number of threads while running" << std::endl;
    return;
  }
  threadCount_ = std::max(count, 1);
}

void ImageCache::start() {
  if (!stopped_) {
    std::cout << "ImageCache: already running" << std::endl;
    return;
  }
  // Set before the workers start, as workerLoop returns at once when the cache is stopped.
  stopped_ = false;
  scheduler_->startWorkers(threadCount_);
}

void ImageCache::stop() {
  if (stopped_) return;
  stopped_ = true;
  scheduler_->stopWorkers();
}

void ImageCache::pause() {
  if (!stopped_) paused_ = true;
}

void ImageCache::resume() {
  if (!stopped_) paused_ = false;
}

ImageBatchHandle ImageCache::request(std::vector<ImageRequest>& requests, double startDelayMs) {
  return scheduler_->add(requests, startDelayMs);
}

void ImageCache::cancel(ImageBatchHandle handle) { scheduler_->cancel(handle); }

void ImageCache::prioritize(ImageBatchHandle handle, const std::set<std::uint64_t>& indices) {
  scheduler_->prioritize(handle, indices);
}

// Works on the caller's thread, one load at a time, with the queue paused so that workers take no
// new jobs. pausedHere is set only if this call did the pausing, so an earlier pause() stays in
// force.
bool ImageCache::load(RgbImage& image, const std::filesystem::path& photoPath, int version,
                      ImageProgressCallback callback, void* userData) {
  std::lock_guard<std::mutex> lock(loadLock_);
  bool pausedHere = false;
  if (!stopped_ && !paused_) {
    paused_ = true;
    pausedHere = true;
  }
  // Declared after the lock, so it unpauses before the next load gets in; that load then finds
  // paused_ false and does its own pausing.
  struct Resume {
    ImageCache& cache;
    bool active;
    ~Resume() {
      if (active && !cache.stopped_) cache.paused_ = false;
    }
  } resume{*this, pausedHere};
  return produce(image, photoPath, version, callback, userData);
}

// An empty path means that this version has no file: no directory is set, versionKey has no name
// for it (FullResHQ) or the photo gave no key. Readers treat it as missing and storeVersion
// refuses it.
std::filesystem::path ImageCache::versionFile(const std::filesystem::path& photoPath,
                                              int version) const {
  const char* key = versionKey(version);
  if (!key || directory_.empty()) return {};
  const std::string cacheKey = cacheKeyOfFile(photoPath, key);
  if (cacheKey.empty()) return {};
  return directory_ / hashedSubPath(cacheKey, "");
}

bool ImageCache::decode(RgbImage& image, const std::filesystem::path& photoPath, bool highQuality,
                        int reduceTo, ImageProgressCallback callback, void* userData,
                        double* seconds) {
  const double start = now();
  if (!loadImage(image, photoPath, highQuality, {}, callback, userData, reduceTo)) return false;
  if (seconds) *seconds = now() - start;
  return true;
}

bool ImageCache::readVersionFile(RgbImage& image, const std::filesystem::path& file,
                                 ImageProgressCallback callback, void* userData) {
  if (!fileExists(file)) return false;
  return loadImage(image, file, false, "jpg", callback, userData);
}

// Screen size needs a preview that reaches kScreenSize on at least one side and otherwise fails,
// so that produce decodes the photo. A thumbnail accepts a smaller preview and enlarges it.
bool ImageCache::fromEmbeddedPreview(RgbImage& image, const std::filesystem::path& photoPath,
                                     int version) {
  PhotoMetadata metadata;
  if (!metadata.open(photoPath)) return false;
  const int size = version == Thumbnail ? kThumbnailSize : kScreenSize;
  const auto photoSize = [&]() -> std::optional<std::pair<int, int>> {
    int width = 0, height = 0;
    if (!readImageDimensions(photoPath, width, height)) return std::nullopt;
    return std::make_pair(width, height);
  };
  const std::optional<RgbImage> preview =
      metadata.previewImage(size, photoSize, lowerCaseExtension(photoPath));
  if (!preview) return false;
  if (version == ScreenSize) {
    if (preview->width() < kScreenSize && preview->height() < kScreenSize) return false;
    image = fitWithin(*preview, kScreenSize, kScreenSize);
  } else if (preview->width() < kThumbnailSize && preview->height() < kThumbnailSize) {
    image = scaled(*preview, kThumbnailSize, kThumbnailSize);
  } else {
    image = fitWithin(*preview, kThumbnailSize, kThumbnailSize);
  }
  return true;
}

bool ImageCache::storeVersion(const RgbImage& image, const std::filesystem::path& file,
                              int quality) {
  if (file.empty() || fileExists(file)) return false;
  if (!makeDirectories(file.parent_path())) return false;
  // The same version may be being written right now.
  if (!scheduler_->claimFile(file)) return false;
  // Declared before the PartFile, so the claim is still held when that object is destroyed.
  struct Release {
    ImageScheduler& scheduler;
    const std::filesystem::path& file;
    ~Release() { scheduler.releaseFile(file); }
  } release{*scheduler_, file};
  // Another thread may have written it between the first look and the claim.
  if (fileExists(file)) return false;
  PartFile part(file);
  const bool saved = saveImage(image, part.temporaryPath(), quality, "jpg");
  return part.commit(saved, kFileTimeout);
}

void ImageCache::storeThumbnail(const RgbImage& image, const std::filesystem::path& photoPath) {
  storeVersion(image, versionFile(photoPath, Thumbnail), kVersionQuality);
}

// Derives the thumbnail from the screen image just written, which spares decoding the photo again
// for it.
void ImageCache::storeScreenSize(const RgbImage& image, const std::filesystem::path& photoPath) {
  if (storeVersion(image, versionFile(photoPath, ScreenSize), kVersionQuality) &&
      !fileExists(versionFile(photoPath, Thumbnail)))
    storeThumbnail(fitWithin(image, kThumbnailSize, kThumbnailSize), photoPath);
}

// Only a decode slower than kSlowDecodeSeconds gets a file of its own, saved as FullResLQ even
// when the decode was high quality. The screen size, if it has no file yet, is made from the same
// image.
void ImageCache::storeFullRes(const RgbImage& image, const std::filesystem::path& photoPath,
                              double seconds) {
  if (seconds > kSlowDecodeSeconds)
    storeVersion(image, versionFile(photoPath, FullResLQ), kFullResLQQuality);
  if (!fileExists(versionFile(photoPath, ScreenSize)))
    storeScreenSize(fitWithin(image, kScreenSize, kScreenSize), photoPath);
}

bool ImageCache::cachedVersion(RgbImage& image, const std::filesystem::path& photoPath, int version,
                               bool cacheOnly) {
  switch (version) {
    case Thumbnail:
    case ScreenSize:
      if (readVersionFile(image, versionFile(photoPath, version), nullptr, nullptr)) return true;
      return !cacheOnly && fromEmbeddedPreview(image, photoPath, version);
    case FullResLQ:
      return readVersionFile(image, versionFile(photoPath, version), nullptr, nullptr);
    default:
      return false;
  }
}

bool ImageCache::produce(RgbImage& image, const std::filesystem::path& photoPath, int version,
                         ImageProgressCallback callback, void* userData) {
  if (!fileExists(photoPath)) return false;
  const int size = version == Thumbnail ? kThumbnailSize : kScreenSize;
  if (directory_.empty()) {
    switch (version) {
      case Thumbnail:
      case ScreenSize: {
        if (fromEmbeddedPreview(image, photoPath, version)) return true;
        RgbImage decoded;
        if (!decode(decoded, photoPath, false, size, callback, userData, nullptr)) return false;
        image = fitWithin(decoded, size, size);
        return true;
      }
      case FullResLQ:
      case FullResHQ:
        return decode(image, photoPath, version == FullResHQ, 0, callback, userData, nullptr);
      default:
        return false;
    }
  }
  switch (version) {
    case Thumbnail:
    case ScreenSize: {
      if (readVersionFile(image, versionFile(photoPath, version), callback, userData)) return true;
      if (!fromEmbeddedPreview(image, photoPath, version)) {
        RgbImage decoded;
        if (!decode(decoded, photoPath, false, 0, callback, userData, nullptr)) return false;
        image = fitWithin(decoded, size, size);
      }
      // A result taken from the embedded preview is stored too, so a later call can read the file.
      if (version == Thumbnail)
        storeThumbnail(image, photoPath);
      else
        storeScreenSize(image, photoPath);
      return true;
    }
    case FullResLQ:
    case FullResHQ: {
      // FullResHQ skips the stored low-quality file and is decoded on each call.
      if (version == FullResLQ &&
          readVersionFile(image, versionFile(photoPath, FullResLQ), callback, userData))
        return true;
      double seconds = 0;
      if (!decode(image, photoPath, version == FullResHQ, 0, callback, userData, &seconds))
        return false;
      storeFullRes(image, photoPath, seconds);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace KVT
