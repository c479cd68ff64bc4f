/*
 * Tests the binary form of AT files through saving, loading and raw bytes. The tests build a data
 * set, from fullBlock or a few records, turn it into version-4 bytes with content, and often
 * change those bytes at known offsets before loading them and comparing fields and printed
 * messages. The offsets rest on a fixed start: 24 bytes of header lines, the counts at 24, the
 * section sizes at 72, the rate at 120 and the first section at 128. Tests that succeed with the
 * plain .txt form hold ScopedSwitch objects for the two switches; containers need none.
 */
#include "data/at_file_binary.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/kvt_stream.h"
#include "data/at_file.h"
#include "data/calib.h"
#include "testing/capture.h"
#include "testing/scoped_switch.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Calib;
using lvx::testing::capture;
using lvx::testing::Printed;
using lvx::testing::readFile;
using lvx::testing::ScopedSwitch;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

// Width, principal point and the distortion flag depend on the id, so records that change places
// are noticed. An even id gives directDistortion true, an odd one false.
KVT::Camera camera(int32_t id, std::string mask, std::string name) {
  KVT::Camera c;
  c.id = id;
  c.width = 6000 + id;
  c.height = 4000;
  c.focalLength = 4321.125;
  c.aspectRatio = 0.999;
  c.skew = -0.25;
  c.principalPoint = {2999.5 + id, 1999.25};
  c.distortion = {-0.1, 0.02, -0.003, 1e-4, -2e-5};
  c.directDistortion = id % 2 == 0;
  c.mounting.rotation = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
  c.mounting.center = {0.1, -0.2, 0.3};
  c.maskPath = std::move(mask);
  c.name = std::move(name);
  return c;
}

KVT::Pose pose(int32_t id, std::string label) {
  KVT::Pose p;
  p.id = id;
  // Nine different elements, not a real rotation, so that a transposed or shifted matrix cannot
  // compare equal.
  p.transform.rotation = KVT::Matrix_3::fromRows(1, 2, 3, 4, 5, 6, 7, 8, 9 + id);
  p.transform.center = {1e6, -2e6, 350.5};
  p.initialTransform.rotation = KVT::Matrix_3::fromRows(9, 8, 7, 6, 5, 4, 3, 2, 1);
  p.initialTransform.center = {-1, -2, -3};
  p.label = std::move(label);
  return p;
}

KVT::Photo photo(int32_t id, int32_t cameraId, int32_t poseId) {
  KVT::Photo p;
  p.id = id;
  p.cameraId = cameraId;
  p.poseId = poseId;
  p.imagePath = "photos/IMG " + std::to_string(id) + ".JPG";
  p.maskPath = id % 2 ? "" : "masks/\"quoted\" mask.png";
  p.keypointsFileName = std::to_string(id) + ".kpt";
  // The label has a letter of two bytes in UTF-8: with a one-digit id its 11 characters are stored
  // as 12 bytes, which is what the length must count.
  p.label = "étiquette " + std::to_string(id);
  p.factors = {0.5, 1.5, 2.5};
  p.extraFactor = 0.75;
  p.nearDepth = 1.25;
  p.medianDepth = 12.5;
  p.farDepth = 125;
  return p;
}

KVT::CalibPoint point(double x, std::vector<int32_t> photoIds, std::string name) {
  KVT::CalibPoint p;
  p.position = {x, x + 0.5, -x};
  int k = 0;
  // Braced initializers are evaluated left to right, so k is already raised in the coordinates:
  // the first measure gets 100, 10.5 and 20.25, the second 101, 21 and 40.5.
  for (int32_t id : photoIds) p.measures.push_back({k++ + 100, id, 10.5 * k, 20.25 * k});
  p.flags = {1, 128, 255};
  p.name = std::move(name);
  return p;
}

// Camera and photo ids are inserted out of order and with gaps, so an index cannot stand in for an
// id, and the id tables are longer than the collections: cameras 3 and 0 need 4 entries, photos 2,
// 1 and 5 need 6. Each photo names a camera and a pose that exist, as validation requires. One tie
// point has no measures.
Calib fullBlock() {
  Calib c;
  c.downsamplingRate = 0.5;
  c.cameras.insert(camera(3, "", "Photogroup 1"));
  c.cameras.insert(camera(0, "/masks/cam 0.png", "name with \"quotes\" and  blanks"));
  c.poses.insert(pose(1, ""));
  c.poses.insert(pose(2, "second pose"));
  c.photos.insert(photo(2, 3, 2));
  c.photos.insert(photo(1, 0, 1));
  c.photos.insert(photo(5, 3, 1));
  c.pairs = {{1, 2}, {1, 5}, {2, 5}};
  c.controlPoints.push_back(point(1, {1, 2}, "GCP \"A\""));
  c.tiePoints.push_back(point(2, {1, 2, 5}, ""));
  c.tiePoints.push_back(point(3, {}, "lonely"));
  return c;
}

// The version-4 content of `c`.
std::string content(const Calib& c, uint32_t mask) {
  std::ostringstream out;
  capture([&] { EXPECT_TRUE(c.writeBinary(out, mask)); });
  return out.str();
}

// Puts the bytes together by hand, highest first, so the layout is checked without the reader's
// own decoding. The eight bytes from the offset must lie within the string.
uint64_t u64At(const std::string& s, size_t offset) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[offset + i]);
  return v;
}

void putU64(std::string& s, size_t offset, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void expectSameData(const Calib& a, const Calib& b) {
  EXPECT_EQ(a.downsamplingRate, b.downsamplingRate);
  EXPECT_EQ(a.cameras, b.cameras);
  EXPECT_EQ(a.poses, b.poses);
  EXPECT_EQ(a.photos, b.photos);
  EXPECT_EQ(a.pairs, b.pairs);
  EXPECT_EQ(a.controlPoints, b.controlPoints);
  EXPECT_EQ(a.tiePoints, b.tiePoints);
}

// What a load gives back: measures lose their keypoint index.
Calib withoutKeypointIndices(Calib c) {
  // The binary body has no keypoint index, so a loaded measure has -1.
  for (auto* points : {&c.controlPoints, &c.tiePoints})
    for (auto& p : *points)
      for (auto& m : p.measures) m.keypointIndex = -1;
  return c;
}

TEST(ATBinaryFile, SaveThenLoadGivesBackEveryField) {
  TempDir dir;
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  const Calib saved = fullBlock();
  // The extension picks the form: a container for the first, plain content for the second, and a
  // container again for the third, since case does not matter.
  for (const char* name : {"AT.bin", "AT.txt", "upper.BIN"}) {
    const auto path = dir / name;
    Printed o = capture([&] { ASSERT_TRUE(saved.save(path, Calib::kAllSections)); });
    EXPECT_EQ(o.out, "Saving AT to \"" + path.string() +
                         "\": 2 cameras. 2 poses. 3 photos. 3 pairs. 1 control points. 2 tie "
                         "points.\n");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    Calib loaded;
    o = capture([&] { ASSERT_TRUE(loaded.load(path, Calib::kAllSections, true)); });
    EXPECT_EQ(o.err, "");
    expectSameData(loaded, withoutKeypointIndices(saved));
    EXPECT_EQ(loaded.baseDirectory, dir.path());
  }
  // The plain form is the content itself; the container form is not.
  EXPECT_EQ(readFile(dir / "AT.txt"), content(saved, Calib::kAllSections));
  EXPECT_NE(readFile(dir / "AT.bin").substr(0, 4), "#Cal");
}

// The content alone, as a fuzzer or an in-memory caller hands it over.
TEST(ATBinaryFile, ContentReadsFromAStream) {
  const Calib saved = fullBlock();
  struct Case {
    std::string content;
    bool ok;
    const char* out;
    const char* err;
  };
  const std::string good = content(saved, Calib::kAllSections);
  // Version 5 parses but is refused by readVersion. A bad first line prints both messages, since
  // readVersion adds its own to that of readTextHeader. Without its last byte, the content breaks
  // off within the name of the last tie point.
  const Case cases[] = {
      {good, true, "2 cameras. 2 poses. 3 photos. 3 pairs. 1 control points. 2 tie points.\n", ""},
      {"#Calibration\n#Version 5\n", false, "Bad version\n", ""},
      {"not an AT\n\n", false, "Bad header\nBad version\n", ""},
      {good.substr(0, good.size() - 1), false, "", "Input error\n"},
  };
  for (const Case& c : cases) {
    // Starts full, so the empty sections after a failure show that they were cleared.
    Calib loaded = saved;
    std::istringstream in(c.content);
    const Printed p =
        capture([&] { return KVT::readATContent(in, loaded, Calib::kAllSections, true); });
    EXPECT_EQ(p.ok, c.ok) << c.out;
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, c.err);
    if (c.ok)
      expectSameData(loaded, withoutKeypointIndices(saved));
    else
      EXPECT_TRUE(loaded.cameras.empty() && loaded.tiePoints.empty()) << c.out;
  }
}

TEST(ATBinaryFile, LayoutOfAnEmptyDataSet) {
  const std::string s = content(Calib(), Calib::kAllSections);
  // 24 bytes of header lines, 48 of counts, 48 of sizes and 8 of rate make 128; the sections add
  // 72, because an empty one still stores its zero counts.
  ASSERT_EQ(s.size(), 200u);
  EXPECT_EQ(s.substr(0, 24), "#Calibration\n#Version 4\n");
  const uint64_t sizes[6] = {16, 16, 16, 8, 8, 8};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(u64At(s, 24 + 8 * k), 0u) << k;
    EXPECT_EQ(u64At(s, 72 + 8 * k), sizes[k]) << k;
  }
  double rate = 0;
  const uint64_t bits = u64At(s, 120);
  std::memcpy(&rate, &bits, 8);
  EXPECT_EQ(rate, 1);
}

TEST(ATBinaryFile, SectionSizesFollowTheRecordLayout) {
  const Calib c = fullBlock();
  const std::string s = content(c, Calib::kAllSections);
  // Camera records: 212 bytes plus their texts; the id table of ids 0 and 3 has 4 entries.
  const uint64_t cameras = 8 + (212 + 0 + 12) + (212 + 16 + 30) + 8 + 4 * 4;
  const uint64_t poses = 8 + (204 + 0) + (204 + 11) + 8 + 4 * 3;
  uint64_t photos = 8 + 8 + 4 * 6;
  for (const auto& p : c.photos)
    photos += 100 + p.imagePath.native().size() + p.maskPath.native().size() +
              p.keypointsFileName.native().size() + p.label.size();
  const uint64_t pairs = 8 + 8 * 3;
  const uint64_t controlPoints = 8 + 43 + 24 * 2 + 7;
  const uint64_t tiePoints = 8 + (43 + 24 * 3) + (43 + 6);
  const uint64_t expected[6] = {cameras, poses, photos, pairs, controlPoints, tiePoints};
  const uint64_t counts[6] = {2, 2, 3, 3, 1, 2};
  // Starts at the 128 bytes before the first section, so the sum also shows that nothing lies
  // between or behind the sections.
  uint64_t total = 128;
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(u64At(s, 24 + 8 * k), counts[k]) << k;
    EXPECT_EQ(u64At(s, 72 + 8 * k), expected[k]) << k;
    total += expected[k];
  }
  EXPECT_EQ(s.size(), total);
  // The first camera record (id 3) starts at 136: width, then its id at offset 96.
  EXPECT_EQ(s[136], static_cast<char>(6003 & 0xFF));
  // Width and height take 8 bytes and ten doubles 80, which puts the flag at 88.
  EXPECT_EQ(s[136 + 88], 0);  // directDistortion false for an odd id
  EXPECT_EQ(s[136 + 96], 3);
}

TEST(ATBinaryFile, MaskOneWritesOnlyTheCameras) {
  TempDir dir;
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  const Calib saved = fullBlock();
  const std::string s = content(saved, Calib::kCameras);
  EXPECT_EQ(u64At(s, 24), 2u);
  EXPECT_EQ(u64At(s, 72), s.size() - 128);
  for (int k = 1; k < 6; ++k) {
    EXPECT_EQ(u64At(s, 24 + 8 * k), 0u);
    EXPECT_EQ(u64At(s, 72 + 8 * k), 0u);
  }
  const auto path = writeFile(dir / "cams.txt", s);
  // Starts full: with all sections selected, those of size 0 must come out empty and not keep
  // their old records.
  Calib loaded = fullBlock();
  capture([&] { ASSERT_TRUE(loaded.load(path, Calib::kAllSections, false)); });
  EXPECT_EQ(loaded.cameras, saved.cameras);
  EXPECT_EQ(loaded.downsamplingRate, 0.5);
  EXPECT_TRUE(loaded.poses.empty() && loaded.photos.empty() && loaded.pairs.empty());
  EXPECT_TRUE(loaded.controlPoints.empty() && loaded.tiePoints.empty());
}

TEST(ATBinaryFile, MaskLoadsOnlyItsSectionsSkippingTheOthersBySize) {
  TempDir dir;
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  const auto path = writeFile(dir / "at.txt", content(fullBlock(), Calib::kAllSections));
  Calib loaded;
  // Placed in sections outside the mask, where a load must not touch them: the camera stays though
  // the file has two others, and so do the seven tie points.
  loaded.cameras.insert(camera(40, "", "kept"));
  loaded.tiePoints.resize(7);
  capture([&] { ASSERT_TRUE(loaded.load(path, Calib::kPhotos | Calib::kControlPoints, false)); });
  ASSERT_EQ(loaded.cameras.size(), 1u);
  EXPECT_EQ(loaded.cameras[0].name, "kept");
  EXPECT_TRUE(loaded.poses.empty());
  EXPECT_EQ(loaded.photos, fullBlock().photos);
  EXPECT_TRUE(loaded.pairs.empty());
  EXPECT_EQ(loaded.controlPoints, withoutKeypointIndices(fullBlock()).controlPoints);
  EXPECT_EQ(loaded.tiePoints.size(), 7u);
  // The rate is read whatever the mask.
  EXPECT_EQ(loaded.downsamplingRate, 0.5);
}

TEST(ATBinaryFile, Version3HasNoRate) {
  TempDir dir;
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  std::string s = content(fullBlock(), Calib::kAllSections);
  // The new header is as long as the old one, so the rate stays at 120, between the sizes and the
  // first section, and can be cut out there.
  s.replace(0, 24, "#Calibration\n#Version 3\n");
  s.erase(120, 8);
  const auto path = writeFile(dir / "v3.txt", s);
  Calib loaded;
  loaded.downsamplingRate = 0.25;
  capture([&] { ASSERT_TRUE(loaded.load(path, Calib::kAllSections, true)); });
  Calib expected = withoutKeypointIndices(fullBlock());
  expected.downsamplingRate = 1;  // as clearing the cameras left it
  expectSameData(loaded, expected);
  // Without the camera bit the rate is not cleared, and a version-3 file leaves it.
  loaded.downsamplingRate = 0.25;
  capture([&] { ASSERT_TRUE(loaded.load(path, Calib::kPoses, true)); });
  EXPECT_EQ(loaded.downsamplingRate, 0.25);
}

TEST(ATBinaryFile, IdTablesAreTakenAsStoredAndCheckedOnlyByValidation) {
  TempDir dir;
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  Calib c;
  c.cameras.insert(camera(0, "", ""));
  c.cameras.insert(camera(1, "", ""));
  c.cameras.insert(camera(2, "", ""));
  // The table maps id 2 to index 5 of a section of three cameras.
  c.cameras.idTable()[2] = 5;
  const auto path = writeFile(dir / "at.txt", content(c, Calib::kCameras));
  Calib loaded;
  Printed o = capture([&] { ASSERT_TRUE(loaded.load(path, Calib::kAllSections, false)); });
  EXPECT_EQ(loaded.cameras.idTable(), (std::vector<int32_t>{0, 1, 5}));
  EXPECT_EQ(loaded.cameras.find(2), loaded.cameras.end());
  o = capture([&] { EXPECT_FALSE(loaded.load(path, Calib::kAllSections, true)); });
  EXPECT_EQ(o.err, "Invalid AT\n");
  EXPECT_TRUE(loaded.cameras.empty());

  // An id of 2^31 - 1 that the table cannot hold, and a photo without its camera.
  Calib odd;
  // The id goes straight into the record: insert keeps a table entry for each id up to the
  // largest, which here would mean 2^31 of them.
  odd.cameras.resize(1);
  odd.cameras[0].id = std::numeric_limits<int32_t>::max();
  odd.photos.insert(photo(0, 4, 0));
  odd.poses.insert(pose(0, ""));
  const auto oddPath = writeFile(dir / "odd.txt", content(odd, Calib::kAllSections));
  o = capture([&] { ASSERT_TRUE(loaded.load(oddPath, Calib::kAllSections, false)); });
  EXPECT_EQ(loaded.cameras.find(std::numeric_limits<int32_t>::max()), loaded.cameras.end());
  double depth = 0;
  loaded.projectWithPose(loaded.photos[0], {0, 0, 1}, depth);
  EXPECT_LT(depth, 0);
  // Nothing is checked afterwards; the call only has to get through the missing camera.
  loaded.computePhotoDepthRanges(1.1, 0.01);
  o = capture([&] { EXPECT_FALSE(loaded.load(oddPath, Calib::kAllSections, true)); });
  EXPECT_EQ(o.err, "Invalid AT\n");
}

TEST(ATBinaryFile, CalibInfos) {
  TempDir dir;
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  const auto path = writeFile(dir / "at.txt", content(fullBlock(), Calib::kPhotos | Calib::kPairs));
  std::array<uint64_t, 6> counts{};
  capture([&] { ASSERT_TRUE(Calib().loadCalibInfos(path, counts)); });
  EXPECT_EQ(counts, (std::array<uint64_t, 6>{0, 0, 3, 3, 0, 0}));
  // Ten bytes fill the first count and leave two for the second, where the reading stops.
  const auto shortFile = writeFile(dir / "short.txt", "#Calibration\n#Version 4\n0123456789");
  const Printed o = capture([&] { EXPECT_FALSE(Calib().loadCalibInfos(shortFile, counts)); });
  EXPECT_EQ(o.err, "Input error\n");
}

TEST(ATBinaryFile, SavingRefusesOtherFormsAndKeepsTheTarget) {
  TempDir dir;
  const Calib c = fullBlock();
  const auto txt = writeFile(dir / "at.txt", "previous");
  // No switch is held here, so the plain form is refused before a writer is called.
  Printed o = capture([&] { EXPECT_FALSE(c.save(txt, Calib::kAllSections)); });
  EXPECT_EQ(o.err, "Bad file extension\n");
  EXPECT_EQ(readFile(txt), "previous");
  EXPECT_FALSE(std::filesystem::exists(dir / "at.txt.part"));
  o = capture([&] { EXPECT_FALSE(c.save(dir / "at.xml", Calib::kAllSections)); });
  EXPECT_EQ(o.err, "Bad file extension\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "at.xml"));

  const auto nowhere = dir / "no such folder" / "at.bin";
  o = capture([&] { EXPECT_FALSE(c.save(nowhere, Calib::kAllSections)); });
  EXPECT_EQ(o.err, "Cannot open file \"" + nowhere.string() + "\" for writing\n");

  // A successful save replaces the previous file.
  const auto bin = writeFile(dir / "at.bin", "previous");
  capture([&] { ASSERT_TRUE(c.save(bin, Calib::kCameras)); });
  Calib loaded;
  capture([&] { ASSERT_TRUE(loaded.load(bin, Calib::kAllSections, false)); });
  EXPECT_EQ(loaded.cameras, c.cameras);
}

// While one exists, files of this process may not grow beyond `bytes`: writes past that fail as
// on a full disk.
class FileSizeLimit {
 public:
  // A write beyond the limit raises SIGXFSZ, which by default ends the process; ignored, it lets
  // the write fail with an error instead. The signal is ignored first, in the initializer, so
  // there is no moment with the limit alone.
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    // Only the soft limit is lowered, since an ordinary process could not raise the hard one
    // again.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    // Undone in reverse order: the limit goes up while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*handler_)(int);
  rlimit old_{};
};

TEST(ATBinaryFile, AWriteThatFailsReportsAnOutputErrorAndKeepsTheTarget) {
  TempDir dir;
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  Calib large = fullBlock();
  // Each of these adds 118 bytes (43, three measures of 24 and a name of 3), 236000 in all, well
  // over the writer's buffer of 65536.
  for (int i = 0; i < 2000; ++i) large.tiePoints.push_back(point(i, {1, 2, 5}, "tie"));
  struct Case {
    const char* name;
    const Calib* calib;
  };
  // A small content fails only when the last buffered bytes reach the file, a large one midway.
  const Calib small = fullBlock();
  const Case cases[] = {
      {"small.bin", &small}, {"small.txt", &small}, {"large.bin", &large}, {"large.txt", &large}};
  for (const Case& k : cases) {
    const auto path = writeFile(dir / k.name, "previous");
    // Declared outside the block so that the limit is lifted before the checks, which read files
    // and may write a report.
    Printed o;
    {
      // Far below either content, far above what the captured output needs.
      FileSizeLimit limit(600);
      o = capture([&] { return k.calib->save(path, Calib::kAllSections); });
    }
    EXPECT_FALSE(o.ok) << k.name;
    EXPECT_EQ(o.out, "Saving AT to \"" + path.string() + "\": ") << k.name;
    EXPECT_EQ(o.err, "Output error\n") << k.name;
    EXPECT_EQ(readFile(path), "previous") << k.name;
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part")) << k.name;
  }
}

// Damaged files.

void expectInputError(const TempDir& dir, const std::string& bytes, const std::string& what) {
  const auto path = writeFile(dir / "at.txt", bytes);
  // Starts full, so the checks below prove the clearing. Validation is off in the load, so the
  // error comes from reading and not from isConsistent. The caller must hold the switch for plain
  // files.
  Calib c = fullBlock();
  const Printed o =
      capture([&] { EXPECT_FALSE(c.load(path, Calib::kAllSections, false)) << what; });
  EXPECT_EQ(o.err, "Input error\n") << what;
  EXPECT_TRUE(c.cameras.empty() && c.poses.empty() && c.photos.empty() && c.pairs.empty() &&
              c.controlPoints.empty() && c.tiePoints.empty())
      << what;
}

TEST(ATBinaryFile, EveryTruncationFails) {
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  const std::string s = content(fullBlock(), Calib::kAllSections);
  TempDir dir;
  // From 24 on the header lines are whole, so each cut falls in the body and must give an input
  // error.
  for (size_t length = 24; length < s.size(); ++length) {
    expectInputError(dir, s.substr(0, length), "truncated at " + std::to_string(length));
    if (::testing::Test::HasFailure()) break;
  }
  // Shorter than the header lines: not an AT file.
  for (size_t length : {0, 5, 13, 20}) {
    // 13 bytes end after the first header line and 20 within the second, before its number.
    const auto path = writeFile(dir / "at.txt", s.substr(0, length));
    Calib c;
    const Printed o = capture([&] { EXPECT_FALSE(c.load(path, Calib::kAllSections, false)); });
    EXPECT_NE(o.out.find("Bad version"), std::string::npos) << length;
  }
}

TEST(ATBinaryFile, TruncatedContainerFails) {
  TempDir dir;
  const auto path = dir / "at.bin";
  capture([&] { ASSERT_TRUE(fullBlock().save(path, Calib::kAllSections)); });
  const std::string bytes = readFile(path);
  // Cuts only the end, so the container still opens and the loss shows while the body is read.
  writeFile(path, bytes.substr(0, bytes.size() - 100));
  Calib c;
  const Printed o = capture([&] { EXPECT_FALSE(c.load(path, Calib::kAllSections, false)); });
  EXPECT_EQ(o.err, "Input error\n");
  EXPECT_TRUE(c.cameras.empty() && c.tiePoints.empty());
}

TEST(ATBinaryFile, ClaimsBeyondTheirSectionFailWithoutAllocating) {
  ScopedSwitch readable(KVT::plainATReadable), writable(KVT::plainATWritable);
  // Against the true section size, 2^40 is refused by the count check. With the size patched to
  // 2^62 it passes, as 2^62 / 212 is far above 2^40, and the read must end where the file does,
  // with memory grown only as far as bytes arrived.
  const uint64_t huge = uint64_t{1} << 40;
  const uint64_t hugeSize = uint64_t{1} << 62;

  // One camera with a mask text of 2 bytes and a name of 1: N at 128, the mask length at 332,
  // the name length at 342, the id table count at 351.
  Calib cams;
  cams.cameras.insert(camera(0, "ab", "c"));
  const std::string c = content(cams, Calib::kCameras);
  // The patches below rest on these offsets, so a changed layout stops the test here before a
  // patch hits the wrong bytes.
  ASSERT_EQ(u64At(c, 332), 2u);
  ASSERT_EQ(u64At(c, 342), 1u);
  ASSERT_EQ(u64At(c, 351), 1u);

  // One pose: its label length at 332. One pair. One tie point with one measure: m at 160.
  Calib poses;
  poses.poses.insert(pose(0, "label"));
  const std::string p = content(poses, Calib::kPoses);
  Calib pairs;
  pairs.pairs = {{1, 2}};
  const std::string pr = content(pairs, Calib::kPairs);
  Calib ties;
  ties.tiePoints.push_back(point(1, {4}, "t"));
  const std::string t = content(ties, Calib::kTiePoints);
  ASSERT_EQ(u64At(t, 160), 1u);

  // Section sizes start at 72 and take eight bytes each, so a patch at 72 changes the cameras'
  // size, at 80 the poses', at 96 the pairs' and at 112 the tie points'.
  struct Case {
    const char* what;
    std::string base;
    std::vector<std::pair<size_t, uint64_t>> patches;
  };
  // In the padded case the four extra bytes are really there, so only endSection can object. With
  // four bytes fewer, the budget is used up after the table count and its one entry no longer
  // fits.
  const Case cases[] = {
      {"camera count 2^40", c, {{128, huge}}},
      {"camera count 2^40 in a section claiming 2^62 bytes", c, {{128, huge}, {72, hugeSize}}},
      {"mask length past the section", c, {{332, 1000}}},
      {"mask length 2^40 in a huge section", c, {{332, huge}, {72, hugeSize}}},
      {"name length 2^64 - 1", c, {{342, ~uint64_t{0}}}},
      {"id table count past the section", c, {{351, 1000}}},
      {"id table count 2^40 in a huge section", c, {{351, huge}, {72, hugeSize}}},
      {"section larger than its records", c + "pad!", {{72, u64At(c, 72) + 4}}},
      {"section smaller than its records", c, {{72, u64At(c, 72) - 4}}},
      {"camera section size 2^62, nothing behind", c, {{72, hugeSize}}},
      {"label length past the section", p, {{332, 100}}},
      {"pair count 2^40", pr, {{128, huge}}},
      {"pair count 2^40 in a huge section", pr, {{128, huge}, {96, hugeSize}}},
      {"tie point count 2^40", t, {{128, huge}}},
      {"measure count 2^40", t, {{160, huge}}},
      {"measure count 2^40 in a huge section", t, {{160, huge}, {112, hugeSize}}},
      // A skipped section that claims more than the file holds.
      {"pose section size 2^62 before the pairs", p, {{80, hugeSize}, {96, 8}}},
  };
  TempDir dir;
  for (const Case& k : cases) {
    std::string bytes = k.base;
    for (const auto& [offset, value] : k.patches) putU64(bytes, offset, value);
    expectInputError(dir, bytes, k.what);
  }
  // A section skipped by the mask that claims more than the file holds.
  std::string skipped = p;
  // With only the pairs selected, the poses are passed over by skip, which fails at the end of the
  // file; no pose record is decoded.
  putU64(skipped, 80, hugeSize);
  const auto path = writeFile(dir / "skip.txt", skipped);
  Calib loaded;
  const Printed o = capture([&] { EXPECT_FALSE(loaded.load(path, Calib::kPairs, false)); });
  EXPECT_EQ(o.err, "Input error\n");
}

}  // namespace
