#include "reconstruction/dense/extract_cloud.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/gpu_context.h"
#include "core/semaphore_file.h"
#include "data/tracks.h"
#include "reconstruction/dense/dense_cloud.h"
#include "reconstruction/dense/dense_cloud_testing.h"
#include "testing/capture.h"
#include "testing/shell_command.h"
#include "testing/software_gl.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using lvx::testing::capture;
using lvx::testing::Printed;

// A small heightfield scene on disk: "views.bin", "pairs.txt" (every two of views 0 to 3) and
// the photos.
class ExtractCloudTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new lvx::testing::TempDir;
    testing::SyntheticSceneOptions options;
    options.surface = testing::SceneSurface::kHeightfield;
    options.width = 160;
    options.height = 120;
    const std::optional<testing::SyntheticScene> scene = testing::renderSyntheticScene(options);
    ASSERT_TRUE(scene);
    ASSERT_TRUE(testing::writeSyntheticScene(*scene, folder_->path()));
    KVT::GPUContext::instance().release();
  }
  static void TearDownTestSuite() { delete folder_; }

  static std::filesystem::path scene(const std::string& name) { return folder_->path() / name; }

  // The tool on the scene with the extra arguments; views and pairs by their full names unless
  // the arguments give them.
  Printed run(std::vector<std::string> arguments) {
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"--views", scene("views.bin").string()},
        {"--output", (dir.path() / "dense.kvt").string()},
        {"--level", "2"},
        {"--pairs", scene("pairs.txt").string()}};
    for (const auto& [name, value] : defaults)
      if (std::find(arguments.begin(), arguments.end(), name) == arguments.end())
        arguments.insert(arguments.end(), {name, value});
    arguments.insert(arguments.begin(), "ExtractCloud");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    Printed p;
    int code = -1;
    p = capture([&] { code = ExtractCloud(int(argv.size()), argv.data()); });
    p.ok = code == 0;
    exitCode = code;
    return p;
  }

  static lvx::testing::TempDir* folder_;
  lvx::testing::TempDir dir;
  int exitCode = -1;
};

lvx::testing::TempDir* ExtractCloudTool::folder_ = nullptr;

TEST_F(ExtractCloudTool, WritesTheClusteredCloudWithEveryProperty) {
  const Printed p = run({"--pairs", "0 1 1 2"});
  ASSERT_TRUE(p.ok) << p.out << p.err;
  EXPECT_NE(p.out.find("2 pairs used, 3 views used\n"), std::string::npos) << p.out;
  EXPECT_EQ(testing::computedPairs(p.out), (std::vector<std::string>{"0-1", "1-2"}));
  EXPECT_TRUE(std::regex_search(p.out, std::regex("\n[0-9.e+-]+ seconds\n$"))) << p.out;
  KVT::Tracks tracks;
  Printed loaded = capture([&] { return tracks.load(dir.path() / "dense.kvt"); });
  ASSERT_TRUE(loaded.ok);
  ASSERT_GT(tracks.size(), 100u);
  size_t shared = 0;
  for (const KVT::Track& t : tracks) {
    ASSERT_GE(t.visibility.size(), 2u);
    ASSERT_GT(t.sampling, 0);
    ASSERT_GT(t.accuracy, 0);
    ASSERT_NE(t.normal, (std::array<float, 3>{0, 0, 0}));
    if (t.visibility.size() == 3) ++shared;
  }
  // View 1 is in both pairs: clusters over both carry the union of the views.
  EXPECT_GT(shared, 0u);
}

TEST_F(ExtractCloudTool, PairListsAndTheirErrors) {
  const struct {
    const char* pairs;
    int code;
    const char* printed;  // on the standard output for 0, the error stream for 1
  } cases[] = {
      {"3 1 1 3", 0, "1 pairs used, 2 views used\n"},
      {"1 2 3", 0, "1 pairs used, 2 views used\n"},
      {"", 0, "0 pairs used, 0 views used\n"},
      {"2 2", 1, "Error: Invalid pair (2,2) as command argument \"2 2\"\n"},
      {"1 7", 1,
       "ERROR: Invalid pair (1,7) as command argument \"1 7\"\nERROR: Views of id 7 was not "
       "found in \""},
      {"pairs_typo.txt", 1,
       "Error: \"pairs_typo.txt\" is neither a pairs file nor a list of view ids\n"},
  };
  for (const auto& c : cases) {
    const Printed p = run({"--pairs", c.pairs, "--refine", "0"});
    EXPECT_EQ(exitCode, c.code) << c.pairs << p.out << p.err;
    EXPECT_NE((c.code == 0 ? p.out : p.err).find(c.printed), std::string::npos) << c.pairs << "\n"
                                                                                << p.out << p.err;
    // A refused list stops before any GPU work.
    if (c.code != 0) {
      EXPECT_EQ(p.out.find("pairs used"), std::string::npos);
    }
  }
  // The same unknown view in a pairs file is dropped without a word.
  std::ofstream(dir.path() / "pairs.txt") << "1\n1 7\n";
  const Printed p = run({"--pairs", (dir.path() / "pairs.txt").string()});
  EXPECT_TRUE(p.ok) << p.err;
  EXPECT_NE(p.out.find("0 pairs used, 0 views used\nClustering 0 tracks... 0 clusters\n"),
            std::string::npos);
  KVT::Tracks none;
  capture([&] { return none.load(dir.path() / "dense.kvt"); });
  EXPECT_TRUE(none.empty());
}

TEST_F(ExtractCloudTool, OptionErrorsAndRefusedNumbersWriteNothing) {
  const struct {
    std::vector<std::string> arguments;
    const char* printed;
    bool onStandardOutput;
  } cases[] = {
      {{"--ascii"}, "unrecognised option '--ascii'", true},
      {{"--threshold", "abc"}, "the argument ('abc') for option '--threshold' is invalid", true},
      {{"--threshold", "nan"}, "Error: Invalid value nan of option --threshold", false},
      {{"--threshold", "inf"}, "Error: Invalid value inf of option --threshold", false},
      {{"--sub_sampling", "0"}, "Error: Invalid value 0 of option --sub_sampling", false},
      {{"--sub_sampling", "-2"}, "Error: Invalid value -2 of option --sub_sampling", false},
      {{"--mipmap", "-1"}, "Error: Invalid value -1 of option --mipmap", false},
      {{"--level", "-1"}, "Error: Invalid value -1 of option --level", false},
      {{"--level", "31"}, "Error: Invalid value 31 of option --level", false},
      {{"--window", "-1"}, "Error: Invalid value -1 of option --window", false},
      {{"--bbox", "1 2 3"}, "Failed to read ROI from \"1 2 3\"\n", false},
      {{"--output", "cloud.ply", "--pairs", ""}, "Bad file extension", false},
      {{"a", "b", "c", "d"}, "too many positional options", true},
  };
  for (const auto& c : cases) {
    const Printed p = run(c.arguments);
    EXPECT_EQ(exitCode, 1) << c.arguments[0];
    EXPECT_NE((c.onStandardOutput ? p.out : p.err).find(c.printed), std::string::npos)
        << c.arguments[0] << "\n"
        << p.out << p.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dense.kvt")) << c.arguments[0];
  }
  EXPECT_FALSE(std::filesystem::exists("cloud.ply"));
}

// The stage given the values as options refuses the numbers its command line refuses, with the
// same line, before it reads anything.
TEST_F(ExtractCloudTool, TheTypedStageRefusesWhatTheCommandLineRefuses) {
  using Options = ExtractCloudStage::Options;
  const struct {
    std::vector<std::string> arguments;
    void (*set)(Options&);
  } cases[] = {
      {{"--threshold", "nan"}, [](Options& o) { o.threshold = std::nanf(""); }},
      {{"--sub_sampling", "-2"}, [](Options& o) { o.subSampling = -2; }},
      {{"--mipmap", "-1"}, [](Options& o) { o.mipmap = -1; }},
      {{"--level", "31"}, [](Options& o) { o.level = 31; }},
      {{"--window", "-1"}, [](Options& o) { o.window = -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const Printed command = run(c.arguments);
    ASSERT_EQ(exitCode, 1);
    Options o;
    o.views = scene("views.bin");
    o.output = dir.path() / "dense.kvt";
    c.set(o);
    int code = -1;
    const Printed typed = capture([&] { code = ExtractCloudStage::run(o); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(typed.err, command.err);
    EXPECT_EQ(typed.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dense.kvt"));
  }
}

TEST_F(ExtractCloudTool, HelpPrintsNothingAndThresholdsAboveOneAreAccepted) {
  Printed p = run({"--help"});
  EXPECT_EQ(exitCode, 0);
  // Nothing after the run's start line.
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out.substr(p.out.find("Starting ExtractCloud")).find('\n'),
            p.out.size() - 1 - p.out.find("Starting ExtractCloud"));
  p = run({"--threshold", "1.5", "--pairs", "0 1", "--refine", "0"});
  EXPECT_EQ(exitCode, 0) << p.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "dense.kvt"));
}

TEST_F(ExtractCloudTool, CacheOnlyWritesNoCloud) {
  const std::string cache = (dir.path() / "cache" / "pair.kvt").string();
  const Printed p = run({"--pairs", "0 1", "--cache", cache, "--cache_only"});
  EXPECT_TRUE(p.ok) << p.err;
  EXPECT_EQ(testing::computedPairs(p.out).size(), 1u);
  EXPECT_NE(p.out.find(" seconds\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dense.kvt"));
  const Printed again = run({"--pairs", "0 1", "--cache", cache});
  EXPECT_TRUE(again.ok) << again.err;
  EXPECT_TRUE(testing::computedPairs(again.out).empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "dense.kvt"));
}

// A pair whose cache another process is writing is left for the end; once it is the last pair, the
// tool computes it itself without the cache instead of waiting, and the cloud is the one of a run
// that finds every pair cached.
TEST_F(ExtractCloudTool, TheLastPairIsComputedWhileAnotherProcessHoldsItsCache) {
  const std::filesystem::path cache = dir.path() / "cache" / "pair.kvt";
  DenseCloudExtractor same;
  same.level = 2;
  same.cache = cache.string();
  const std::filesystem::path held = same.hashedPairCachePath(1, 2);
  std::filesystem::create_directories(held.parent_path());
  auto holder = std::make_unique<KVT::SemaphoreFile>(held);
  ASSERT_TRUE(holder->lock(false, KVT::Timeout(0)));
  // Only so that a tool that waits for the holder ends the test instead of hanging it.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false, waitedFor = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, std::chrono::minutes(5), [&] { return done; })) {
      waitedFor = true;
      holder.reset();
    }
  });
  const Printed p = run({"--pairs", "0 1 1 2", "--cache", cache.string()});
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_one();
  guard.join();
  ASSERT_FALSE(waitedFor) << "the tool waited for the other process";
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(testing::computedPairs(p.out), (std::vector<std::string>{"0-1", "1-2"}));
  EXPECT_NE(p.out.find("Cannot lock the cache of pair 1-2: computing the pair without it"),
            std::string::npos)
      << p.out;
  EXPECT_TRUE(std::filesystem::exists(same.hashedPairCachePath(0, 1)));
  EXPECT_FALSE(std::filesystem::exists(held));
  KVT::Tracks computed;
  ASSERT_TRUE(computed.load(dir.path() / "dense.kvt"));

  // Once the holder is gone, the same run caches the pair and gives the same cloud.
  holder.reset();
  const Printed again = run({"--pairs", "0 1 1 2", "--cache", cache.string()});
  ASSERT_TRUE(again.ok) << again.err;
  EXPECT_EQ(testing::computedPairs(again.out), (std::vector<std::string>{"1-2"}));
  EXPECT_TRUE(std::filesystem::exists(held));
  KVT::Tracks cached;
  ASSERT_TRUE(cached.load(dir.path() / "dense.kvt"));
  EXPECT_EQ(computed, cached);
}

// Ground seen at a grazing angle from upright photos, whose pair 0-1 the matching also sweeps along
// level planes; in "views_rolled.bin" view 3, which no pair uses, is turned on its side, so the
// photos no longer show which way is up and the pair is swept only facing its cameras.
class ExtractCloudGround : public ExtractCloudTool {
 protected:
  static void SetUpTestSuite() {
    ExtractCloudTool::SetUpTestSuite();
    testing::SyntheticSceneOptions options;
    options.surface = testing::SceneSurface::kPlane;
    options.tilt = 1.3;
    options.arc = 0.6;
    ground_ = testing::writtenSyntheticScene(options).release();
    ASSERT_TRUE(ground_);
    KVT::Views loaded, views;
    ASSERT_TRUE(capture([&] { return loaded.load(ground_->path() / "views.bin", 0, {}); }).ok);
    for (KVT::View v : loaded) {
      v.baseDirectory.clear();
      if (v.id == 3) {
        const KVT::Matrix_3 k = v.camera.projection.matrix * v.camera.rotation.transposed();
        const KVT::Matrix_3 roll = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
        const KVT::Matrix_3 m = k * roll * v.camera.rotation;
        const KVT::Vec3 c = m * v.camera.center;
        v.setProjection(KVT::Affine_3(m, {-c[0], -c[1], -c[2]}));
      }
      views.insert(v);
    }
    ASSERT_TRUE(capture([&] { return views.save(ground_->path() / "views_rolled.bin"); }).ok);
  }
  static void TearDownTestSuite() {
    delete ground_;
    ExtractCloudTool::TearDownTestSuite();
  }

  // Pair 0-1 of the ground through the views file, with the cache unless it is empty; the cloud.
  KVT::Tracks cloud(const char* views, const std::filesystem::path& cache, Printed& p) {
    std::vector<std::string> arguments = {
        "--views", (ground_->path() / views).string(), "--pairs", "0 1", "--level", "3"};
    if (!cache.empty()) arguments.insert(arguments.end(), {"--cache", cache.string()});
    p = run(arguments);
    KVT::Tracks tracks;
    EXPECT_TRUE(p.ok) << p.out << p.err;
    EXPECT_TRUE(capture([&] { return tracks.load(dir.path() / "dense.kvt"); }).ok);
    return tracks;
  }

  static lvx::testing::TempDir* ground_;
};

lvx::testing::TempDir* ExtractCloudGround::ground_ = nullptr;

// A run that matches the pair otherwise than the run that cached it matches it again: a cache
// shared by runs of other photo sets gives the cloud each run gives with a cache of its own (a
// cache holds positions in single precision).
TEST_F(ExtractCloudGround, APairCachedByAnotherMatchingIsMatchedAgain) {
  Printed p;
  const KVT::Tracks upright = cloud("views.bin", dir.path() / "own1" / "pair.kvt", p);
  const KVT::Tracks rolled = cloud("views_rolled.bin", dir.path() / "own2" / "pair.kvt", p);
  ASSERT_GT(upright.size(), 100u);
  ASSERT_FALSE(upright == rolled) << "the level planes change nothing here";
  const std::filesystem::path cache = dir.path() / "cache" / "pair.kvt";
  EXPECT_TRUE(cloud("views.bin", cache, p) == upright);
  EXPECT_EQ(testing::computedPairs(p.out), (std::vector<std::string>{"0-1"}));
  EXPECT_TRUE(cloud("views_rolled.bin", cache, p) == rolled);
  EXPECT_EQ(testing::computedPairs(p.out), (std::vector<std::string>{"0-1"}));
  EXPECT_NE(p.out.find("were made by another matching: computing them again"), std::string::npos)
      << p.out;
  EXPECT_TRUE(cloud("views_rolled.bin", cache, p) == rolled);
  EXPECT_TRUE(testing::computedPairs(p.out).empty());
}

// A pair's file as a build that recorded only the cameras left it, its points elsewhere, is
// matched again rather than read.
TEST_F(ExtractCloudGround, APairCachedByAnOlderBuildIsMatchedAgain) {
  Printed p;
  const std::filesystem::path cache = dir.path() / "cache" / "pair.kvt";
  const KVT::Tracks fresh = cloud("views.bin", cache, p);
  DenseCloudExtractor same;
  same.level = 3;
  same.cache = cache.string();
  const std::filesystem::path file = same.hashedPairCachePath(0, 1);
  KVT::Tracks stored;
  std::vector<std::string> comments;
  ASSERT_TRUE(capture([&] { return stored.load(file, nullptr, &comments); }).ok);
  std::vector<std::string> cameras;
  for (const std::string& c : comments)
    if (c.rfind("cameras ", 0) == 0) cameras.push_back(c);
  ASSERT_EQ(cameras.size(), 1u);
  for (KVT::Track& t : stored) t.position[2] += 0.25;
  KVT::Tracks::SaveOptions options;
  options.weight = options.accuracy = options.sampling = options.normals = options.binary = true;
  options.comments = cameras;
  ASSERT_TRUE(capture([&] { return stored.save(file, options); }).ok);
  EXPECT_TRUE(cloud("views.bin", cache, p) == fresh);
  EXPECT_EQ(testing::computedPairs(p.out), (std::vector<std::string>{"0-1"}));
  EXPECT_NE(p.out.find("were made by another matching: computing them again"), std::string::npos)
      << p.out;
}

// Whether glibc's threshold for mapping large blocks on their own is fixed, as a program fixes it,
// rather than following the size of the mapped blocks freed: after a freed mapped block of 30 MB
// and the heap trimmed, a block of 20 MB is then mapped on its own only under a fixed threshold.
bool mappingThresholdIsFixed() {
  const auto churn = [](std::size_t bytes) {
    void* volatile block = std::malloc(bytes);
    std::free(block);
  };
  churn(std::size_t(30) << 20);
  malloc_trim(0);
  const std::size_t before = mallinfo2().hblks;
  void* volatile block = std::malloc(std::size_t(20) << 20);
  const bool mapped = mallinfo2().hblks > before;
  std::free(block);
  return mapped;
}

// The tool leaves the allocator as it found it: a later tool of the same worker still has its
// large blocks follow glibc's own threshold.
TEST_F(ExtractCloudTool, LeavesTheAllocatorsThresholdAsItFoundIt) {
  ASSERT_FALSE(mappingThresholdIsFixed());
  ASSERT_TRUE(run({"--pairs", "0 1"}).ok);
  EXPECT_FALSE(mappingThresholdIsFixed());
}

// Two processes given one cache folder: every pair is matched, in one process or, when it is the
// last one left to both, in each; no lock is left behind, also when a pair cannot be matched in
// either, and both make the same cloud.
TEST_F(ExtractCloudTool, TwoProcessesShareOneCache) {
  for (const bool broken : {false, true}) {
    lvx::testing::TempDir folder;
    const std::filesystem::path views = broken ? folder.path() / "views.bin" : scene("views.bin");
    if (broken) {
      // View 3's photo is missing: its pairs fail.
      std::filesystem::copy(scene("views.bin"), views);
      std::filesystem::create_directories(folder.path() / "photos");
      for (int i = 0; i < 3; ++i) {
        const std::string photo = "photos/view_" + std::to_string(i) + ".png";
        std::filesystem::copy(scene(photo), folder.path() / photo);
      }
    }
    std::string command;
    for (const char* name : {"a", "b"}) {
      const std::filesystem::path log = folder.path() / (std::string(name) + ".log");
      command += "(" + std::string(EXTRACT_CLOUD_PROBE) + " " + lvx::testing::shellQuoted(views) +
                 " '0 1 1 2 0 2 2 3' " +
                 lvx::testing::shellQuoted(folder.path() / (std::string(name) + ".kvt")) +
                 " --level 2 --cache " +
                 lvx::testing::shellQuoted(folder.path() / "c" / "pair.kvt") + " > " +
                 lvx::testing::shellQuoted(log) + " 2>&1; echo $? > " +
                 lvx::testing::shellQuoted(folder.path() / (std::string(name) + ".rc")) + ") & ";
    }
    lvx::testing::runShellCommand(command + "wait");
    std::vector<std::string> all;
    for (const char* name : {"a", "b"}) {
      std::ifstream log(folder.path() / (std::string(name) + ".log"));
      const std::string text((std::istreambuf_iterator<char>(log)), {});
      for (const std::string& pair : testing::computedPairs(text)) all.push_back(pair);
      std::ifstream rc(folder.path() / (std::string(name) + ".rc"));
      int code = -1;
      rc >> code;
      EXPECT_EQ(code, broken ? 1 : 0) << text;
    }
    std::map<std::string, int> times;
    for (const std::string& pair : all) ++times[pair];
    for (const char* pair : {"0-1", "0-2", "1-2"}) {
      EXPECT_GE(times[pair], 1) << pair << " " << broken;
      EXPECT_LE(times[pair], 2) << pair << " " << broken;
    }
    if (!broken) {
      EXPECT_EQ(times.size(), 4u);
      KVT::Tracks a, b;
      ASSERT_TRUE(a.load(folder.path() / "a.kvt"));
      ASSERT_TRUE(b.load(folder.path() / "b.kvt"));
      EXPECT_EQ(a, b);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
      EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
  }
}

}  // namespace
}  // namespace lvx::reconstruction
