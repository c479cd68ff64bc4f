// The 11 sceaux-castle photos from the AT that LVXAT computes: a project made through the model,
// its AT run by the built engine and LVXAT, then a reconstruction of the AT block with an OBJ
// production of every tile run by the engine and LVXReconstruction; CGAL's reader opens every
// tile, and the model rendered through the AT's cameras looks like the photos.

#include <CGAL/IO/OBJ.h>
#include <CGAL/Simple_cartesian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#include "core/gpu_context.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/job/castle_chain_testing.h"
#include "reconstruction/texture/least_squares_texture_testing.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/side_by_side_testing.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;

TEST(CastleEngineSurvey, TheCastleFromItsATIsAModelLikeThePhotos) {
  // An AT and then every tile through every stage: many minutes on a software renderer.
  if (!std::getenv("LVX_PHOTO_SURVEY"))
    GTEST_SKIP() << "set LVX_PHOTO_SURVEY (and LVX_DATASETS) to run the photo survey";
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!datasets || !fs::is_directory(*datasets / "sceaux-castle" / "images"))
    GTEST_SKIP() << "the sceaux-castle photo set is absent";
  lvx::testing::EngineWorld world;
  lvx::testing::ModelProject model(world.path() / "model" / "Castle.lvp");
  lvx::testing::CastleChain chain;
  lvx::testing::runCastleChain(world, model, *datasets / "sceaux-castle" / "images", chain);
  if (HasFatalFailure()) return;
  const std::vector<fs::path>& meshes = chain.meshes;

  // Every tile's model through CGAL's reader.
  std::size_t faceCount = 0;
  for (const auto& job : chain.production->jobs()) {
    const fs::path obj = world.path() / "OBJ" / "Data" / job->name() / (job->name() + ".obj");
    std::vector<CGAL::Simple_cartesian<double>::Point_3> points;
    std::vector<std::vector<std::size_t>> faces;
    ASSERT_TRUE(CGAL::IO::read_OBJ(obj.string(), points, faces)) << obj;
    faceCount += faces.size();
  }
  EXPECT_GT(faceCount, 1000u);

  // Rendered through each AT camera at the resolution it was textured at (a quarter of the
  // photo), the model looks like the photo where it covers it.
  KVT::Views views;
  ASSERT_TRUE(views.load(chain.reconstruction->directory() / "views.bin", 2, {}));
  ASSERT_EQ(views.size(), chain.photos.size());
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> pictures;
  const lvx::testing::Printed read =
      lvx::testing::capture([&] { return lvx::testing::loadPhotos(views, pictures); });
  ASSERT_TRUE(read.ok) << read.out << read.err;
  std::optional<lvx::testing::LeastSquaresTexture> best;
  lvx::testing::capture(
      [&] { best = lvx::testing::leastSquaresTexture(views, pictures, meshes, 2); });
  ASSERT_TRUE(best);
  KVT::GPUContext& context = KVT::GPUContext::instance();
  ASSERT_TRUE(context.initialize() && context.makeCurrent());
  std::vector<double> psnrs;
  lvx::testing::PooledPsnr pooled;
  for (std::size_t k = 0; k < views.size(); ++k) {
    KVT::View& view = views[k];
    std::optional<KVT::Image<KVT::RGBA<unsigned char>>> picture;
    lvx::testing::capture([&] { picture = KVT::renderTexturedMeshes(view, meshes); });
    ASSERT_TRUE(picture);
    long long covered = 0;
    const double psnr = lvx::testing::coveredPsnr(*picture, view.colorImage, 2, &covered);
    pooled.add(psnr, covered);
    // The rendering beside the photo, to look at.
    const fs::path shot = fs::path(LVX_SCREENSHOT_DIR) / "CastleEngineSurvey" /
                          (view.source.sourcePhotoPath.stem().string() + ".png");
    EXPECT_TRUE(lvx::testing::writeSideBySide(shot, *picture, view.colorImage)) << shot;
    std::cout << view.source.sourcePhotoPath.filename().string() << ": PSNR " << psnr << " dB over "
              << covered << " pixels; the least-squares texture " << best->psnrs[k] << " dB"
              << std::endl;
    psnrs.push_back(psnr);
    EXPECT_GT(covered, 0);
    // 9.1 to 20.2 dB measured under these settings, 11 to 16 with matching at a quarter, short of
    // the 24 aimed at: the model also covers sky, lawn and gravel that it holds badly, and the
    // trees in front of the castle in some photos are not in it. Matching each photo's exposure
    // gains at most 1.4 dB.
    EXPECT_GE(psnr, 8.5) << view.source.sourcePhotoPath;
  }
  // No texture of this geometry does better than the least-squares colours over every photo's
  // pixels together: 17.1 to 17.4 dB measured (12.7 to 20.9 dB per photo), and 18.6 to 18.7 dB
  // (15.4 to 21.7) on the reference chain's geometry, so that 24 dB is out of any texturing's
  // reach on either. Ours came within 1.7 to 2.6 dB of them.
  std::cout << "Over every photo's covered pixels together: " << pooled.psnr()
            << " dB; the best texture of this geometry " << best->pooledPsnr << " dB" << std::endl;
  EXPECT_GE(pooled.psnr(), best->pooledPsnr - 3.5);
  context.release();
  std::nth_element(psnrs.begin(), psnrs.begin() + std::ptrdiff_t(psnrs.size() / 2), psnrs.end());
  EXPECT_GE(psnrs[psnrs.size() / 2], 15.0) << "the median photo";
}

}  // namespace
