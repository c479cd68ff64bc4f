// The castle's model beside the reference chain's on the same photos and cameras: the castle's
// whole chain as its survey runs it, then the reference programs (InterfaceCOLMAP,
// DensifyPointCloud, ReconstructMesh, RefineMesh and TextureMesh, in $OPENMVS_BIN or
// ~/.cache/lvx-references/openmvs/bin; skipped when absent) on the AT's cameras and tie points,
// matching and refining at an eighth of the photos' size and texturing at a quarter, as our
// coarse settings do. Both textured models are rendered through every AT camera at a quarter and
// measured against the photo as the castle survey measures ours. Prints per photo each side's PSNR
// over the pixels it covers and the share it covers, then both over the pixels both cover, whole
// and in three horizontal bands, and the best that any texture of each model's geometry can do.
// With LVX_CASTLE_REFERENCE_FOLDER set, the reconstruction and the reference's files are kept
// there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/gpu_context.h"
#include "core/median.h"
#include "core/thread_count.h"
#include "data/tracks.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/job/castle_chain_testing.h"
#include "reconstruction/texture/least_squares_texture_testing.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/side_by_side_testing.h"
#include "reconstruction/texture/textured_obj_measure_testing.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/measured_run.h"
#include "testing/openmvs_reference.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Picture = KVT::Image<KVT::RGBA<unsigned char>>;

// Our matching and refinement level, and our texturing level, in the coarse settings.
constexpr int kMatchingLevel = 3;
constexpr int kTexturingLevel = 2;

// The rendering with the pixels outside rows [top, bottom) made uncovered, and those that `other`
// leaves uncovered (or, with `alone`, those it covers).
Picture keptWhere(const Picture& picture, const Picture& other, int top, int bottom,
                  bool alone = false) {
  // A fresh buffer: copies of an image share theirs.
  Picture kept(picture.width(), picture.height());
  for (int y = 0; y < kept.height(); ++y)
    for (int x = 0; x < kept.width(); ++x) {
      kept(x, y) = picture(x, y);
      if (y < top || y >= bottom || (other(x, y).a == 0) != alone) kept(x, y).a = 0;
    }
  return kept;
}

using KVT::median;

TEST(CastleReferenceSurvey, OurCastleBesideTheReferenceChainsOnTheSameCameras) {
  // The castle's AT and chain, then the reference's chain: many minutes on a software renderer.
  if (!std::getenv("LVX_PHOTO_SURVEY"))
    GTEST_SKIP() << "set LVX_PHOTO_SURVEY (and LVX_DATASETS) to run the photo survey";
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!datasets || !fs::is_directory(*datasets / "sceaux-castle" / "images"))
    GTEST_SKIP() << "the sceaux-castle photo set is absent";
  const auto reference = lvx::testing::openMvsFolder(
      {"InterfaceCOLMAP", "DensifyPointCloud", "ReconstructMesh", "RefineMesh", "TextureMesh"});
  if (!reference)
    GTEST_SKIP() << "the reference programs are not built (OPENMVS_BIN or "
                    "~/.cache/lvx-references/openmvs/bin)";
  std::optional<lvx::testing::TempDir> scratch;
  const fs::path dir =
      lvx::testing::workFolder(std::getenv("LVX_CASTLE_REFERENCE_FOLDER"), scratch);
  ASSERT_FALSE(dir.empty());

  lvx::testing::EngineWorld world;
  lvx::testing::ModelProject model(world.path() / "model" / "Castle.lvp");
  lvx::testing::CastleChain chain;
  lvx::testing::runCastleChain(world, model, *datasets / "sceaux-castle" / "images", chain);
  if (HasFatalFailure()) return;
  const fs::path recons = chain.reconstruction->directory();
  if (!scratch) {
    std::error_code ignored;
    fs::copy(recons, dir / "reconstruction", fs::copy_options::recursive, ignored);
  }

  // The reference gets the AT's cameras and tie points, and the photos as our chain sees them:
  // corrected for the AT's distortion, at full size.
  KVT::Views views;
  KVT::Tracks tiePoints;
  ASSERT_TRUE(lvx::testing::capture([&] {
                return views.load(recons / "views.bin", 0, {}) &&
                       tiePoints.load(recons / "tie_points.kvt");
              }).ok);
  const fs::path ws = dir / "reference";
  fs::create_directories(ws / "images");
  KVT::Views named = views;
  for (KVT::View& v : named) {
    v.imageName = v.source.sourcePhotoPath.stem().string() + ".png";
    ASSERT_TRUE(lvx::testing::capture([&] {
                  return KVT::generateImage(v.source, ws / "images" / v.imageName, 100, false);
                }).ok)
        << v.source.sourcePhotoPath;
  }
  ASSERT_TRUE(lvx::testing::writeColmapModel(named, &tiePoints, ws));

  const std::string threads = std::to_string(KVT::getMaxThreads());
  const std::string matching = std::to_string(kMatchingLevel);
  const std::string texturing = std::to_string(kTexturingLevel);
  // The programs would not scale a photo under 640 pixels; ours go to an eighth (354 wide).
  const std::vector<std::string> small = {"--min-resolution", "256"};
  const std::vector<std::vector<std::string>> steps = {
      {"InterfaceCOLMAP", "-i", ws.string(), "-o", (ws / "scene.mvs").string(), "--image-folder",
       (ws / "images").string() + "/"},
      {"DensifyPointCloud", "-i", (ws / "scene.mvs").string(), "-o", (ws / "dense.mvs").string(),
       "--resolution-level", matching},
      // Each of the next writes its mesh as PLY beside the scene named; the next takes it with the
      // dense scene.
      {"ReconstructMesh", "-i", (ws / "dense.mvs").string(), "-o", (ws / "mesh.mvs").string()},
      {"RefineMesh", "-i", (ws / "dense.mvs").string(), "-m", (ws / "mesh.ply").string(), "-o",
       (ws / "refined.mvs").string(), "--resolution-level", matching, "--scales", "1"},
      {"TextureMesh", "-i", (ws / "dense.mvs").string(), "-m", (ws / "refined.ply").string(), "-o",
       (ws / "textured.mvs").string(), "--resolution-level", texturing}};
  for (std::vector<std::string> arguments : steps) {
    const std::string name = arguments[0];
    arguments[0] = (*reference / name).string();
    arguments.insert(arguments.begin() + 1, {"-w", ws.string()});
    if (name != "InterfaceCOLMAP" && name != "ReconstructMesh")
      arguments.insert(arguments.end(), small.begin(), small.end());
    arguments.insert(arguments.end(), {"--max-threads", threads, "-v", "0"});
    const fs::path log = dir / (name + ".log");
    const double load = lvx::testing::loadAverage();
    const lvx::testing::MeasuredRun run = lvx::testing::runMeasured(arguments, ws, log);
    ASSERT_EQ(run.exitCode, 0) << name << ": " << lvx::testing::readFile(log);
    std::printf("reference %-17s %7.1f s wall, %8.1f s CPU, peak %6.0f MB, load %.1f\n",
                name.c_str(), run.seconds, run.cpuSeconds, run.peakMB, load);
  }
  ASSERT_TRUE(lvx::testing::texturedPlyToObj(ws / "textured.ply", ws / "textured.obj"));
  lvx::testing::LoadedNodes theirs;
  ASSERT_TRUE(theirs.add(ws / "textured.obj", "noRotation"));
  theirs.build();
  std::printf("reference model: %zu facets, %zu maps\n", theirs.facets.size(), theirs.maps.size());

  // Both rendered through each AT camera at the texturing size, measured as the castle survey
  // measures ours.
  KVT::Views quarter;
  ASSERT_TRUE(lvx::testing::capture([&] {
                return quarter.load(recons / "views.bin", kTexturingLevel, {});
              }).ok);
  // Every photo at that size, and the best that any texture of each model's geometry can do.
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> photos;
  const lvx::testing::Printed read =
      lvx::testing::capture([&] { return lvx::testing::loadPhotos(quarter, photos); });
  ASSERT_TRUE(read.ok) << read.out << read.err;
  std::optional<lvx::testing::LeastSquaresTexture> ourBest;
  lvx::testing::capture(
      [&] { ourBest = lvx::testing::leastSquaresTexture(quarter, photos, chain.meshes, 2); });
  ASSERT_TRUE(ourBest);
  const lvx::testing::LeastSquaresTexture theirBest =
      lvx::testing::leastSquaresTexture(quarter, photos, theirs.facets, 2);

  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize() && context.makeCurrent());
  std::vector<double> ourPsnrs, theirPsnrs, ourBoth, theirBoth;
  std::printf(
      "photo: ours PSNR dB (share covered) | reference PSNR dB (share) | where both cover: share, "
      "ours, reference, then ours / reference in the top, middle and bottom thirds | where ours "
      "alone covers: share, ours, then share / ours in the three thirds | the least-squares "
      "texture of our geometry / of the reference's\n");
  lvx::testing::PooledPsnr ourPooled, theirPooled;
  for (std::size_t k = 0; k < quarter.size(); ++k) {
    KVT::View& view = quarter[k];
    std::optional<Picture> mine, other;
    lvx::testing::capture([&] {
      mine = KVT::renderTexturedMeshes(view, chain.meshes);
      other = KVT::renderTexturedMesh(view, theirs.facets, theirs.table, theirs.maps);
    });
    ASSERT_TRUE(mine && other);
    const double pixels = double(view.imageWidth()) * view.imageHeight();
    const int h = view.imageHeight();
    long long ourCount = 0, theirCount = 0, bothCount = 0, aloneCount = 0;
    const double ours = lvx::testing::coveredPsnr(*mine, view.colorImage, 2, &ourCount);
    const double their = lvx::testing::coveredPsnr(*other, view.colorImage, 2, &theirCount);
    const double oursOnBoth =
        lvx::testing::coveredPsnr(keptWhere(*mine, *other, 0, h), view.colorImage, 2, &bothCount);
    const double theirsOnBoth =
        lvx::testing::coveredPsnr(keptWhere(*other, *mine, 0, h), view.colorImage, 2);
    const double oursAlone = lvx::testing::coveredPsnr(keptWhere(*mine, *other, 0, h, true),
                                                       view.colorImage, 2, &aloneCount);
    std::string bands, aloneBands;
    for (int band = 0; band < 3; ++band) {
      const int top = band * h / 3, bottom = (band + 1) * h / 3;
      char text[64];
      std::snprintf(
          text, sizeof text, "  %5.2f / %5.2f",
          lvx::testing::coveredPsnr(keptWhere(*mine, *other, top, bottom), view.colorImage, 2),
          lvx::testing::coveredPsnr(keptWhere(*other, *mine, top, bottom), view.colorImage, 2));
      bands += text;
      long long count = 0;
      const double psnr = lvx::testing::coveredPsnr(keptWhere(*mine, *other, top, bottom, true),
                                                    view.colorImage, 2, &count);
      std::snprintf(text, sizeof text, "  %.3f / %5.2f", double(count) / pixels, psnr);
      aloneBands += text;
    }
    std::printf(
        "%s: %5.2f (%.3f) | %5.2f (%.3f) | %.3f, %5.2f, %5.2f |%s | %.3f, %5.2f |%s | %5.2f / "
        "%5.2f\n",
        view.source.sourcePhotoPath.filename().c_str(), ours, double(ourCount) / pixels, their,
        double(theirCount) / pixels, double(bothCount) / pixels, oursOnBoth, theirsOnBoth,
        bands.c_str(), double(aloneCount) / pixels, oursAlone, aloneBands.c_str(),
        ourBest->psnrs[k], theirBest.psnrs[k]);
    ourPooled.add(ours, ourCount), theirPooled.add(their, theirCount);
    ourPsnrs.push_back(ours), theirPsnrs.push_back(their);
    ourBoth.push_back(oursOnBoth), theirBoth.push_back(theirsOnBoth);
    EXPECT_GT(ourCount, 0);
    EXPECT_GT(theirCount, 0);
    // Ours, the reference's and the photo, to look at.
    const fs::path shot = fs::path(LVX_SCREENSHOT_DIR) / "CastleReferenceSurvey" /
                          (view.source.sourcePhotoPath.stem().string() + ".png");
    EXPECT_TRUE(lvx::testing::writeSideBySide(shot, *mine, *other, view.colorImage)) << shot;
    KVT::releaseColorImage(view);
  }
  context.release();
  std::printf(
      "median PSNR over what each covers: ours %.2f dB, reference %.2f dB; where both cover: ours "
      "%.2f dB, reference %.2f dB (load %.1f)\n",
      median(ourPsnrs), median(theirPsnrs), median(ourBoth), median(theirBoth),
      lvx::testing::loadAverage());
  std::printf(
      "over every photo's covered pixels together: ours %.2f dB, the best texture of our geometry "
      "%.2f dB; reference %.2f dB, the best of its geometry %.2f dB\n",
      ourPooled.psnr(), ourBest->pooledPsnr, theirPooled.psnr(), theirBest.pooledPsnr);
}

}  // namespace
