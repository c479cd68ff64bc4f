/*
 * Checks dense cloud extraction from the naming of cache files up to whole runs on rendered
 * scenes. The first tests need no GPU: they pin the cache key, the pixel step, the choice between
 * legacy and hashed paths, and the region filter. The fixtures then run an extractor through
 * `run`, which captures what it prints, and the tests learn from that text which pairs were
 * matched and in what order. Tests of the cache run the extractor again over the same temporary
 * directory, so their steps depend on what earlier ones left there.
 */
#include "reconstruction/dense/dense_cloud.h"

#include "core/tool_launcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "core/digest.h"
#include "core/gpu_context.h"
#include "core/semaphore_file.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/dense/dense_cloud_testing.h"
#include "testing/capture.h"
#include "testing/software_gl.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using lvx::testing::capture;
using lvx::testing::Printed;

// The digest names the cache file (its first two digits the directory, the rest the file), so a
// change to the key's bytes would leave existing cache files unfound.
TEST(PairCache, KeyBytesAndDigest) {
  PairCacheKey key;
  key.threshold = 0.31f;
  key.first = 12;
  key.second = 34;
  const std::array<unsigned char, 36> expected = {0x52, 0xB8, 0x9E, 0x3E, 8,  0, 0, 0, 3,  0, 0, 0,
                                                  0,    0,    0,    0,    5,  0, 0, 0, 1,  0, 0, 0,
                                                  0,    0,    0,    1,    12, 0, 0, 0, 34, 0, 0, 0};
  EXPECT_EQ(key.bytes(), expected);
  EXPECT_EQ(hashPairCacheKey(key),
            "A1DE484C7CCA997F4894A97108F677AB94E3BCBD592066EFBAD50B0DB3E42B05");
  // A default key has its digest pinned too: changing the default of a hashed field shows here
  // even when the assignments above would mask it.
  EXPECT_EQ(hashPairCacheKey(PairCacheKey()),
            "3E9AD7AFAD84D6C23D9EEEE54812B838437735161B49CCDA7FBB3C48FD706EE0");
}

// The expected steps fit 8 * sampling / subSampling / 2^mipmap, truncated and kept within 1 and
// 2147483647: {1, 3, 0} gives 2.67, hence 2; {1, 1, 4} gives 0.5, hence 1; 1e12 stops at the
// largest int32_t.
TEST(PairCache, PixelStep) {
  const struct {
    double sampling, subSampling;
    int32_t mipmap, step;
  } cases[] = {
      {1, 1, 0, 8}, {2, 2, 0, 8}, {1, 1, 3, 1}, {1, 1, 4, 1},    {0.5, 1, 0, 4},
      {2, 1, 1, 8}, {1, 3, 0, 2}, {1, 8, 0, 1}, {0.01, 1, 0, 1}, {1e12, 1, 0, 2147483647},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pixelStep(c.sampling, c.subSampling, c.mipmap), c.step)
        << c.sampling << " " << c.subSampling << " " << c.mipmap;
}

TEST(PairCache, LegacyFilesServeOnlyTheDefaultParameters) {
  lvx::testing::TempDir dir;
  DenseCloudExtractor e;
  e.cache = (dir.path() / "pair.kvt").string();
  EXPECT_EQ(legacyPairCachePath(e.cache, 12, 34), dir.path() / "pair_12_34.kvt");
  const std::string digest = hashPairCacheKey(e.key(12, 34));
  const std::filesystem::path hashed =
      dir.path() / digest.substr(0, 2) / (digest.substr(2) + ".kvt");
  EXPECT_EQ(e.pairCachePath(12, 34), hashed);  // no legacy file yet
  // One byte is no readable pair, yet the path now changes: the choice rests on the file's
  // existence, not on its content.
  std::ofstream(dir.path() / "pair_12_34.kvt") << "x";
  EXPECT_EQ(e.pairCachePath(12, 34), dir.path() / "pair_12_34.kvt");
  // Sampling 2 with sub-sampling 2 is the default step: the same key.
  e.sampling = 2;
  e.subSampling = 2;
  EXPECT_EQ(e.pairCachePath(12, 34), dir.path() / "pair_12_34.kvt");
  // The legacy file still exists, but its name carries no parameters, so with another threshold
  // the hashed path must win.
  e.threshold = 0.31f;
  const std::string other = hashPairCacheKey(e.key(12, 34));
  // The same digest as in KeyBytesAndDigest: an extractor left at its defaults, apart from the
  // threshold, builds the same key as a PairCacheKey does.
  EXPECT_EQ(other, "A1DE484C7CCA997F4894A97108F677AB94E3BCBD592066EFBAD50B0DB3E42B05");
  EXPECT_EQ(e.pairCachePath(12, 34), dir.path() / other.substr(0, 2) / (other.substr(2) + ".kvt"));
  // The cache option's extension names only legacy files.
  e.cache = (dir.path() / "pairs.bin").string();
  EXPECT_EQ(e.pairCachePath(12, 34).extension(), ".kvt");
}

// Only the stretch from the camera to the point counts, not the whole ray. The ray of track 3
// would enter the box at z = -1 with y = 0.2 * 9 / 5 = 0.36, but the point ends it at z = -5, so
// the track goes. Track 2 lies behind the box at z = 5 and its ray crosses the box on the way, so
// it stays.
TEST(DenseCloudRegion, FilterKeepsTracksInOrderThatTheRegionConcerns) {
  KVT::Views views;
  KVT::View camera;
  camera.id = 4;
  camera.imageRectangle = KVT::Box2i(0, 0, 9, 9);
  camera.setProjection(KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 10}));  // centre (0, 0, -10)
  views.insert(camera);
  KVT::Region region;
  region.kind = KVT::Region::Box3D;
  region.cuboid = KVT::Box3(-1, -1, -1, 1, 1, 1);
  KVT::Tracks tracks(4);
  tracks[0].position = {5, 5, 5};     // outside, no view
  tracks[1].position = {0.5, 0, 0};   // inside
  tracks[2].position = {0, 0, 5};     // its view looks through the box
  tracks[3].position = {0, 0.2, -5};  // in front of the box, seen from outside it
  for (KVT::Track& t : tracks) t.visibility = {4};
  tracks[0].visibility.clear();
  filterTracksByRegion(tracks, region, views);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].position, (KVT::Vec3{0.5, 0, 0}));
  EXPECT_EQ(tracks[1].position, (KVT::Vec3{0, 0, 5}));
}

// Renders a scene on first use and keeps it for the rest of the process. The key is the width
// alone, so a width must come with a single height, as 640 with 480 and 320 with 240 here.
// References stay valid when scenes are added, because a std::map does not move its elements.
const testing::SyntheticScene& heightfield(int width, int height) {
  static std::map<int, testing::SyntheticScene> scenes;
  auto found = scenes.find(width);
  if (found == scenes.end()) {
    testing::SyntheticSceneOptions options;
    options.surface = testing::SceneSurface::kHeightfield;
    options.width = width;
    options.height = height;
    found = scenes.emplace(width, *testing::renderSyntheticScene(options)).first;
  }
  return found->second;
}

class DenseCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KVT::GPUContext::instance().initialize());
    ASSERT_TRUE(KVT::GPUContext::instance().makeCurrent());
  }

  // Runs the extractor with the scene's views and the given pairs; the GPU context is released
  // by then.
  static DenseCloudExtractor withLevel3() {
    DenseCloudExtractor e;
    e.level = 3;
    return e;
  }

  // The extractor is taken by value: the pointers to views, pairs and output are set on the copy,
  // so a test can run its own extractor again with other views or another output.
  static Printed run(DenseCloudExtractor e, const KVT::Views& views, const KVT::Pairs& pairs,
                     KVT::Tracks& out) {
    e.views = &views;
    e.pairs = &pairs;
    e.output = &out;
    Printed p = capture([&] { return e.computeDenseCloud(); });
    // Checked for failing runs as well. A second run in the same test therefore starts without the
    // context that SetUp made.
    EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
    return p;
  }

  // The search is recursive because hashed cache files, and the locks beside them, lie in
  // subdirectories named after the digest.
  static std::vector<std::filesystem::path> lockFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> locks;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      if (entry.path().extension() == ".lock") locks.push_back(entry.path());
    return locks;
  }
};

TEST_F(DenseCloudTest, HeightfieldCloudIsAccurateAndComplete) {
  const testing::SyntheticScene& s = heightfield(640, 480);
  KVT::Tracks cloud;
  const Printed p = run(withLevel3(), s.views, s.pairs, cloud);
  ASSERT_TRUE(p.ok) << p.err;
  // Four views give 4 * 3 / 2 = 6 pairs, so no pair of the scene was left out.
  EXPECT_NE(p.out.find("6 pairs used, 4 views used\n"), std::string::npos);
  EXPECT_EQ(testing::computedPairs(p.out).size(), 6u);
  EXPECT_NE(p.out.find(" clusters\n"), std::string::npos);
  ASSERT_GT(cloud.size(), 3000u);
  // Singles away from the surface's rim outweigh the clusters of many good points there.
  const testing::CloudErrors all = testing::cloudErrors(s, cloud);
  const testing::CloudErrors e = testing::cloudErrors(s, cloud, 1.1);
  const double complete = testing::completeness(s, cloud, 2 * e.medianSampling);
  std::cout << cloud.size() << " clusters: median error " << e.medianDistance << " (sampling "
            << e.medianSampling << "), within 2 accuracies " << e.withinTwoAccuracies << " ("
            << all.withinTwoAccuracies << " with the rim), median normal error "
            << e.medianNormalDegrees << " degrees, completeness " << complete << "\n";
  EXPECT_LE(e.medianDistance, 0.5 * e.medianSampling);
  EXPECT_GE(e.withinTwoAccuracies, 0.9);
  // The bound is looser than the one above because this figure includes the rim.
  EXPECT_GE(all.withinTwoAccuracies, 0.85);
  EXPECT_LT(e.medianNormalDegrees, 10.0);
  EXPECT_GE(complete, 0.8);
  for (const KVT::Track& t : cloud) {
    ASSERT_FALSE(t.visibility.empty());
    ASSERT_TRUE(std::is_sorted(t.visibility.begin(), t.visibility.end()));
    // Every listed view sees the cluster where it is: in front of it and inside its image.
    for (const int32_t id : t.visibility) {
      const KVT::View& v = *s.views.find(id);
      double depth = 0;
      // Pixel centres have integer coordinates, so the image spans -0.5 to width - 0.5, and
      // likewise in height.
      const std::array<double, 2> uv = KVT::projectPoint(v.camera.projection, t.position, &depth);
      ASSERT_GT(depth, 0) << id;
      ASSERT_TRUE(uv[0] >= -0.5 && uv[1] >= -0.5 && uv[0] <= v.imageWidth() - 0.5 &&
                  uv[1] <= v.imageHeight() - 0.5)
          << id << ": " << uv[0] << " " << uv[1];
    }
  }
}

class PairCacheTest : public DenseCloudTest {
 protected:
  void SetUp() override {
    DenseCloudTest::SetUp();
    pairs.insert({{0, 1}, {1, 2}, {2, 3}});
    extractor.level = 3;
    // The "cache" directory does not exist yet: a run has to create it.
    extractor.cache = (dir.path() / "cache" / "pair.kvt").string();
  }
  lvx::testing::TempDir dir;
  KVT::Pairs pairs;
  DenseCloudExtractor extractor;
};

TEST_F(PairCacheTest, ASecondRunReadsEveryPairAndGivesTheSameCloud) {
  const KVT::Views& views = heightfield(320, 240).views;
  KVT::Tracks fresh, cached, again;
  const Printed first = run(extractor, views, pairs, fresh);
  ASSERT_TRUE(first.ok) << first.err;
  EXPECT_EQ(testing::computedPairs(first.out), (std::vector<std::string>{"0-1", "1-2", "2-3"}));
  ASSERT_GT(fresh.size(), 500u);
  const Printed second = run(extractor, views, pairs, cached);
  ASSERT_TRUE(second.ok) << second.err;
  EXPECT_TRUE(testing::computedPairs(second.out).empty()) << second.out;
  EXPECT_EQ(cached, fresh);
  EXPECT_TRUE(lockFiles(dir.path()).empty());

  // A new pose of view 2: exactly its two pairs are matched again.
  KVT::Views moved = views;
  // The path depends on the pair's ids and the matching parameters, not on the cameras. The files
  // of 1-2 and 2-3 are thus still found, and must be refused for the cameras they record; 0-1 does
  // not involve view 2 and is read.
  KVT::View& v = *moved.find(2);
  KVT::Affine_3 p = v.camera.projection;
  p.translation[0] += 1e-3 * p.matrix(0, 0);
  v.setProjection(p);
  const Printed third = run(extractor, moved, pairs, again);
  ASSERT_TRUE(third.ok) << third.err;
  EXPECT_EQ(testing::computedPairs(third.out), (std::vector<std::string>{"1-2", "2-3"}));
  EXPECT_NE(third.out.find("were made with other cameras: computing them again"),
            std::string::npos);
}

TEST_F(PairCacheTest, CacheOnlyFillsTheCacheAndGivesNoCloud) {
  const KVT::Views& views = heightfield(320, 240).views;
  extractor.cacheOnly = true;
  KVT::Tracks none;
  const Printed filled = run(extractor, views, pairs, none);
  ASSERT_TRUE(filled.ok) << filled.err;
  EXPECT_EQ(testing::computedPairs(filled.out).size(), 3u);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(filled.out.find("Clustering"), std::string::npos);
  for (const auto& [a, b] : pairs)
    EXPECT_TRUE(std::filesystem::exists(extractor.hashedPairCachePath(a, b))) << a << "-" << b;
  const Printed again = run(extractor, views, pairs, none);
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(testing::computedPairs(again.out).empty());
}

// Each pair matched or read from the cache is one more share of the tool's progress.
TEST_F(PairCacheTest, EveryPairDoneMovesTheToolsProgress) {
  const KVT::Views& views = heightfield(320, 240).views;
  extractor.cacheOnly = true;
  // Both rounds share the cache directory: the first fills it, so the second has nothing left to
  // match.
  for (const char* run : {"matched", "read from the cache"}) {
    SCOPED_TRACE(run);
    std::vector<double> reported;
    const KVT::ScopedToolProgressListener listener([&](double done) { reported.push_back(done); });
    KVT::Tracks none;
    // Qualified because the loop variable `run` hides the fixture's method.
    ASSERT_TRUE(DenseCloudTest::run(extractor, views, pairs, none).ok);
    EXPECT_EQ(reported, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
  }
}

TEST_F(PairCacheTest, APairAnotherProcessHoldsWaitsUntilTheOthersAreDone) {
  const KVT::Views& views = heightfield(320, 240).views;
  // No run has created the directory yet, and the lock is taken before the first one.
  std::filesystem::create_directories(extractor.hashedPairCachePath(0, 1).parent_path());
  auto holder = std::make_unique<KVT::SemaphoreFile>(extractor.hashedPairCachePath(0, 1));
  ASSERT_TRUE(holder->lock(false, KVT::Timeout(0)));
  // The holder gives up once the others are matched: the last pair waits for it meanwhile.
  const std::filesystem::path last = extractor.hashedPairCachePath(2, 3);
  // Ends the thread's wait if the run fails before it writes the last pair; without it, join would
  // block for ever.
  std::atomic<bool> done{false};
  std::thread release([&] {
    while (!done && !std::filesystem::exists(last))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Keeps the lock a while after 2-3 is written, so that the run has only the held pair left and
    // must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.reset();
  });
  KVT::Tracks cloud;
  const Printed p = run(extractor, views, pairs, cloud);
  // Set and joined before the first ASSERT after the run: returning from the test with a joinable
  // std::thread would terminate the process.
  done = true;
  release.join();
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(testing::computedPairs(p.out), (std::vector<std::string>{"1-2", "2-3", "0-1"}));
  EXPECT_TRUE(lockFiles(dir.path()).empty());
  // The cloud does not depend on the order in which the pairs were matched.
  lvx::testing::TempDir other;
  // An empty cache directory makes this run match the three pairs again, now with no lock in the
  // way.
  extractor.cache = (other.path() / "pair.kvt").string();
  KVT::Tracks inOrder;
  ASSERT_TRUE(run(extractor, views, pairs, inOrder).ok);
  EXPECT_EQ(cloud, inOrder);
}

TEST_F(PairCacheTest, AFailingPairReleasesItsLockAndTheContext) {
  // A copy, since the scene is shared with other tests and the next line spoils a view.
  KVT::Views views = heightfield(320, 240).views;
  // Matching refuses a near depth that is not positive. Only 2-3 uses view 3, so 0-1 and 1-2 are
  // matched before the run fails.
  views.find(3)->nearDepth = 0;
  KVT::Tracks cloud;
  const Printed p = run(extractor, views, pairs, cloud);
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.err.find("Error: View 3 has no valid depth range"), std::string::npos) << p.err;
  // The output stays empty although two pairs were matched: a failed run gives no partial cloud.
  EXPECT_TRUE(cloud.empty());
  EXPECT_TRUE(lockFiles(dir.path()).empty());
  // The pairs finished before stay in the cache.
  EXPECT_TRUE(std::filesystem::exists(extractor.hashedPairCachePath(0, 1)));
}

TEST_F(DenseCloudTest, NoPairStillNeedsTheGpuAndGivesAnEmptyCloud) {
  const KVT::Views& views = heightfield(320, 240).views;
  KVT::Pairs unknownView;
  // The scene has no view 9: such a pair is left out of the count and does not make the run fail.
  unknownView.insert({0, 9});
  for (const KVT::Pairs& pairs : {KVT::Pairs(), unknownView}) {
    KVT::Tracks cloud;
    const Printed p = run(withLevel3(), views, pairs, cloud);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_NE(p.out.find("0 pairs used, 0 views used\nClustering 0 tracks... 0 clusters\n"),
              std::string::npos)
        << p.out;
    EXPECT_TRUE(cloud.empty());
  }
  // With no views, pairs or output set, the call must return false.
  DenseCloudExtractor missing;
  EXPECT_FALSE(missing.computeDenseCloud());
}

}  // namespace
}  // namespace lvx::reconstruction
