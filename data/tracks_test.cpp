/*
 * Checks the saving and loading of tracks, and the operations that combine tracks with views. The
 * file tests write into a temporary directory, capture both output streams, and compare the header
 * text, the messages and the tracks that come back. Plain PLY texts are used where a file must
 * hold something save does not produce, which requires switching plain reading on first. The later
 * tests build small scenes of front-facing views in memory, with positions chosen so that the
 * expected numbers can be worked out by hand.
 */
#include "data/tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <sstream>

#include "data/view_testing.h"
#include "data/views.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scoped_switch.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::testing::Quiet;
using lvx::testing::readContainer;

// Gives the ids 0 to n - 1, so the last id also tells whether a long list came back whole.
std::vector<int32_t> idRange(int32_t n) {
  std::vector<int32_t> ids(static_cast<size_t>(n));
  std::iota(ids.begin(), ids.end(), 0);
  return ids;
}

Track makeTrack(double x, std::vector<int32_t> ids) {
  Track t;
  // The z value, such as 100000.333 for x = 1, does not fit a float exactly, so comparing such
  // tracks for equality after a round trip requires double precision.
  t.position = {x, -2.5 * x, 1e5 + x / 3};
  t.visibility = std::move(ids);
  t.weight = 0.25f + static_cast<float>(x);
  t.accuracy = 0.01f;
  t.sampling = 0.5f;
  t.normal = {0, 0.6f, -0.8f};
  // The file property for the type is uchar, so a negative value checks that the sign survives the
  // round trip.
  t.type = -3;
  return t;
}

std::string headerOf(const std::string& ply) {
  // 11 is the length of "end_header" with its line break, so the result includes that last line.
  return ply.substr(0, ply.find("end_header\n") + 11);
}

// The framework builds a new fixture for each test, so tests can reuse file names without meeting
// each other's files.
class TracksFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir / name).string(); }
  lvx::testing::TempDir dir;
};

// The whole header is compared, so it fixes the order of the properties as well as their types.
// Lists of two ids give the uchar count, and the empty face element must be present.
TEST_F(TracksFile, HeaderOfTheViewPreparationForm) {
  Tracks tracks;
  for (int i = 0; i < 3; ++i) tracks.push_back(makeTrack(i, {0, 1}));
  Tracks::SaveOptions o;
  o.visibility = true;
  o.binary = true;
  Quiet q;
  ASSERT_TRUE(tracks.save(path("tie_points.kvt"), o));
  // finish returns what went to the error stream; the standard output is read from q.out
  // afterwards.
  EXPECT_EQ(q.finish(), "");
  EXPECT_EQ(q.out, "Saving tracks to \"" + path("tie_points.kvt") + "\"... 3 tracks saved\n");
  EXPECT_EQ(headerOf(readContainer(dir / "tie_points.kvt", "ply")),
            "ply\n"
            "format binary_little_endian 1.0\n"
            "element vertex 3\n"
            "property float x\n"
            "property float y\n"
            "property float z\n"
            "property list uchar int visibility\n"
            "element face 0\n"
            "property list ushort int vertex_indices\n"
            "end_header\n");
}

TEST_F(TracksFile, EveryOptionRoundTrips) {
  Tracks tracks;
  tracks.push_back(makeTrack(1, {}));
  // 300 ids exceed what the uchar count type is used for, so the count becomes ushort for all
  // three lists, the empty one included.
  tracks.push_back(makeTrack(2, idRange(300)));
  tracks.push_back(makeTrack(3, {7, 2, 9}));
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    // The values follow the order of the members of SaveOptions: six optional properties, then
    // binary, double precision and the comments. Reordering the members would silently change what
    // this test saves.
    Tracks::SaveOptions o{true, true, true, true, true, true, binary, true, {}};
    Quiet q;
    ASSERT_TRUE(tracks.save(path("all.kvt"), o));
    Tracks back;
    // A track held before the load shows that load appends: one plus three gives the four tracks
    // reported, and the loaded ones start at index 1.
    back.push_back(makeTrack(9, {1}));
    ASSERT_TRUE(back.load(path("all.kvt")));
    EXPECT_EQ(q.finish(), "");
    EXPECT_NE(q.out.find("4 tracks loaded\n"), std::string::npos);
    ASSERT_EQ(back.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      const Track& t = back[i + 1];
      const Track& e = tracks[i];
      EXPECT_EQ(t, e);  // ascii numbers keep every bit of the binary form
    }
    EXPECT_NE(headerOf(readContainer(dir / "all.kvt", "ply"))
                  .find("property list ushort int visibility\n"),
              std::string::npos);
  }
}

TEST_F(TracksFile, PositionsComeBackAsTheirFileTypeHoldsThem) {
  // Georeferenced coordinates: six significant digits would lose the metres.
  Tracks tracks;
  tracks.push_back(makeTrack(1.0 / 3, {1, 2}));
  // Floats near 4.2 million are 0.5 apart, so the first coordinate comes back as 4201234.5 in
  // single precision.
  tracks[0].position = {4201234.567, 512345.891, 1.0 / 3};
  for (bool binary : {false, true}) {
    for (bool doublePrecision : {false, true}) {
      SCOPED_TRACE(std::string(binary ? "binary" : "ascii") + (doublePrecision ? " double" : ""));
      Tracks::SaveOptions o;
      o.binary = binary;
      o.doublePrecision = doublePrecision;
      Quiet q;
      ASSERT_TRUE(tracks.save(path("f.kvt"), o));
      Tracks back;
      ASSERT_TRUE(back.load(path("f.kvt")));
      q.finish();
      ASSERT_EQ(back.size(), 1u);
      for (int i = 0; i < 3; ++i) {
        const double p = tracks[0].position[i];
        // Rounding through float gives the exact expected value, so the ascii form has to match
        // the binary one to the last bit.
        EXPECT_EQ(back[0].position[i], doublePrecision ? p : double(float(p))) << i;
      }
      EXPECT_TRUE(back[0].visibility.empty());  // not saved
      EXPECT_EQ(back[0].weight, 1.0f);          // default
    }
  }
}

// The cases sit on both sides of each change of type, at 254 and 255 and at 65535 and 65536.
TEST_F(TracksFile, CountTypeFollowsTheLongestList) {
  struct Case {
    int32_t longest;
    const char* line;
  } cases[] = {
      {254, "property list uchar int visibility\n"},
      {255, "property list ushort int visibility\n"},
      {65535, "property list ushort int visibility\n"},
      {65536, "property list uint int visibility\n"},
  };
  for (const Case& c : cases) {
    Tracks tracks;
    // The short list comes first, so a type chosen from the first track alone would fail.
    tracks.push_back(makeTrack(1, {1}));
    tracks.push_back(makeTrack(2, idRange(c.longest)));
    Tracks::SaveOptions o;
    o.visibility = true;
    o.binary = true;
    Quiet q;
    ASSERT_TRUE(tracks.save(path("c.kvt"), o));
    Tracks back;
    ASSERT_TRUE(back.load(path("c.kvt")));
    q.finish();
    EXPECT_NE(headerOf(readContainer(dir / "c.kvt", "ply")).find(c.line), std::string::npos)
        << c.longest;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].visibility.size(), static_cast<size_t>(c.longest));
    // Ids start at zero, so a list of 65536 ids has to end with 65535.
    EXPECT_EQ(back[1].visibility.back(), c.longest - 1);
  }
}

TEST_F(TracksFile, TransformMapsPositionsAndNormals) {
  RigidTransform t;
  t.rotation = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);  // 90 degrees about z
  t.center = {10, 0, 0};
  Tracks tracks;
  Track a;
  a.position = {11, 2, 3};
  a.normal = {1, 0, 0};
  tracks.push_back(a);
  Tracks::SaveOptions o;
  o.normals = true;
  o.binary = true;
  o.doublePrecision = true;
  Quiet q;
  // Position minus centre is (1, 2, 3), and the quarter turn makes it (-2, 1, 3). The normal (1,
  // 0, 0) is turned to (0, 1, 0) without being shifted.
  ASSERT_TRUE(tracks.save(path("t.kvt"), o, &t));
  Tracks plain, again;
  ASSERT_TRUE(plain.load(path("t.kvt")));
  // Loading with the transform applies it a second time and does not undo it: (-2, 1, 3) minus the
  // centre is (-12, 1, 3), which turns to (-1, -12, 3).
  ASSERT_TRUE(again.load(path("t.kvt"), &t));
  q.finish();
  EXPECT_EQ(plain[0].position, (Vec3{-2, 1, 3}));
  EXPECT_EQ(plain[0].normal, (std::array<float, 3>{0, 1, 0}));
  // The same direction of the map applies on loading.
  EXPECT_EQ(again[0].position, (Vec3{-1, -12, 3}));
  EXPECT_EQ(again[0].normal, (std::array<float, 3>{-1, 0, 0}));
}

TEST_F(TracksFile, HeaderCommentsComeBack) {
  Tracks tracks;
  tracks.push_back(makeTrack(1, {}));
  Tracks::SaveOptions o;
  o.binary = true;
  o.comments = {"cameras 0123ABCD", "second line"};
  Quiet q;
  ASSERT_TRUE(tracks.save(path("c.kvt"), o));
  Tracks back;
  // The old entry has to disappear, since load replaces the list. The second file has no comments
  // and must therefore leave the list empty.
  std::vector<std::string> comments{"stale"};
  ASSERT_TRUE(back.load(path("c.kvt"), nullptr, &comments));
  EXPECT_EQ(comments, o.comments);
  o.comments.clear();
  ASSERT_TRUE(tracks.save(path("c.kvt"), o));
  ASSERT_TRUE(back.load(path("c.kvt"), nullptr, &comments));
  q.finish();
  EXPECT_TRUE(comments.empty());
}

// The vertex rows hold x, y, z, red, confidence, then the id count and the ids: the first has
// weight 0.5 and the two ids 4 and 5. The red property and the edge element have no place in a
// track and must be skipped without shifting what follows.
TEST_F(TracksFile, PlainFilesWithOtherNamesAndExtras) {
  const std::string text =
      "ply\nformat ascii 1.0\n"
      "element vertex 2\n"
      "property double x\nproperty double y\nproperty double z\n"
      "property uchar red\nproperty float confidence\n"
      "property list uchar int visibility\n"
      "element edge 2\nproperty int a\nproperty int b\n"
      "element face 0\nproperty list ushort int vertex_indices\n"
      "end_header\n"
      "1 2 3 255 0.5 2 4 5\n"
      "7 8 9 10 0.75 1 6\n"
      "0 1\n2 3\n";
  // The upper-case extension checks that the comparison ignores case.
  const std::string file = lvx::testing::writeFile(dir / "points.PLY", text).string();
  Tracks tracks;
  {
    Quiet q;
    // Nothing may be appended by the refused load, because the size is checked to be 2 after the
    // second one.
    EXPECT_FALSE(tracks.load(file));
    EXPECT_EQ(q.finish(), "Bad file extension\n");
  }
  lvx::testing::ScopedSwitch plain(plainTracksReadable);
  Quiet q;
  ASSERT_TRUE(tracks.load(file));
  EXPECT_EQ(q.finish(), "");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].position, (Vec3{1, 2, 3}));
  EXPECT_EQ(tracks[0].weight, 0.5f);
  EXPECT_EQ(tracks[0].visibility, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(tracks[1].weight, 0.75f);
  EXPECT_EQ(tracks[1].visibility, (std::vector<int32_t>{6}));

  // Saved again with the weight option, the values go out as "weight".
  Tracks::SaveOptions o;
  o.weight = true;
  Quiet s;
  ASSERT_TRUE(tracks.save(path("w.kvt"), o));
  s.finish();
  EXPECT_NE(readContainer(dir / "w.kvt", "ply").find("property float weight\n"), std::string::npos);
}

TEST_F(TracksFile, NonFinitePositionsAreDropped) {
  lvx::testing::ScopedSwitch plain(plainTracksReadable);
  std::string body;
  const float nan = std::nanf(""), inf = INFINITY;
  // Twelve values make four vertices: the second has NaN as x, the third minus infinity as y. The
  // bytes are copied as they lie in memory, which matches the header on a little-endian machine.
  for (float v : {1.0f, 2.0f, 3.0f, nan, 2.0f, 3.0f, 1.0f, -inf, 3.0f, 4.0f, 5.0f, 6.0f})
    body.append(reinterpret_cast<const char*>(&v), sizeof v);
  const std::string file =
      lvx::testing::writeFile(dir / "nan.ply",
                              "ply\nformat binary_little_endian 1.0\nelement vertex 4\n"
                              "property float x\nproperty float y\nproperty float z\n"
                              "end_header\n" +
                                  body)
          .string();
  Tracks tracks;
  Quiet q;
  // Dropping tracks is not a failure: the load succeeds with one warning for each of the two, and
  // the first and last vertices remain in order.
  ASSERT_TRUE(tracks.load(file));
  EXPECT_EQ(q.finish(),
            "Warning: discarding a track with NaN or infinite position\n"
            "Warning: discarding a track with NaN or infinite position\n");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].position, (Vec3{1, 2, 3}));
  EXPECT_EQ(tracks[1].position, (Vec3{4, 5, 6}));
}

// The missing coordinate stays infinite, so both vertices are dropped with a warning, and the load
// still succeeds with no tracks.
TEST_F(TracksFile, VertexWithoutXDropsEveryTrack) {
  lvx::testing::ScopedSwitch plain(plainTracksReadable);
  const std::string file = lvx::testing::writeFile(dir / "noX.ply",
                                                   "ply\nformat ascii 1.0\nelement vertex 2\n"
                                                   "property float y\nproperty float z\n"
                                                   "end_header\n1 2\n3 4\n")
                               .string();
  Tracks tracks;
  Quiet q;
  EXPECT_TRUE(tracks.load(file));
  EXPECT_EQ(q.finish(),
            "Warning: discarding a track with NaN or infinite position\n"
            "Warning: discarding a track with NaN or infinite position\n");
  EXPECT_NE(q.out.find("0 tracks loaded"), std::string::npos);
  EXPECT_TRUE(tracks.empty());
}

TEST_F(TracksFile, DamagedFilesFailAndKeepWhatWasRead) {
  lvx::testing::ScopedSwitch plain(plainTracksReadable);
  const std::string header =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nproperty list uchar int visibility\nend_header\n";
  // The first two cases keep the earlier track and the first vertex, which makes 2; the third has
  // two complete vertices, which makes 3. The cut header and the count of 300 fail before a vertex
  // is complete, so only the earlier track remains.
  struct Case {
    std::string text;
    size_t kept;  // the track held before, and those read before the fault
  } cases[] = {
      {header + "1 2 3 1 5\n4 5 6 2 7", 2},             // body ends inside a list
      {header + "1 2 3 1 5\n4 5 six 0\n7 8 9 0\n", 2},  // not a number
      {header + "1 2 3 1 5\n4 5 6 0\n", 3},             // fewer vertices than announced
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", 1},  // header cut
      {header + "1 2 3 300 1\n", 1},                                       // count beyond uchar
  };
  for (const Case& c : cases) {
    const std::string file = lvx::testing::writeFile(dir / "bad.ply", c.text).string();
    Tracks tracks;
    tracks.push_back(makeTrack(0, {}));
    Quiet q;
    EXPECT_FALSE(tracks.load(file)) << c.text;
    q.finish();
    EXPECT_EQ(tracks.size(), c.kept) << c.text;
    // The earlier track must come through a failed load unchanged.
    EXPECT_EQ(tracks[0], makeTrack(0, {}));
  }
  // A header that claims far more vertices than the body holds allocates nothing for them.
  const std::string huge =
      lvx::testing::writeFile(
          dir / "huge.ply",
          "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000000\n"
          "property float x\nproperty float y\nproperty float z\nend_header\n"
          "\0\0\0\0\0\0\0\0\0\0\0\0")
          .string();
  Tracks tracks;
  Quiet q;
  // The load has to return false here; reserving room for all 10^15 announced tracks would throw
  // instead.
  EXPECT_FALSE(tracks.load(huge));
  q.finish();
}

TEST_F(TracksFile, RefusalsLeaveNoFile) {
  Tracks tracks;
  tracks.push_back(makeTrack(1, {1}));
  // This file is only ever loaded, never saved to, and must still hold its old text at the end.
  const std::filesystem::path target = dir / "t.kvt";
  lvx::testing::writeFile(target, "old");
  {
    Quiet q;
    EXPECT_FALSE(tracks.save(path("t.ply"), {}));
    EXPECT_EQ(q.finish(), "Bad file extension\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "t.ply"));
  }
  {
    // The directory "none" does not exist, so opening the target fails and the message has to
    // carry the full path.
    const std::string unwritable = path("none/t.kvt");
    Quiet q;
    EXPECT_FALSE(tracks.save(unwritable, {}));
    EXPECT_EQ(q.finish(), "Cannot open \"" + unwritable + "\"\n");
  }
  {
    Quiet q;
    EXPECT_FALSE(tracks.load(path("missing.kvt")));
    EXPECT_EQ(q.finish(), "Cannot open \"" + path("missing.kvt") + "\"\n");
  }
  {
    Quiet q;
    EXPECT_FALSE(tracks.load(target.string()));  // not a container
    // Only the presence of a message is required, not its wording.
    EXPECT_NE(q.finish(), "");
  }
  EXPECT_EQ(lvx::testing::readFile(target), "old");
  EXPECT_EQ(tracks.size(), 1u);
}

// A view at `centre` looking along +z (identity rotation), focal 100, 200 x 200 pixels centred.
View frontView(int32_t id, const Vec3& centre, double nearDepth = 0, double farDepth = 0) {
  // Pixel coordinates run from 0 to 199, so the centre of the image lies at 99.5.
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(100, 0, 99.5, 0, 100, 99.5, 0, 0, 1);
  View v = lvx::testing::viewAt(id, centre, k, 200);
  v.nearDepth = nearDepth;
  v.farDepth = farDepth;
  return v;
}

TEST(Tracks, RestrictToViewsAndFrustums) {
  Views views;
  views.insert(frontView(1, {0, 0, 0}, 1, 10));
  views.insert(frontView(2, {0, 0, 20}, 1, 10));  // the points are behind it
  Tracks tracks;
  // Id 7 names no view, and id 1 appears twice to check that duplicates are kept and that the
  // order stays.
  tracks.push_back(makeTrack(0, {2, 7, 1, 1}));
  tracks[0].position = {0, 0, 5};
  tracks.push_back(makeTrack(0, {1}));
  tracks[1].position = {0, 0, 50};  // beyond the far depth
  Tracks byViews = tracks;
  byViews.restrictToViews(views);
  EXPECT_EQ(byViews[0].visibility, (std::vector<int32_t>{2, 1, 1}));
  EXPECT_EQ(byViews[1].visibility, (std::vector<int32_t>{1}));
  // At z = 5 the first point is 15 units behind view 2, so both entries of view 1 remain. The
  // second point has depth 50 in view 1, whose range ends at 10, so its list becomes empty.
  tracks.restrictToFrustums(views);
  EXPECT_EQ(tracks[0].visibility, (std::vector<int32_t>{1, 1}));
  EXPECT_TRUE(tracks[1].visibility.empty());
}

TEST(Tracks, DepthRangesFromQuantiles) {
  Views views;
  views.insert(frontView(1, {0, 0, 0}));
  views.insert(frontView(2, {0, 0, 0}, 3, 4));  // already estimated
  views.insert(frontView(3, {0, 0, 0}));        // sees nothing
  Tracks tracks;
  for (int d = 1; d <= 100; ++d) tracks.push_back(makeTrack(0, {1, 2}));
  // With x = 0.01 d every point projects to u = 100 * 0.01 + 99.5 = 100.5, inside the image, and
  // its depth is d. The depths are therefore exactly 1 to 100.
  for (int d = 1; d <= 100; ++d) tracks[d - 1].position = {0.01 * d, 0, double(d)};
  Track outside = makeTrack(0, {1});
  // u is 100 * 1000 / 0.5 + 99.5, about 200000. The track lists view 1, yet its depth of 0.5 must
  // not count.
  outside.position = {1000, 0, 0.5};  // projects far outside the image
  tracks.push_back(outside);
  views.computeDepthRanges(tracks, 1.1, 0.01);
  // The 0.01 and 0.99 quantiles of the depths are 1 and 99, widened by the factor 1.1. View 2
  // keeps its given range, and view 3, which no track lists, stays at zero.
  EXPECT_DOUBLE_EQ(views[0].nearDepth, 1 / 1.1);
  EXPECT_DOUBLE_EQ(views[0].farDepth, 99 * 1.1);
  EXPECT_EQ(views[1].nearDepth, 3);
  EXPECT_EQ(views[1].farDepth, 4);
  EXPECT_EQ(views[2].farDepth, 0);
  EXPECT_EQ(views[2].nearDepth, 0);

  // A track that projects closer but is not seen by the view lowers the near depth.
  Track closer = makeTrack(0, {});
  closer.position = {0, 0, 0.5};
  tracks.push_back(closer);
  // The two copies bring the 0.01 quantile of the 102 depths in the image down to 0.5, while the
  // seen depths alone would still give 1.
  tracks.push_back(closer);
  // Only a view whose far depth is zero is estimated again.
  views[0].farDepth = 0;
  views.computeDepthRanges(tracks, 1.1, 0.01);
  EXPECT_DOUBLE_EQ(views[0].nearDepth, 0.5 / 1.1);
}

TEST(Tracks, MissingNormalsAndSampling) {
  Views views;
  views.insert(frontView(1, {0, 0, 0}));
  views.insert(frontView(2, {0, 0, 20}));
  views.insert(frontView(3, {3, 0, 0}));
  struct Case {
    std::vector<int32_t> ids;
    Track given;
    std::array<float, 3> normal;
    float sampling;
  };
  // The point lies 10 in front of views 1 and 3 and 10 behind view 2.
  Track unknown;
  unknown.position = {0, 0, 10};
  Track known = unknown;
  known.normal = {1, 0, 0};
  known.sampling = 7;
  // The spacing in pixels. At depth 10 a focal length of 100 gives 10 pixels per unit, hence the
  // expected sampling s / 10.
  const float s = 8;
  // The ray from view 3 is (-3, 0, 10) with length sqrt(109). Its unit vector plus (0, 0, 1) from
  // view 1 gives sx and sz, and sn is the length of that sum.
  const double r = std::sqrt(109.0);
  const double sx = -3 / r, sz = 1 + 10 / r, sn = std::hypot(sx, sz);
  // In the third case view 2 cancels the direction of view 1 but adds no resolution, so the
  // sampling is that of view 1 alone. In the fifth, id 9 names no view and both values stay
  // unknown. The last case shows that known values are not overwritten.
  const Case cases[] = {
      {{1}, unknown, {0, 0, 1}, s / 10},
      {{1, 3}, unknown, {float(sx / sn), 0, float(sz / sn)}, s / 10},
      {{1, 2}, unknown, {0, 0, 0}, s / 10},  // opposite sides: no usable normal
      {{2}, unknown, {0, 0, 0}, 0},          // behind the only view: left alone
      {{9}, unknown, {0, 0, 0}, 0},
      {{1}, known, {1, 0, 0}, 7},
  };
  for (const Case& c : cases) {
    Tracks tracks;
    tracks.push_back(c.given);
    tracks[0].visibility = c.ids;
    tracks.estimateMissingNormals(views, s);
    const Track& t = tracks[0];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.normal[i], c.normal[i], 1e-6) << c.ids[0] << " " << i;
    EXPECT_FLOAT_EQ(t.sampling, c.sampling) << c.ids[0];
  }
}

}  // namespace
}  // namespace KVT
