/*
 * Saves fifty made-up points as the cache file of an image pair, reads them back through
 * readPairCache and checks when the file is accepted or refused. The fixture's write helper stores
 * the points in a camera's frame along with comment lines, and its read helper asks for them with
 * a cameras fingerprint and a matching stamp, which those lines have to agree with. The parent
 * directory has to exist before the first write. Refusals are tried on an output that already
 * holds a few points, so an untouched output can be told from a cleared one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "data/tracks.h"
#include "data/view.h"
#include "reconstruction/dense/dense_cloud.h"
#include "reconstruction/dense/dense_cloud_internal.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using lvx::testing::capture;

KVT::View camera(int id, double x) {
  KVT::View v;
  v.id = id;
  v.imageRectangle = KVT::Box2i(0, 0, 99, 79);
  v.nearDepth = 1;
  v.farDepth = 10;
  const KVT::Matrix_3 r = KVT::Matrix_3::fromRows(0.6, 0, -0.8, 0, 1, 0, 0.8, 0, 0.6);
  // The translation is -r times the camera centre, which makes the centre (x, -0.5, 3): camera a
  // stands at (0, -0.5, 3) and camera b one unit further along x.
  const KVT::Vec3 t = r * KVT::Vec3{-x, 0.5, -3};
  v.setProjection(KVT::Matrix_3::fromRows(90, 0, 50, 0, 90, 40, 0, 0, 1) * KVT::Affine_3(r, t));
  return v;
}

class PairCacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 50; ++i) {
      KVT::Track t;
      t.position = {0.1 * i, 1.0 + 0.01 * i, -0.5 * i};
      t.normal = {0.6f, 0.0f, 0.8f};
      t.weight = 0.5f;
      t.accuracy = 0.01f;
      t.sampling = 0.02f;
      tracks.push_back(t);
    }
  }

  // Writes the tracks as a pair's cache file in the frame of `first`, with `comments`.
  void write(const KVT::View& first, std::vector<std::string> comments) {
    KVT::Tracks::SaveOptions o;
    o.weight = o.accuracy = o.sampling = o.normals = o.binary = true;
    o.comments = std::move(comments);
    const KVT::RigidTransform frame{first.camera.rotation, first.camera.center};
    // An ASSERT in a helper leaves only the helper, so after a failed save the calling test still
    // goes on.
    ASSERT_TRUE(capture([&] { return tracks.save(file, o, &frame); }).ok);
  }

  bool read(bool legacy, const KVT::View& first, const std::string& fingerprint, KVT::Tracks& out,
            const std::string& matching = pairMatchingStamp(std::nullopt)) {
    return capture([&] { return readPairCache(file, legacy, first, fingerprint, matching, out); })
        .ok;
  }

  // The records of a file made for the pair (a, b) by the current matching without a vertical.
  std::vector<std::string> records() const {
    return {"cameras " + pairCamerasFingerprint(a, b),
            "matching " + pairMatchingStamp(std::nullopt)};
  }

  lvx::testing::TempDir dir;
  // Initialised from dir, so it has to stay declared after it.
  std::filesystem::path file = dir.path() / "AB" / "CDEF.kvt";
  KVT::Tracks tracks;
  KVT::View a = camera(1, 0), b = camera(2, 1);
};

TEST_F(PairCacheFile, PointsComeBackInWorldCoordinatesForTheSameCameras) {
  std::filesystem::create_directories(file.parent_path());
  const std::string fingerprint = pairCamerasFingerprint(a, b);
  write(a, records());
  KVT::Tracks back;
  ASSERT_TRUE(read(false, a, fingerprint, back));
  ASSERT_EQ(back.size(), tracks.size());
  for (size_t i = 0; i < back.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // Point 0 is (0, 1, 0) in the world but (2.4, 1.5, -1.8) in the axes of camera a, so points
      // left in the camera's frame would miss this tolerance by far.
      EXPECT_NEAR(back[i].position[c], tracks[i].position[c], 1e-5);
      EXPECT_NEAR(back[i].normal[c], tracks[i].normal[c], 1e-6);
    }
    EXPECT_TRUE(back[i].visibility.empty());
  }
}

TEST_F(PairCacheFile, OtherCamerasOrNoRecordMeanComputingAgain) {
  std::filesystem::create_directories(file.parent_path());
  KVT::View moved = camera(2, 1.001);
  const std::string now = pairCamerasFingerprint(a, moved);
  EXPECT_NE(now, pairCamerasFingerprint(a, b));
  KVT::Tracks out(3);
  write(a, records());
  EXPECT_FALSE(read(false, a, now, out));
  EXPECT_EQ(out.size(), 3u);  // unchanged
  // A file without the record: refused under the hashed name, read under the legacy one.
  write(a, {});
  EXPECT_FALSE(read(false, a, now, out));
  // Only the legacy flag differs from the call before. The file is now read although `now` belongs
  // to the moved camera, and its fifty points replace the three old ones.
  EXPECT_TRUE(read(true, a, now, out));
  EXPECT_EQ(out.size(), tracks.size());
}

// A file of the same cameras made by another matching, or by a build that recorded none, is
// refused with its line, under the legacy name too once it records anything.
TEST_F(PairCacheFile, AnotherMatchingMeansComputingAgain) {
  std::filesystem::create_directories(file.parent_path());
  const std::string cameras = "cameras " + pairCamerasFingerprint(a, b);
  const std::string now = pairMatchingStamp(std::nullopt);
  const KVT::Vec3 up{0, -0.6, 0.8};
  EXPECT_NE(pairMatchingStamp(up), now);
  // The stamp has to tell apart verticals that differ by only 1e-7 in one component.
  EXPECT_NE(pairMatchingStamp(KVT::Vec3{0, -0.6, 0.8000001}), pairMatchingStamp(up));
  const char* const other = "were made by another matching: computing them again";
  // A lone matching line is refused for its cameras even under the legacy flag, while a file with
  // no lines at all is read there.
  const struct {
    std::vector<std::string> comments;
    bool legacy;
    const char* line;  // nullptr: read
  } cases[] = {
      {records(), false, nullptr},
      {records(), true, nullptr},
      {{cameras}, false, other},
      {{cameras}, true, other},
      {{cameras, "matching " + pairMatchingStamp(up)}, false, other},
      {{cameras, "matching " + pairMatchingStamp(up)}, true, other},
      {{"matching " + now}, true, "were made with other cameras: computing them again"},
      {{}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.comments.size() << " records, legacy " << c.legacy);
    write(a, c.comments);
    KVT::Tracks out(3);
    // Calls readPairCache directly because read() keeps only the result and drops the printed text
    // that is compared below.
    const lvx::testing::Printed p = capture(
        [&] { return readPairCache(file, c.legacy, a, pairCamerasFingerprint(a, b), now, out); });
    EXPECT_EQ(p.ok, c.line == nullptr);
    EXPECT_EQ(out.size(), c.line ? 3u : tracks.size());
    if (c.line) {
      EXPECT_NE(p.out.find(c.line), std::string::npos) << p.out;
    }
  }
}

TEST_F(PairCacheFile, DamagedFilesAreNeverTrusted) {
  std::filesystem::create_directories(file.parent_path());
  const std::string fingerprint = pairCamerasFingerprint(a, b);
  write(a, records());
  std::ifstream in(file, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  in.close();
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // read. Cuts run 0, 7, 14 and so on below the full length, so the empty file is tried too.
    std::ofstream(file, std::ios::binary) << whole.substr(0, cut);
    KVT::Tracks out(2);
    EXPECT_FALSE(read(false, a, fingerprint, out)) << cut;
    EXPECT_EQ(out.size(), 2u) << cut;
  }
  for (size_t i = 0; i < whole.size(); i += 13) {
    std::string flipped = whole;
    // XOR with a non-zero mask changes the byte whatever its value. The outcome of the read is not
    // examined here; the loop only needs each call to return.
    flipped[i] = char(flipped[i] ^ 0x5A);
    std::ofstream(file, std::ios::binary) << flipped;
    KVT::Tracks out;
    read(false, a, fingerprint, out);
  }
}

}  // namespace
}  // namespace lvx::reconstruction
