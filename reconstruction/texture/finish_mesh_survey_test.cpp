// FinishMesh on real photos: the herz-jesus facade tile textured from the eight surveyed photos.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "data/image_file.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/polyhedron_file.h"
#include "reconstruction/texture/finish_mesh.h"
#include "reconstruction/texture/textured_polyhedron_file.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/surveyed_view.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace FinishMeshAPI {
namespace {

using lvx::testing::capture;
using lvx::testing::SurveyedCamera;
using lvx::testing::surveyedView;

// The name is inserted before the pointers are taken, since growing the vector may move the
// strings. The vector is passed by value, so the mutable characters in argv belong to this call.
int run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "FinishMesh");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  return FinishMesh(int(argv.size()), argv.data());
}

// The facet handles in the table point into the mesh and its texture indexes into the images, so
// the three must stay together.
struct Textured {
  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  std::vector<KVT::TextureImage> images;

  // The texture colour of a record at barycentric weights b.
  KVT::RGB<double> colour(const KVT::FacetTexture& record, const double b[3]) const {
    double u = 0, v = 0;
    for (int k = 0; k < 3; ++k) {
      u += b[k] * table.uvs[record.uvs[std::size_t(k)]][0];
      v += b[k] * table.uvs[record.uvs[std::size_t(k)]][1];
    }
    // The record must have a texture: callers skip those with a negative index first.
    const KVT::TextureImage& map = images[std::size_t(record.texture)];
    // v grows upwards while image rows grow downwards, hence 1 - v. The 0.5 turns edge-based
    // coordinates into pixel-centre ones: at width 100, u = 0.005 gives column 0.
    return KVT::sampleBilinear(map, u * map.width() - 0.5, (1 - v) * map.height() - 0.5);
  }
};

// Calls `visit(photo colour, texture colour)` at points inside the facet of the record that photo
// k sees; the number of points visited.
template <class Visit>
int forEachSample(const Textured& t, const KVT::FacetTexture& record,
                  const lvx::testing::HerzJesusFacade& facade, const KVT::RgbImage& photo, int k,
                  const Visit& visit) {
  const auto corners = KVT::facetCorners(record.facet);
  int n = 0;
  // Six points with weights in fifths. i + j is at most 4, so no weight falls below 0.2 and the
  // samples keep off the facet's border.
  for (int i = 1; i < 5; ++i)
    for (int j = 1; i + j < 5; ++j) {
      const double b[3] = {i / 5.0, j / 5.0, 1 - (i + j) / 5.0};
      std::array<double, 3> x{0, 0, 0};
      for (int c = 0; c < 3; ++c) {
        const auto& p = corners[std::size_t(c)]->point();
        x[0] += b[c] * p.x(), x[1] += b[c] * p.y(), x[2] += b[c] * p.z();
      }
      const auto pixel = lvx::testing::surveyedProjection(facade.cameras[std::size_t(k)], x);
      if (!lvx::testing::insideSurveyedPhoto(facade.cameras[std::size_t(k)], pixel)) continue;
      visit(KVT::sampleBilinear(photo, pixel.u, pixel.v), t.colour(record, b));
      ++n;
    }
  // Zero when the photo covers none of the points, so callers must test it before dividing.
  return n;
}

// SetUp writes the tool's inputs into a temporary folder and texture() runs the tool there. Each
// test gets its own fixture object, so no colour equalization carries over from another test.
class FinishMeshSurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) GTEST_SKIP() << "the shared photo sets (../shared/datasets) are absent";
    set = *datasets / "herz-jesus-p8";
    const std::string why = facade.build(set);
    ASSERT_EQ(why, "");
    KVT::Views views;
    // The view id equals the camera's index, which the tests also use for their photos.
    for (int i = 0; i < 8; ++i) views.insert(surveyedView(i, facade.cameras[std::size_t(i)]));
    // "views.bin" is the tool's default name for the views, which is why texture() passes no path
    // for it.
    ASSERT_TRUE(capture([&] {
                  return views.save(dir / "views.bin") &&
                         KVT::savePolyhedron(facade.polyhedron, dir / "tile.kvt", true, true);
                }).ok);
  }

  // `images` must be valid from inside the temporary folder, because the working directory changes
  // before the tool reads it. The default smoothing is the stage's own default.
  bool texture(const std::filesystem::path& images, bool correct, const std::string& output,
               Textured& result, const std::string& smoothing = "5") {
    lvx::testing::ScopedWorkingDirectory here(dir.path());
    // No visibility cloud is written by the fixture, so the run has to switch it off.
    std::vector<std::string> arguments = {"tile.kvt",        "-o",     output,
                                          "--no_visibility", "--base", images.string(),
                                          "--tex_smooth",    smoothing};
    if (!correct) arguments.push_back("--no_color_correction");
    const auto printed = capture([&] { return run(arguments) == 0; });
    EXPECT_TRUE(printed.ok) << printed.out << printed.err;
    return printed.ok &&
           capture([&] {
             return KVT::loadExportMesh(output, false, result.mesh, result.table, result.images);
           }).ok;
  }

  std::filesystem::path set;
  lvx::testing::HerzJesusFacade facade;
  lvx::testing::TempDir dir;
};

TEST_F(FinishMeshSurveyTest, EachFacetMatchesThePhotoItIsTexturedFrom) {
  Textured t;
  // Colour correction is off because it would move the texture's colours away from the photos they
  // are compared with.
  ASSERT_TRUE(texture(set / "images", false, "textured.kvt", t));
  std::vector<KVT::RgbImage> photos(8);
  for (int k = 0; k < 8; ++k)
    ASSERT_TRUE(KVT::loadImage(photos[std::size_t(k)],
                               set / "images" / facade.cameras[std::size_t(k)].photo));
  // Per facet, the photo it matches best is its source; its error there counts.
  double squared = 0;
  std::size_t count = 0;
  for (const KVT::FacetTexture& record : t.table.facetTextures) {
    if (record.texture < 0) continue;
    double best = 1e30;
    std::size_t bestCount = 0;
    for (int k = 0; k < 8; ++k) {
      double e = 0;
      const int n =
          forEachSample(t, record, facade, photos[std::size_t(k)], k,
                        [&](const KVT::RGB<double>& photo, const KVT::RGB<double>& texel) {
                          e += (photo.r - texel.r) * (photo.r - texel.r) +
                               (photo.g - texel.g) * (photo.g - texel.g) +
                               (photo.b - texel.b) * (photo.b - texel.b);
                        });
      // The error is a mean over 3 * n channel values, so a facet with all six points in the photo
      // counts 18. Testing n first keeps the division from zero.
      if (n > 0 && e / (3 * n) < best) best = e / (3 * n), bestCount = std::size_t(3 * n);
    }
    if (bestCount == 0) continue;
    // Multiplying the mean by its count restores the sum, so each facet weighs by the samples it
    // was judged on.
    squared += best * double(bestCount);
    count += bestCount;
  }
  // This counts channel values, not points: at 18 per facet it takes at least 56 facets. It also
  // stops the test before a division by zero.
  ASSERT_GT(count, 1000u);
  // 30 dB allows a mean squared error of 65.025, about 8 grey levels.
  EXPECT_GE(10 * std::log10(255.0 * 255.0 / (squared / double(count))), 30.0);
}

// The photo each textured facet is drawn from: the one its texture matches best at its own
// projection (a wrong photo of this plane shows other parts of the facade).
std::map<const void*, int> sourcesOf(const Textured& t, const lvx::testing::HerzJesusFacade& facade,
                                     const std::vector<KVT::RgbImage>& photos) {
  // Keys are addresses of facets in t.mesh, so the map serves only this mesh. A facet that no
  // photo covers gets no entry.
  std::map<const void*, int> sources;
  for (const KVT::FacetTexture& record : t.table.facetTextures) {
    if (record.texture < 0) continue;
    double best = 1e30;
    for (int k = 0; k < int(photos.size()); ++k) {
      double e = 0;
      const int n = forEachSample(
          t, record, facade, photos[std::size_t(k)], k,
          [&](const KVT::RGB<double>& photo, const KVT::RGB<double>& texel) {
            // Brightness differences cancel in the ratio; contents do not.
            const double sp = photo.r + photo.g + photo.b + 1;
            // The added 1 keeps black from dividing by zero. Blue needs no term, as the three
            // shares sum to almost 1. A photo colour of 100, 50, 50 against a texel of half that
            // gives red shares of 0.498 and 0.495.
            const double st = texel.r + texel.g + texel.b + 1;
            e += std::abs(photo.r / sp - texel.r / st) + std::abs(photo.g / sp - texel.g / st);
          });
      if (n > 0 && e / n < best) best = e / n, sources[&*record.facet] = k;
    }
  }
  return sources;
}

// The mean signed brightness step from the facets of photo `photo` to their neighbours from
// other photos (not `other`), sampled just inside both facets next to the edge's middle.
double meanSeamStep(const Textured& t, const std::map<const void*, int>& sources, int photo,
                    int other) {
  std::map<const void*, const KVT::FacetTexture*> recordOf;
  for (const auto& record : t.table.facetTextures)
    if (record.texture >= 0) recordOf[&*record.facet] = &record;
  double sum = 0;
  std::size_t count = 0;
  for (auto e = t.mesh.edges_begin(); e != t.mesh.edges_end(); ++e) {
    // A border edge has a facet on one side only, so there is no step to measure.
    if (e->is_border_edge()) continue;
    const void* fa = &*e->facet();
    const void* fb = &*e->opposite()->facet();
    if (!recordOf.count(fa) || !recordOf.count(fb) || !sources.count(fa) || !sources.count(fb))
      continue;
    int sa = sources.at(fa), sb = sources.at(fb);
    // After the swap fa is the side from `photo`, which fixes the sign of the step. If both sides
    // come from it, the next line drops the edge.
    if (sb == photo) std::swap(fa, fb), std::swap(sa, sb);
    if (sa != photo || sb == photo || sb == other) continue;
    const void* from = &*e->vertex();
    const void* to = &*e->opposite()->vertex();
    const auto brightness = [&](const void* facet) {
      const KVT::FacetTexture& r = *recordOf.at(facet);
      const auto corners = KVT::facetCorners(r.facet);
      double w[3];
      for (int k = 0; k < 3; ++k) {
        const void* v = &*corners[std::size_t(k)];
        // The edge's two vertices get 0.4 each and the opposite corner 0.2, which sums to 1 and
        // puts the point a fifth of the way into the facet.
        w[k] = v == from || v == to ? 0.4 : 0.2;
      }
      const KVT::RGB<double> c = t.colour(r, w);
      return (c.r + c.g + c.b) / 3;
    };
    sum += brightness(fa) - brightness(fb);
    ++count;
  }
  EXPECT_GT(count, 5u) << "photo " << photo;
  // With no edges the expectation above has already failed the test; the zero only avoids the
  // division.
  return count == 0 ? 0 : sum / double(count);
}

TEST_F(FinishMeshSurveyTest, ColourCorrectionHalvesTheStepsBetweenPhotosOfOtherExposures) {
  // Copies of the photos, one of them darker and one brighter.
  const std::filesystem::path images = dir / "images";
  std::filesystem::create_directory(images);
  std::vector<KVT::RgbImage> photos(8);
  for (int k = 0; k < 8; ++k) {
    KVT::RgbImage& photo = photos[std::size_t(k)];
    const std::string name = facade.cameras[std::size_t(k)].photo;
    ASSERT_TRUE(KVT::loadImage(photo, set / "images" / name));
    const double gain = k == 1 ? 0.8 : k == 2 ? 1.2 : 1.0;  // photos with many frontiers
    for (int y = 0; y < photo.height(); ++y)
      for (int x = 0; x < photo.width(); ++x) {
        auto& p = photo(x, y);
        // Clamping comes before the cast because a gain of 1.2 takes values from 213 up past 255,
        // which an unsigned char cannot hold.
        p = {static_cast<unsigned char>(std::min(255.0, p.r * gain)),
             static_cast<unsigned char>(std::min(255.0, p.g * gain)),
             static_cast<unsigned char>(std::min(255.0, p.b * gain))};
      }
    ASSERT_TRUE(KVT::saveImage(photo, images / name, 95));
  }
  Textured plain, corrected;
  // Without smoothing each facet takes its own best photo: many frontiers.
  ASSERT_TRUE(texture(images, false, "plain.kvt", plain, "0"));
  // The uncorrected run came first and writes no equalization, so this one estimates its own from
  // the altered photos.
  ASSERT_TRUE(texture(images, true, "corrected.kvt", corrected, "0"));
  const auto plainSources = sourcesOf(plain, facade, photos);
  const auto correctedSources = sourcesOf(corrected, facade, photos);
  // Each altered photo is measured against neighbours other than the second altered one, whose
  // opposite gain would enlarge the step.
  for (const auto& [photo, other] : {std::pair{1, 2}, std::pair{2, 1}}) {
    const double before = meanSeamStep(plain, plainSources, photo, other);
    const double after = meanSeamStep(corrected, correctedSources, photo, other);
    std::cout << "photo " << photo << ": mean brightness step " << before << " without, " << after
              << " with correction" << std::endl;
    // Absolute values make overcorrection count too: a step of -20 must end between -10 and 10.
    EXPECT_LE(std::abs(after), std::abs(before) / 2) << "photo " << photo;
  }
}

}  // namespace
}  // namespace FinishMeshAPI
