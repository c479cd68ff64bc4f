/*
 * Exercises the image cache against gradient JPEGs written to temporary directories, from size
 * arithmetic up to cancelling work that a worker thread is running. The synchronous tests call
 * produce() on the test thread with no worker started, so what they check does not depend on
 * scheduling. The queue test leaves the cache stopped, replaces its clock and takes jobs from the
 * scheduler by hand. The worker tests pass pointers to local objects through the void* user data
 * and meet the workers at latches, so stop() or cancel() has to return before those objects go out
 * of scope. Directory and clock are set before any start, since the workers read them without a
 * lock.
 */
#include "data/image_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/barrier.hpp>
#include <boost/thread/latch.hpp>
#include <chrono>
#include <thread>

#include "data/image_cache_internal.h"
#include "data/image_file.h"
#include "data/raw_file_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::ImageCache;
using lvx::testing::Quiet;
using lvx::testing::TempDir;

// Red rises from left to right and green from top to bottom, while blue stays at 90, so a decoded
// photo can be told from the plain blue preview used further down. Dividing by the full width
// keeps values below 255: at width 10 the last column gets 9 * 255 / 10 = 229.
KVT::RgbImage gradient(int width, int height) {
  KVT::RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image(x, y) = KVT::Rgb8{std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height), 90};
  return image;
}

// Returns the path as a string because saveImage takes one. The check is EXPECT and not ASSERT,
// since a fatal assertion can only return from a void function; after a failed save the test goes
// on with a path that may not exist.
std::string writePhoto(const TempDir& dir, const std::string& name, int width, int height) {
  const std::string path = (dir / name).string();
  EXPECT_TRUE(KVT::saveImage(gradient(width, height), path, 90));
  return path;
}

// The type is passed explicitly because cache file names are bare digits without an extension. An
// unreadable or absent file gives {-1, -1}, which equals no real size, so the comparison in the
// caller fails and prints it.
std::pair<int, int> sizeOf(const std::filesystem::path& file) {
  int width = 0, height = 0;
  if (!KVT::readImageDimensions(file.string(), width, height, "jpg")) return {-1, -1};
  return {width, height};
}

TEST(ImageCache, FitWithinAndScaledSizesAndPixels) {
  struct Case {
    int w, h, maxW, maxH, expectedW, expectedH;
  };
  // The limiting side gets the maximum and the other is divided down: 4000 * 1024 / 6000 = 682.
  // 120 x 80 shows that this function also enlarges, 80 * 160 / 120 = 106, unlike fitWithin. For
  // 10000 x 1 the division gives 0, which is raised to 1.
  const Case cases[] = {{6000, 4000, 1024, 1024, 1024, 682},
                        {4000, 6000, 1024, 1024, 682, 1024},
                        {120, 80, 160, 160, 160, 106},
                        {10000, 1, 160, 160, 160, 1},
                        {2832, 2128, 160, 160, 160, 120}};
  for (const Case& c : cases)
    EXPECT_EQ(KVT::fitWithinSize(c.w, c.h, c.maxW, c.maxH),
              std::make_pair(c.expectedW, c.expectedH))
        << c.w << "x" << c.h;

  // 4 x 2 into 2 x 2 gives 2 x 1, each pixel the mean of four source pixels.
  KVT::RgbImage four(4, 2);
  // The red values are 0 4 8 12 in the first row and 16 20 24 28 in the second, so each 2 x 2
  // block has its own mean: 40 / 4 = 10 on the left and 72 / 4 = 18 on the right.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) four(x, y).r = std::uint8_t(4 * x + 16 * y);
  KVT::RgbImage small = KVT::fitWithin(four, 2, 2);
  ASSERT_EQ(small.width(), 2);
  ASSERT_EQ(small.height(), 1);
  EXPECT_EQ(small(0, 0).r, (0 + 4 + 16 + 20) >> 2);
  EXPECT_EQ(small(1, 0).r, (8 + 12 + 24 + 28) >> 2);
  // One source row: pairs of columns.
  KVT::RgbImage row(5, 1);
  // Greens are 0 10 20 30 40. Five columns into two gives a step of 5 / 2 = 2, so the means are 5
  // and 25 and the fifth column is left out; including it would make the second pixel 30.
  for (int x = 0; x < 5; ++x) row(x, 0).g = std::uint8_t(10 * x);
  small = KVT::fitWithin(row, 2, 2);
  ASSERT_EQ(small.width(), 2);
  EXPECT_EQ(small(0, 0).g, 5);
  EXPECT_EQ(small(1, 0).g, 25);
  // An image that fits is shared, not copied.
  KVT::RgbImage fits(160, 100);
  // Equal data pointers prove the sharing; equal pixels would not.
  EXPECT_EQ(KVT::fitWithin(fits, 160, 160).data(), fits.data());
  // The width already equals the limit, so the image is not smaller in both directions and
  // scaled() has nothing to enlarge.
  EXPECT_EQ(KVT::scaled(fits, 160, 160).data(), fits.data());

  // Scaled: 2 x 1 to 4 x 2, bilinear without half-pixel shift, clamped at the last column.
  KVT::RgbImage two(2, 1);
  // Target column x reads source position x * 2 / 4, that is 0, 0.5, 1 and 1.5. This gives 0, 50
  // and 100, and the last position, beyond the final source column, repeats 100. The height is 1 *
  // 4 / 2 = 2.
  two(1, 0).b = 100;
  const KVT::RgbImage big = KVT::scaled(two, 4, 4);
  ASSERT_EQ(big.width(), 4);
  ASSERT_EQ(big.height(), 2);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(big(0, y).b, 0);
    EXPECT_EQ(big(1, y).b, 50);
    EXPECT_EQ(big(2, y).b, 100);
    EXPECT_EQ(big(3, y).b, 100);
  }
}

TEST(ImageCache, ProducesVersionsWithoutDirectoryAndWritesNothing) {
  TempDir dir;
  const std::string photo = writePhoto(dir, "photo.jpg", 800, 600);
  ImageCache cache;
  KVT::RgbImage image;
  struct Case {
    int version, width, height;
  };
  for (const Case& c :
       {Case{ImageCache::Thumbnail, 160, 120}, Case{ImageCache::ScreenSize, 800, 600},
        Case{ImageCache::FullResLQ, 800, 600}, Case{ImageCache::FullResHQ, 800, 600}}) {
    // 800 x 600 already fits within 1024, so the screen-size version keeps the photo's size; only
    // the thumbnail shrinks. The empty versionFile result is what tells that there is nowhere to
    // store a version.
    ASSERT_TRUE(cache.produce(image, photo, c.version)) << c.version;
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    EXPECT_TRUE(cache.versionFile(photo, c.version).empty());
  }
  // 7 lies outside the Version enum and has to fail even though the photo itself is readable.
  EXPECT_FALSE(cache.produce(image, photo, 7));
  EXPECT_FALSE(cache.produce(image, (dir / "missing.jpg").string(), ImageCache::Thumbnail));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  // The one entry is the photo, so neither versions nor temporary files were left beside it.
  EXPECT_EQ(entries, 1u);
}

TEST(ImageCache, VersionFilesFollowTheDecodeTime) {
  struct Case {
    double decodeSeconds;
    bool fullResFile;
  };
  // The two times lie on either side of kSlowDecodeSeconds (1.0): a full-resolution copy is kept
  // only for the slow decode, while the two smaller versions are stored in both cases.
  for (const Case& c : {Case{0.8, false}, Case{1.5, true}}) {
    SCOPED_TRACE(c.decodeSeconds);
    TempDir dir;
    const std::string photo = writePhoto(dir, "photo.jpg", 2100, 1400);
    ImageCache cache;
    cache.setDirectory(dir / "previews");
    // The clock is read when the decode starts and when it ends.
    auto ticks = std::make_shared<int>(0);
    // The counter sits behind a shared_ptr so that copies of the std::function advance the same
    // count. The first reading is 10.0 and any later one 10.0 + decodeSeconds, which makes the
    // measured time exact whatever the machine's speed.
    cache.setClock([ticks, c] { return (*ticks)++ == 0 ? 10.0 : 10.0 + c.decodeSeconds; });
    KVT::RgbImage image;
    ASSERT_TRUE(cache.produce(image, photo, ImageCache::FullResLQ));
    EXPECT_EQ(image.width(), 2100);
    const auto lq = cache.versionFile(photo, ImageCache::FullResLQ);
    const auto screen = cache.versionFile(photo, ImageCache::ScreenSize);
    const auto thumb = cache.versionFile(photo, ImageCache::Thumbnail);
    EXPECT_EQ(std::filesystem::exists(lq), c.fullResFile);
    // One full-resolution production also leaves the smaller versions: 1400 * 1024 / 2100 = 682
    // and 1400 * 160 / 2100 = 106.
    EXPECT_EQ(sizeOf(screen), std::make_pair(1024, 682));
    EXPECT_EQ(sizeOf(thumb), std::make_pair(160, 106));
    // Hashed layout: a two-digit folder, then the other 62 digits of the key.
    EXPECT_EQ(screen.parent_path().parent_path(), dir / "previews");
    EXPECT_EQ(screen.parent_path().filename().string().size(), 2u);
    EXPECT_EQ(screen.filename().string().size(), 62u);
    EXPECT_FALSE(std::filesystem::exists(screen.string() + ".part"));
  }
}

TEST(ImageCache, CacheFilesAreReadBackAndUnreadableOnesAreLeftAlone) {
  TempDir dir;
  const std::string photo = writePhoto(dir, "photo.jpg", 640, 480);
  ImageCache cache;
  cache.setDirectory(dir / "previews");
  KVT::RgbImage image;
  ASSERT_TRUE(cache.produce(image, photo, ImageCache::Thumbnail));
  const auto thumb = cache.versionFile(photo, ImageCache::Thumbnail);
  ASSERT_EQ(sizeOf(thumb), std::make_pair(160, 120));

  // The file, not the photo, answers the next request.
  ASSERT_TRUE(KVT::saveImage(gradient(10, 10), thumb.string(), 90, "jpg"));
  ASSERT_TRUE(cache.produce(image, photo, ImageCache::Thumbnail));
  EXPECT_EQ(image.width(), 10);
  ASSERT_TRUE(cache.cachedVersion(image, photo, ImageCache::Thumbnail, true));
  EXPECT_EQ(image.width(), 10);

  // An unreadable file: the version is made again, the file stays as it was.
  lvx::testing::writeFile(thumb, "damaged");
  // Holds back what the decoder prints about the damaged file.
  Quiet quiet;
  ASSERT_TRUE(cache.produce(image, photo, ImageCache::Thumbnail));
  quiet.finish();
  EXPECT_EQ(image.width(), 160);
  EXPECT_EQ(lvx::testing::readFile(thumb), "damaged");

  // Cached versions never decode the photo.
  Quiet quiet2;
  // Making the thumbnail stored no larger version, and the photo carries no embedded preview, so
  // these calls have no source left and must return false although the photo could be decoded.
  EXPECT_FALSE(cache.cachedVersion(image, photo, ImageCache::ScreenSize, false));
  EXPECT_FALSE(cache.cachedVersion(image, photo, ImageCache::FullResLQ, false));
  EXPECT_FALSE(cache.cachedVersion(image, photo, ImageCache::FullResHQ, false));
  quiet2.finish();
}

TEST(ImageCache, EmbeddedPreviewsReplaceDecodesWhenLargeEnough) {
  TempDir dir;
  // 1200 x 800 photo with a 120 x 80 EXIF thumbnail that is all blue.
  const std::string photo = writePhoto(dir, "photo.jpg", 1200, 800);
  KVT::RgbImage blue(120, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) blue(x, y) = KVT::Rgb8{0, 0, 255};
  const std::string thumbPath = (dir / "t.jpg").string();
  ASSERT_TRUE(KVT::saveImage(blue, thumbPath, 95));
  lvx::testing::writeExifTags(photo, {{"Exif.Image.Make", "Testcam"}});
  lvx::testing::writeExifThumbnail(photo, lvx::testing::readFile(thumbPath));

  ImageCache cache;
  KVT::RgbImage image;
  ASSERT_TRUE(cache.produce(image, photo, ImageCache::Thumbnail));
  EXPECT_EQ(image.width(), 160);  // enlarged preview
  EXPECT_EQ(image.height(), 106);
  // Tells the preview from a decode: near the centre the gradient would have red around 127 and
  // blue 90, while the enlarged preview is almost pure blue.
  EXPECT_GT(image(80, 50).b, 200);
  EXPECT_LT(image(80, 50).r, 40);
  ASSERT_TRUE(cache.cachedVersion(image, photo, ImageCache::Thumbnail, false));
  EXPECT_EQ(image.width(), 160);
  // With no directory set there is no cache file, and cacheOnly rules out the preview that
  // answered the call above.
  EXPECT_FALSE(cache.cachedVersion(image, photo, ImageCache::Thumbnail, true));

  // The preview is too small for a screen-size version: the photo is decoded.
  ASSERT_TRUE(cache.produce(image, photo, ImageCache::ScreenSize));
  EXPECT_EQ(image.width(), 1024);
  EXPECT_EQ(image.height(), 682);
}

TEST(ImageCache, QueueOrderPrioritiesAndDelays) {
  ImageCache cache;  // stopped: nothing runs unless fetched here
  auto now = std::make_shared<double>(0);
  cache.setClock([now] { return *now; });
  std::vector<KVT::ImageRequest> many(500);
  const auto handle = cache.request(many);
  std::vector<std::size_t> order;
  // ASSERT_TRUE returns from the lambda only, so a missing job leaves `order` short and the
  // comparison after it fails. finishOne() gives back the active count that taking the request
  // raised; without it the batch would still count as running and cancel() would wait for it.
  auto fetch = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const auto job = cache.scheduler().fetchNext();
      ASSERT_TRUE(job);
      order.push_back(job->index);
      job->batch->finishOne();
    }
  };
  std::set<std::uint64_t> rows;
  for (std::uint64_t i = 200; i < 210; ++i) rows.insert(i);
  cache.prioritize(handle, rows);
  fetch(12);
  EXPECT_EQ(order,
            (std::vector<std::size_t>{200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 0, 1}));
  // A new priority set sends the earlier, not yet run indices back; taken ones are ignored.
  order.clear();
  // Priorities are served in ascending index order, not in the order given. After 300 is taken,
  // the new set drops 302 back among the ordinary ones and ignores 0, which already ran. That
  // leaves 2, 301 and 400, then 3 as the smallest pending index.
  cache.prioritize(handle, {300, 301, 302});
  fetch(1);
  cache.prioritize(handle, {2, 301, 400, 0});
  fetch(4);
  EXPECT_EQ(order, (std::vector<std::size_t>{300, 2, 301, 400, 3}));
  cache.cancel(handle);
  // 483 of the 500 requests had not been taken; the cancel discards them.
  EXPECT_FALSE(cache.scheduler().fetchNext());

  // A delayed batch at the front holds back every batch behind it.
  std::vector<KVT::ImageRequest> delayed(1), next(1);
  // The delay is in milliseconds while the clock counts seconds: at 0.05 half of it has passed,
  // and at 0.1 the batch is due, the limit itself included.
  cache.request(delayed, 100);
  const auto nextHandle = cache.request(next);
  *now = 0.05;
  EXPECT_FALSE(cache.scheduler().fetchNext());
  *now = 0.1;
  auto job = cache.scheduler().fetchNext();
  ASSERT_TRUE(job);
  // Compares addresses: a batch refers to the caller's vector instead of copying the requests,
  // which is why that vector must stay alive and unchanged.
  EXPECT_EQ(&job->batch->request(job->index), &delayed[0]);
  // The exhausted batch stays while its request runs, then goes away.
  auto second = cache.scheduler().fetchNext();
  ASSERT_TRUE(second);
  EXPECT_EQ(&second->batch->request(second->index), &next[0]);
  EXPECT_FALSE(cache.scheduler().fetchNext());
  job->batch->finishOne();
  second->batch->finishOne();
  EXPECT_FALSE(cache.scheduler().fetchNext());
  cache.cancel(nextHandle);  // finished: nothing to do
  cache.prioritize(nextHandle, {0});
}

// The counter is atomic because several workers may finish at once. The latch is optional, for
// tests that only count.
struct Done {
  std::atomic<int> calls{0};
  boost::latch* latch = nullptr;
};

void countDone(void* userData, const KVT::RgbImage& image) {
  auto* done = static_cast<Done*>(userData);
  if (image.width() > 0) ++done->calls;
  // Counted down after the increment, so a test that has passed the latch sees the full count.
  if (done->latch) done->latch->count_down();
}

TEST(ImageCache, TwoWorkersWriteThumbnailsUnderHashedPaths) {
  TempDir dir;
  ImageCache cache;
  cache.setDirectory(dir / "previews");
  cache.setThreadCount(2);
  std::vector<std::string> photos;
  // Widths from 320 to 400 in steps of 16 give each photo a different thumbnail height (120, 114,
  // 109, 104, 100, 96), so a version stored under another photo's path would be noticed.
  for (int i = 0; i < 6; ++i)
    photos.push_back(writePhoto(dir, "p" + std::to_string(i) + ".jpg", 320 + 16 * i, 240));
  boost::latch finished(photos.size());
  Done done;
  done.latch = &finished;
  std::vector<KVT::ImageRequest> requests(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    requests[i].photoPath = photos[i];
    requests[i].version = ImageCache::Thumbnail;
    requests[i].done = countDone;
    requests[i].doneData = &done;
  }
  cache.start();
  cache.request(requests);
  // Needed before stop(), which throws away requests still in the queue.
  finished.wait();
  cache.stop();
  EXPECT_EQ(done.calls, 6);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto file = cache.versionFile(photos[i], ImageCache::Thumbnail);
    EXPECT_EQ(sizeOf(file), std::make_pair(160, static_cast<int>(160 * 240 / (320 + 16 * i))));
  }
}

// Blocks the decode of its request until the batch is cancelled, then lingers a little before
// answering, so that a cancel that did not wait would return while this is still running.
struct SlowDecode {
  // Leads to the batch, whose pointer is filled in by ImageCache::request; the callback may
  // therefore run only after the requests were queued.
  KVT::ImageRequest* request = nullptr;
  boost::latch started{1};
  std::atomic<bool> first{true};
  std::atomic<bool> running{false};
};

int blockUntilCancelled(void* userData, int) {
  auto* slow = static_cast<SlowDecode*>(userData);
  // Only the first progress call blocks; later ones answer 0 at once, so the decode goes on until
  // queuedRequestProgress sees the cancelled batch and ends it.
  if (!slow->first.exchange(false)) return 0;
  slow->running = true;
  slow->started.count_down();
  // Works only because cancel() marks the batch before it waits for running requests; in the
  // reverse order the two would wait for each other for ever.
  while (!slow->request->batch->isCancelled())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  slow->running = false;
  return 0;
}

TEST(ImageCache, CancelReturnsOnlyAfterTheRunningDecodeStopped) {
  TempDir dir;
  // 600 rows leave many progress calls after the blocked first one, and the decode can be ended at
  // any of them.
  const std::string photo = writePhoto(dir, "photo.jpg", 64, 600);
  ImageCache cache;
  cache.setThreadCount(2);
  std::vector<KVT::ImageRequest> requests(3);
  SlowDecode slow;
  slow.request = &requests[0];
  Done done;
  for (auto& request : requests) {
    request.photoPath = photo;
    request.version = ImageCache::FullResLQ;
    request.done = countDone;
    request.doneData = &done;
  }
  requests[0].progress = blockUntilCancelled;
  requests[0].progressData = &slow;
  cache.pause();  // no effect while stopped
  EXPECT_FALSE(cache.isPaused());
  // Index 0 is the blocking request; the other two are left to the second worker.
  cache.prioritize(cache.request(requests), {0});
  cache.start();
  // Makes sure the decode is under way, so the cancel meets a running request and not a queued
  // one. That request also keeps its batch alive for the id() call that follows.
  slow.started.wait();
  cache.cancel(requests[0].batch->id());
  EXPECT_FALSE(slow.running);
  const int callsAtCancel = done.calls;
  cache.stop();
  EXPECT_EQ(done.calls, callsAtCancel);  // nothing after the cancel
  // The second worker may have finished neither, one or both of the other requests by then, so
  // only the upper bound is fixed.
  EXPECT_LE(callsAtCancel, 2);           // the blocked request never succeeded
}

struct SlowCallback {
  KVT::ImageRequest* request = nullptr;
  boost::latch entered{1};
  std::atomic<bool> inside{false};
};

// Runs on the worker with the image already made, so here the cancel can no longer end a decode
// and has to wait for the callback itself. The 100 ms pause gives a cancel that returned too early
// time to be caught with `inside` still true.
void doneUntilCancelled(void* userData, const KVT::RgbImage&) {
  auto* slow = static_cast<SlowCallback*>(userData);
  slow->inside = true;
  slow->entered.count_down();
  while (!slow->request->batch->isCancelled())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  slow->inside = false;
}

TEST(ImageCache, CancelWaitsForADoneCallbackThatAlreadyStarted) {
  TempDir dir;
  const std::string photo = writePhoto(dir, "photo.jpg", 64, 48);
  ImageCache cache;
  cache.setThreadCount(1);
  std::vector<KVT::ImageRequest> requests(1);
  SlowCallback slow;
  slow.request = &requests[0];
  requests[0].photoPath = photo;
  requests[0].version = ImageCache::Thumbnail;
  requests[0].done = doneUntilCancelled;
  requests[0].doneData = &slow;
  cache.start();
  const auto handle = cache.request(requests);
  slow.entered.wait();
  cache.cancel(handle);
  EXPECT_FALSE(slow.inside);
  cache.stop();
}

TEST(ImageCache, ControlMessagesAndStopDiscardsQueuedBatches) {
  TempDir dir;
  const std::string photo = writePhoto(dir, "photo.jpg", 64, 48);
  ImageCache cache;
  Quiet quiet;
  cache.setThreadCount(3);
  cache.start();
  cache.start();
  cache.setThreadCount(1);
  quiet.finish();
  const std::string out = quiet.out;
  EXPECT_EQ(out,
            "ImageCache: already running\n"
            "ImageCache: cannot change number of threads while running\n");
  // The refused change left the earlier value in place.
  EXPECT_EQ(cache.threadCount(), 3);

  // Paused before the requests are queued, so none of them can complete before stop() discards the
  // batch.
  cache.pause();
  Done done;
  std::vector<KVT::ImageRequest> requests(3);
  for (auto& request : requests) {
    request.photoPath = photo;
    request.done = countDone;
    request.doneData = &done;
  }
  cache.request(requests);
  cache.stop();
  EXPECT_TRUE(cache.isPaused());  // a stopped cache keeps its paused value
  EXPECT_EQ(done.calls, 0);
  EXPECT_FALSE(cache.scheduler().fetchNext());
}

struct PauseSeen {
  ImageCache* cache = nullptr;
  std::atomic<int> pausedAnswers{0};
};

// Answers 0 to let the load continue and counts only the calls made while the cache is paused.
int notePause(void* userData, int) {
  auto* seen = static_cast<PauseSeen*>(userData);
  if (seen->cache->isPaused()) ++seen->pausedAnswers;
  return 0;
}

TEST(ImageCache, SynchronousLoadPausesTheWorkersOnlyMeanwhile) {
  TempDir dir;
  const std::string photo = writePhoto(dir, "photo.jpg", 64, 48);
  ImageCache cache;
  cache.setThreadCount(1);
  cache.start();
  PauseSeen seen;
  seen.cache = &cache;
  KVT::RgbImage image;
  ASSERT_TRUE(cache.load(image, photo, ImageCache::FullResLQ, notePause, &seen));
  // The photo is 48 rows high. The exact count shows that the pause held from the first row to the
  // last.
  EXPECT_EQ(seen.pausedAnswers, 48);  // paused at every scanline of the load
  EXPECT_FALSE(cache.isPaused());

  cache.pause();
  ASSERT_TRUE(cache.load(image, photo, ImageCache::FullResLQ));
  EXPECT_TRUE(cache.isPaused());  // the user's pause stays
  cache.stop();
}

TEST(ImageCache, ConcurrentProductionsOfOneVersionShareNoTemporaryFile) {
  ImageCache cache;
  const std::filesystem::path file = "/some/where/AB/CD";
  // Claims go by path alone; nothing needs to exist on disk, and a claim on one path does not hold
  // up another.
  EXPECT_TRUE(cache.scheduler().claimFile(file));
  EXPECT_FALSE(cache.scheduler().claimFile(file));
  EXPECT_TRUE(cache.scheduler().claimFile("/some/where/AB/CE"));
  cache.scheduler().releaseFile(file);
  EXPECT_TRUE(cache.scheduler().claimFile(file));

  // Two threads decode the same photo at the same time, then both store the same versions.
  TempDir dir;
  const std::string photo = writePhoto(dir, "photo.jpg", 1600, 1200);
  ImageCache shared;
  shared.setDirectory(dir / "previews");
  boost::barrier together(2);
  struct Meet {
    boost::barrier* barrier;
    std::atomic<bool> met{false};
  };
  // The lambda captures nothing, so it converts to the plain function pointer that produce()
  // takes; its state comes in through userData. Each thread has its own Meet and waits at the
  // barrier once, on its first progress call, which forces the two decodes to overlap. A second
  // wait could block with no partner left.
  auto meet = [](void* userData, int) {
    auto* m = static_cast<Meet*>(userData);
    if (!m->met.exchange(true)) m->barrier->wait();
    return 0;
  };
  Meet a{&together}, b{&together};
  KVT::RgbImage imageA, imageB;
  bool okA = false, okB = false;
  std::thread first([&] { okA = shared.produce(imageA, photo, ImageCache::ScreenSize, meet, &a); });
  std::thread second(
      [&] { okB = shared.produce(imageB, photo, ImageCache::ScreenSize, meet, &b); });
  first.join();
  second.join();
  // Both calls succeed, including one that finds the file claimed by the other thread: the image
  // is still returned even if its own copy is not stored.
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  const auto screen = shared.versionFile(photo, ImageCache::ScreenSize);
  EXPECT_EQ(sizeOf(screen), std::make_pair(1024, 768));
  // The thumbnail is stored along with the screen-size version, so both threads compete for two
  // files.
  EXPECT_EQ(sizeOf(shared.versionFile(photo, ImageCache::Thumbnail)), std::make_pair(160, 120));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "previews"))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

}  // namespace
