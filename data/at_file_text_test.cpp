/*
 * Checks the text AT reader at two levels: whole files written to a temporary directory and read
 * through Calib, and single record lines passed straight to the parse functions. The block text
 * below feeds the loading, mask and extension tests, so a change to one of its records shifts
 * expectations in several places. Console output is part of the contract: capture collects what a
 * call prints, and out and err are compared separately. Tests that load a .txt file first raise
 * KVT::plainATReadable through a ScopedSwitch, since that extension is otherwise refused.
 */
#include "data/at_file_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "data/at_file.h"
#include "data/calib.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scoped_switch.h"
#include "testing/temp_dir.h"

namespace {

using KVT::Calib;
using lvx::testing::capture;
using lvx::testing::Printed;
using lvx::testing::TempDir;
using lvx::testing::writeContainer;
using lvx::testing::writeFile;

// Turns the plain-text switch on for one test.
const char kBlock[] =
    "# Korvath AT file\n"
    "# written by hand\n"
    "3 intrinsics 3 poses 4 shots 2 couples 1 controlpoints 2 tiepoints 1 extras\n"
    "0 4000 3000 3500 1 0 1999.5 1499.5 -0.1 0.01 0 0 0 1 1 0 0 0 1 0 0 0 1 0 0 0 \"\" "
    "\"Photogroup 1\"\n"
    "# a comment is not a record\n"
    "1 6000 4000 5000 1.01 0.5 3000 2000 0 0 0 0.001 0 0 0 -1 0 1 0 0 0 0 1 0.1 0.2 0.3 42 "
    "\"/m/mask.png\" \"Second camera\"\n"
    "\n"
    "5 1 0 0 0 1 0 0 0 1 10 20 30 \"first\"\n"
    "6 1 0 0 0 1 0 0 0 1 10 20 30 11 21 31 \"only centre\"\n"
    "7 0 1 0 -1 0 0 0 0 1 1 2 3 4 5 6 0 -1 0 1 0 0 0 0 1 \"both\"\n"
    "10 0 5 \"img/a.jpg\" \"\" \"a.kpt\" \"label a\"\n"
    "11 1 6 \"b.jpg\" \"bm.png\" \"b.kpt\" 0.9 1.1 1.2 \"three factors\"\n"
    "12 1 7 \"c.jpg\" \"\" \"c.kpt\" 1 2 3 4 5 \"five numbers\"\n"
    "13 0 5 \"d.jpg\" \"\" \"d.kpt\" 1 1 1 0.5 2 3 4 \"all\"\n"
    "13 7\n"
    "12 10\n"
    "1.5 2.5 3.5 2 10 100.5 200.5 11 300 400 \"GCP 1\" 1 0 2\n"
    "0 0 1 2 10 1 2 12 3 4 \"\"\n"
    "5 6 7 1 13 5 6 \"t\" 255 256 -1\n"
    "anything at all\n";

// The block promises 3 intrinsics but yields 2 cameras: the "#" line is passed over without being
// counted, while the empty line is counted as the third record and fails to parse. If the empty
// line were not counted, the first pose would be consumed as a camera and the later sections would
// shift by one line.
TEST(ATTextFile, LoadsEverySectionOfAVersion2File) {
  TempDir dir;
  const auto path = dir / "block.bin";
  writeContainer(path, kBlock);
  Calib c;
  const Printed o = capture([&] { ASSERT_TRUE(c.load(path, Calib::kAllSections, false)); });
  // The summary gives the elements kept, not the counts promised by the file, and has no entry for
  // "1 extras": that word maps to no section, so its line is read and dropped.
  EXPECT_EQ(o.out, "Loading AT from \"" + path.string() +
                       "\": 2 cameras. 3 poses. 4 photos. 2 pairs. 1 control points. 2 tie "
                       "points.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(c.baseDirectory, dir.path());
  EXPECT_EQ(c.downsamplingRate, 1);

  // Fatal check on the size before the lookups, because the results of find are dereferenced
  // without a test of their own.
  ASSERT_EQ(c.cameras.size(), 2u);
  const KVT::Camera& c0 = *c.cameras.find(0);
  EXPECT_EQ(c0.width, 4000);
  EXPECT_EQ(c0.height, 3000);
  EXPECT_EQ(c0.focalLength, 3500);
  EXPECT_EQ(c0.principalPoint, (KVT::Vec2{1999.5, 1499.5}));
  // After the principal point come five distortion values, then the flag for directDistortion. For
  // camera 1 the five are 0 0 0 0.001 0, so the fourth lands in P1, and the 0 after them clears
  // the flag.
  EXPECT_EQ(c0.distortion, (KVT::Distortion{-0.1, 0.01, 0, 0, 0}));
  EXPECT_TRUE(c0.directDistortion);
  EXPECT_EQ(c0.mounting, KVT::RigidTransform::identity());
  EXPECT_EQ(c0.maskPath, "");
  EXPECT_EQ(c0.name, "Photogroup 1");
  const KVT::Camera& c1 = *c.cameras.find(1);
  EXPECT_EQ(c1.aspectRatio, 1.01);
  EXPECT_EQ(c1.skew, 0.5);
  EXPECT_EQ(c1.distortion.P1, 0.001);
  EXPECT_FALSE(c1.directDistortion);
  // The record lists the matrix row by row while storage is by column. This matrix differs from
  // its transpose, so swapped indices would fail here, which the identity of camera 0 could not
  // reveal.
  EXPECT_EQ(c1.mounting.rotation, KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1));
  EXPECT_EQ(c1.mounting.center, (KVT::Vec3{0.1, 0.2, 0.3}));
  // The 42 between the centre and the mask path is the optional number of a camera record; it is
  // parsed and discarded, and must not disturb the two quoted strings after it.
  EXPECT_EQ(c1.maskPath, "/m/mask.png");
  EXPECT_EQ(c1.name, "Second camera");

  // The three poses cover the three lengths of the tail: no initial transform, centre alone, and
  // centre plus rotation. The label is found in each because the reader checks for a quote before
  // trying another optional group.
  const KVT::Pose& p5 = *c.poses.find(5);
  EXPECT_EQ(p5.transform.rotation, KVT::Matrix_3::identity());
  EXPECT_EQ(p5.transform.center, (KVT::Vec3{10, 20, 30}));
  EXPECT_EQ(p5.initialTransform, KVT::RigidTransform());
  EXPECT_EQ(p5.label, "first");
  const KVT::Pose& p6 = *c.poses.find(6);
  EXPECT_EQ(p6.initialTransform.center, (KVT::Vec3{11, 21, 31}));
  // The centre was read and then a quote followed, so the rotation keeps its default, which is the
  // zero matrix and not the identity.
  EXPECT_TRUE(p6.initialTransform.rotation.isZero());
  EXPECT_EQ(p6.label, "only centre");
  const KVT::Pose& p7 = *c.poses.find(7);
  EXPECT_EQ(p7.transform.rotation, KVT::Matrix_3::fromRows(0, 1, 0, -1, 0, 0, 0, 0, 1));
  EXPECT_EQ(p7.initialTransform.center, (KVT::Vec3{4, 5, 6}));
  EXPECT_EQ(p7.initialTransform.rotation, KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1));
  EXPECT_EQ(p7.label, "both");

  // Expected values for one photo record; numbers absent from the line are expected at their
  // defaults, 1 for the factors and the extra factor, 0 for the three depths.
  struct PhotoCase {
    int32_t id;
    std::array<double, 3> factors;
    double extra, near, median, far;
    const char* label;
  };
  const PhotoCase photos[] = {
      {10, {1, 1, 1}, 1, 0, 0, 0, "label a"},
      {11, {0.9, 1.1, 1.2}, 1, 0, 0, 0, "three factors"},
      // One depth only: it stays, the tail breaks there and the label is lost.
      {12, {1, 2, 3}, 4, 5, 0, 0, ""},
      {13, {1, 1, 1}, 0.5, 2, 3, 4, "all"},
  };
  for (const PhotoCase& k : photos) {
    const KVT::Photo& p = *c.photos.find(k.id);
    EXPECT_EQ(p.factors, k.factors) << k.id;
    EXPECT_EQ(p.extraFactor, k.extra) << k.id;
    EXPECT_EQ(p.nearDepth, k.near) << k.id;
    EXPECT_EQ(p.medianDepth, k.median) << k.id;
    EXPECT_EQ(p.farDepth, k.far) << k.id;
    EXPECT_EQ(p.label, k.label) << k.id;
  }
  const KVT::Photo& p11 = *c.photos.find(11);
  EXPECT_EQ(p11.cameraId, 1);
  EXPECT_EQ(p11.poseId, 6);
  EXPECT_EQ(p11.imagePath, "b.jpg");
  EXPECT_EQ(p11.maskPath, "bm.png");
  EXPECT_EQ(p11.keypointsFileName, "b.kpt");

  // The file has "13 7" and "12 10". The parser puts the smaller id first, so the order within a
  // record does not matter.
  EXPECT_EQ(c.pairs, (std::set<std::pair<int32_t, int32_t>>{{7, 13}, {10, 12}}));

  ASSERT_EQ(c.controlPoints.size(), 1u);
  const KVT::CalibPoint& gcp = c.controlPoints[0];
  EXPECT_EQ(gcp.position, (KVT::Vec3{1.5, 2.5, 3.5}));
  // The first field of a measure is its keypoint index, which the text form does not carry, hence
  // -1 beside the photo ids 10 and 11.
  EXPECT_EQ(gcp.measures,
            (std::vector<KVT::ImageMeasure>{{-1, 10, 100.5, 200.5}, {-1, 11, 300, 400}}));
  EXPECT_EQ(gcp.name, "GCP 1");
  EXPECT_EQ(gcp.flags, (std::array<uint8_t, 3>{1, 0, 2}));
  ASSERT_EQ(c.tiePoints.size(), 2u);
  EXPECT_EQ(c.tiePoints[0].measures.size(), 2u);
  // Nothing follows the empty name of this point, so the flags stay at zero.
  EXPECT_EQ(c.tiePoints[0].flags, (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(c.tiePoints[1].name, "t");
  // Flags keep their low eight bits: 256 & 0xFF is 0 and -1 & 0xFF is 255.
  EXPECT_EQ(c.tiePoints[1].flags, (std::array<uint8_t, 3>{255, 0, 255}));
}

// Sections outside the mask must still be consumed line by line, or the photo and control point
// records would be read from the wrong place. What the Calib already held for those sections
// survives the load.
TEST(ATTextFile, MaskLoadsOnlyItsSectionsAndKeepsTheOthers) {
  TempDir dir;
  const auto path = dir / "block.BIN";  // the extension is compared in lower case
  writeContainer(path, kBlock);
  Calib c;
  KVT::Camera kept;
  kept.id = 40;
  c.cameras.insert(kept);
  c.poses.insert(KVT::Pose{KVT::RigidTransform(), 41, KVT::RigidTransform(), "kept"});
  c.tiePoints.resize(5);
  capture([&] { ASSERT_TRUE(c.load(path, Calib::kPhotos | Calib::kControlPoints, false)); });
  ASSERT_EQ(c.cameras.size(), 1u);
  EXPECT_EQ(c.cameras[0].id, 40);
  ASSERT_EQ(c.poses.size(), 1u);
  EXPECT_EQ(c.poses[0].label, "kept");
  EXPECT_EQ(c.photos.size(), 4u);
  EXPECT_TRUE(c.pairs.empty());
  EXPECT_EQ(c.controlPoints.size(), 1u);
  // The file lists two tie points, but their bit is not in the mask, so the five placed here
  // beforehand are neither replaced nor extended.
  EXPECT_EQ(c.tiePoints.size(), 5u);
}

// The same content is refused or accepted depending on the switch, so the refusal comes from the
// extension check and not from the text.
TEST(ATTextFile, PlainFormNeedsTheSwitch) {
  TempDir dir;
  const auto path = writeFile(dir / "at.txt", kBlock);
  Calib c;
  Printed o = capture([&] { EXPECT_FALSE(c.load(path, Calib::kAllSections, false)); });
  EXPECT_EQ(o.err, "Bad file extension\n");
  {
    lvx::testing::ScopedSwitch plain(KVT::plainATReadable);
    o = capture([&] { EXPECT_TRUE(c.load(path, Calib::kAllSections, false)); });
    EXPECT_EQ(c.photos.size(), 4u);
  }
  // Other extensions are never read.
  const auto other = writeFile(dir / "at.dat", kBlock);
  // Raised again so that at.dat is refused for its extension even while plain text is allowed.
  lvx::testing::ScopedSwitch plain(KVT::plainATReadable);
  o = capture([&] { EXPECT_FALSE(c.load(other, Calib::kAllSections, false)); });
  EXPECT_EQ(o.err, "Bad file extension\n");
  // This name has an accepted extension, so the load gets as far as opening the file and reports a
  // different error.
  o = capture([&] { EXPECT_FALSE(c.load(dir / "missing.bin", Calib::kAllSections, false)); });
  EXPECT_EQ(o.err, "Cannot open file \"" + (dir / "missing.bin").string() + "\" for reading\n");
}

// The "# Korvath AT file" line alone means version 2, whereas "#Calibration" needs a version line
// after it. First lines must match exactly, so a carriage return there is a bad header, though one
// after the version number is tolerated. "#Versions" gives -1 without a message, and version 5 is
// returned as read: refusing it is left to the load.
TEST(ATTextFile, Headers) {
  struct Case {
    const char* content;
    int version;
    const char* printed;
  };
  const Case cases[] = {
      {"# Korvath AT file\n", 2, ""},
      {"#Calibration\n#Version 4\n", 4, ""},
      {"#Calibration\n#Version 3\r\n", 3, ""},
      {"#Calibration\n#Version 5\n", 5, ""},
      {"#Calibration\n#Versions\n", -1, ""},
      {"#Calibration\r\n#Version 4\n", -1, "Bad header\n"},
      {"# Korvath AT file\r\n#Version 4\n", -1, "Bad header\n"},
      {"\n# Korvath AT file\n", -1, "Bad header\n"},
      {"#Calibration\n", -1, "Bad header\n"},
      {"", -1, "Bad header\n"},
      {"#Calibration\n#version 4\n", -1, "Bad header\n"},
  };
  for (const Case& k : cases) {
    std::istringstream in(k.content);
    // Starts at 0, a value no case expects, so a result of -1 has to come from the call.
    int version = 0;
    const Printed o = capture([&] { version = Calib::readTextHeader(in); });
    EXPECT_EQ(version, k.version) << k.content;
    EXPECT_EQ(o.out, k.printed) << k.content;
  }
  // A long binary first line is not read whole.
  std::istringstream in(std::string(1 << 20, 'x'));
  capture([&] { EXPECT_EQ(Calib::readTextHeader(in), -1); });
  EXPECT_LT(in.tellg(), 1024);
}

// A failed load leaves the requested section empty, including records read before the fault, and
// leaves the other sections alone. The messages go to different streams: header and version errors
// to out, right after the "Loading AT" prefix, and input errors to err.
TEST(ATTextFile, BadVersionsAndBrokenFiles) {
  TempDir dir;
  lvx::testing::ScopedSwitch plain(KVT::plainATReadable);
  struct Case {
    const char* content;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"#Calibration\n#Version 5\n", "Bad version\n", ""},
      {"\nwhatever\n", "Bad header\nBad version\n", ""},
      // The count line promises more records than the file holds.
      {"# Korvath AT file\n2 photos 1 pairs\n1 0 0 \"a\" \"\" \"\" \"l\"\n", "", "Input error\n"},
      // No count line at all.
      {"# Korvath AT file\n# only comments\n", "", "Input error\n"},
      // A count of 2^40 lines is read line by line until the file ends.
      {"# Korvath AT file\n1099511627776 photos\n1 0 0 \"a\" \"\" \"\" \"l\"\n", "",
       "Input error\n"},
  };
  for (const Case& k : cases) {
    const auto path = writeFile(dir / "at.txt", k.content);
    Calib c;
    c.photos.insert(KVT::Photo{});
    c.photos.insert([] {
      KVT::Photo p;
      p.id = 3;
      return p;
    }());
    // Pairs are not in the mask below, so this one has to outlive the failure.
    c.pairs.insert({1, 2});
    const Printed o = capture([&] { EXPECT_FALSE(c.load(path, Calib::kPhotos, false)); });
    EXPECT_EQ(o.out, "Loading AT from \"" + path.string() + "\": " + k.out) << k.content;
    EXPECT_EQ(o.err, k.err) << k.content;
    EXPECT_TRUE(c.photos.empty()) << k.content;
    EXPECT_EQ(c.pairs.size(), 1u) << k.content;
  }
}

// The tie point has measures in photos 0 and 99, and no photo 99 exists. The text parses without
// trouble, so the fault shows only when the third argument of load asks for validation.
TEST(ATTextFile, ValidationRefusesBrokenReferences) {
  TempDir dir;
  lvx::testing::ScopedSwitch plain(KVT::plainATReadable);
  const auto path = writeFile(dir / "at.txt",
                              "# Korvath AT file\n"
                              "1 cameras 1 poses 1 photos 1 tiepoints\n"
                              "0 10 10 5 1 0 5 5 0 0 0 0 0 1 1 0 0 0 1 0 0 0 1 0 0 0 \"\" \"\"\n"
                              "0 1 0 0 0 1 0 0 0 1 0 0 0 \"\"\n"
                              "0 0 0 \"a.jpg\" \"\" \"\" \"\"\n"
                              "1 2 3 2 0 5 5 99 6 6 \"\"\n");
  Calib c;
  Printed o = capture([&] { EXPECT_TRUE(c.load(path, Calib::kAllSections, false)); });
  EXPECT_EQ(c.tiePoints.size(), 1u);
  o = capture([&] { EXPECT_FALSE(c.load(path, Calib::kAllSections, true)); });
  EXPECT_EQ(o.err, "Invalid AT\n");
  // The refused load also removes what the first load had put into the same Calib.
  EXPECT_TRUE(c.cameras.empty() && c.poses.empty() && c.photos.empty() && c.tiePoints.empty());
}

// Of four records the first is kept; the duplicate of id 4, the negative id and the largest int32
// value each give a warning, and the load still returns true.
TEST(ATTextFile, InsertWarningsDoNotStopTheLoad) {
  TempDir dir;
  lvx::testing::ScopedSwitch plain(KVT::plainATReadable);
  const auto path = writeFile(dir / "at.txt",
                              "# Korvath AT file\n"
                              "4 photos\n"
                              "4 0 0 \"a.jpg\" \"\" \"\" \"\"\n"
                              "4 0 0 \"again.jpg\" \"\" \"\" \"\"\n"
                              "-2 0 0 \"neg.jpg\" \"\" \"\" \"\"\n"
                              "2147483647 0 0 \"huge.jpg\" \"\" \"\" \"\"\n");
  Calib c;
  const Printed o = capture([&] { EXPECT_TRUE(c.load(path, Calib::kPhotos, false)); });
  EXPECT_EQ(o.err,
            "Warning: An element was not inserted due to a duplicate ID\n"
            "Warning: An element was not inserted due to an invalid ID\n"
            "Warning: An element was not inserted due to an invalid ID\n");
  // The table is indexed by id, so id 4 needs 5 entries. Refusing 2147483647 before any resize
  // keeps one record from demanding an entry for each id up to it.
  EXPECT_EQ(c.photos.idTable().size(), 5u);
  ASSERT_EQ(c.photos.size(), 1u);
  // On a duplicate id the first record wins.
  EXPECT_EQ(c.photos[0].imagePath, "a.jpg");
}

// Calls the parsers directly, since a load drops such lines without a message and would not show
// which rule refused them.
TEST(ATTextFile, RecordLinesThatAreIgnored) {
  KVT::Camera camera;
  KVT::Pose pose;
  KVT::Photo photo;
  std::pair<int32_t, int32_t> pair;
  KVT::CalibPoint point;
  // Heads that do not parse, or camera/pose/photo lines with nothing after the head.
  EXPECT_FALSE(KVT::parseCameraLine("", camera));
  // The centre has two of its three numbers, so the head is incomplete. The next case has the full
  // head but ends there, and is refused by the end-of-line check instead.
  EXPECT_FALSE(KVT::parseCameraLine("0 10 10 5 1 0 5 5 0 0 0 0 0 1 1 0 0 0 1 0 0 0 1 0 0", camera));
  EXPECT_FALSE(
      KVT::parseCameraLine("0 10 10 5 1 0 5 5 0 0 0 0 0 1 1 0 0 0 1 0 0 0 1 0 0 0", camera));
  EXPECT_FALSE(KVT::parsePoseLine("3 1 0 0 0 1 0 0 0 1 0 0 0", pose));
  EXPECT_FALSE(KVT::parsePoseLine("x 1 0 0 0 1 0 0 0 1 0 0 0 \"\"", pose));
  // Three strings complete the head, but a photo record needs something after them, at least an
  // empty label.
  EXPECT_FALSE(KVT::parsePhotoLine("1 0 0 \"a\" \"b\" \"c\"", photo));
  EXPECT_FALSE(KVT::parsePhotoLine("1 0 0 \"a\" \"b\"", photo));
  // The pose id is missing, so the reader meets a quote where it expects an integer.
  EXPECT_FALSE(KVT::parsePhotoLine("1 0 \"a\" \"b\" \"c\" \"l\"", photo));
  EXPECT_FALSE(KVT::parsePairLine("7", pair));
  // 99999999999 does not fit in int32_t, so the extraction fails; the value is not clamped or
  // wrapped into an id.
  EXPECT_FALSE(KVT::parsePairLine("7 99999999999", pair));
  EXPECT_FALSE(KVT::parsePointLine("1 2 3", point));
  EXPECT_FALSE(KVT::parsePointLine("1 2 3 x", point));
}

// Once the head is read the record counts as valid. A fault in the tail ends the parsing with
// true, and the fields not yet reached keep their defaults.
TEST(ATTextFile, BrokenTailsKeepWhatWasReadBefore) {
  KVT::Pose pose;
  // Two spaces before the label: the tail is read as numbers and breaks; the label stays empty.
  ASSERT_TRUE(KVT::parsePoseLine("3 1 0 0 0 1 0 0 0 1 7 8 9  \"lost\"", pose));
  EXPECT_EQ(pose.id, 3);
  EXPECT_EQ(pose.transform.center, (KVT::Vec3{7, 8, 9}));
  EXPECT_EQ(pose.label, "");
  EXPECT_EQ(pose.initialTransform, KVT::RigidTransform());

  KVT::Photo photo;
  // A missing closing quote on the label.
  ASSERT_TRUE(KVT::parsePhotoLine("1 2 3 \"a\" \"b\" \"c\" 0.5 0.6 0.7 \"label", photo));
  EXPECT_EQ(photo.factors, (std::array<double, 3>{0.5, 0.6, 0.7}));
  EXPECT_EQ(photo.label, "");
  // A factor that does not read keeps its default of 1, not 0.
  KVT::Photo partial;
  // The fault at x also ends the reading of the tail, so the third factor is not tried and stays
  // at 1.
  ASSERT_TRUE(KVT::parsePhotoLine("1 2 3 \"a\" \"b\" \"c\" 0.5 x \"l\"", partial));
  EXPECT_EQ(partial.factors, (std::array<double, 3>{0.5, 1, 1}));

  KVT::Camera camera;
  // The mask path has no closing quote, so it is not stored, and the parser returns before it
  // looks for a name.
  ASSERT_TRUE(KVT::parseCameraLine(
      "2 10 10 5 1 0 5 5 0 0 0 0 0 1 1 0 0 0 1 0 0 0 1 0 0 0 \"mask only", camera));
  EXPECT_EQ(camera.id, 2);
  EXPECT_EQ(camera.maskPath, "");
  EXPECT_EQ(camera.name, "");
}

// Position and count make up the required head of a point line; measures, name and flags may each
// be missing or cut short and the line is still accepted.
TEST(ATTextFile, PointLines) {
  struct Case {
    const char* line;
    size_t measures;
    const char* name;
    std::array<uint8_t, 3> flags;
  };
  // Flags are stored together or not at all: "1 2" leaves three zeros, while a fourth number is
  // ignored. Values wrap to eight bits, 257 to 1 and -2 to 254. When the count exceeds the
  // measures present, the reader takes the name for a photo id and stops, which is why "n" is
  // lost. The last count is the largest uint64_t, so it still parses.
  const Case cases[] = {
      {"1 2 3 0 \"none\"", 0, "none", {0, 0, 0}},
      {"1 2 3 0", 0, "", {0, 0, 0}},
      {"1 2 3 2 5 1 1 6 2 2 \"n\"", 2, "n", {0, 0, 0}},
      {"1 2 3 2 5 1 1 6 2 2 \"n\" 1 2", 2, "n", {0, 0, 0}},
      {"1 2 3 1 5 1 1 \"n\" 1 2 3 4", 1, "n", {1, 2, 3}},
      {"1 2 3 1 5 1 1 \"n\" 257 -2 0", 1, "n", {1, 254, 0}},
      // A count far beyond what the line holds stops at the first missing measure.
      {"1 2 3 4000000000 5 1 1 \"n\"", 1, "", {0, 0, 0}},
      {"1 2 3 18446744073709551615 5 1 1 6 2 2", 2, "", {0, 0, 0}},
  };
  for (const Case& k : cases) {
    KVT::CalibPoint p;
    ASSERT_TRUE(KVT::parsePointLine(k.line, p)) << k.line;
    EXPECT_EQ(p.position, (KVT::Vec3{1, 2, 3})) << k.line;
    EXPECT_EQ(p.measures.size(), k.measures) << k.line;
    for (const auto& m : p.measures) EXPECT_EQ(m.keypointIndex, -1) << k.line;
    EXPECT_EQ(p.name, k.name) << k.line;
    EXPECT_EQ(p.flags, k.flags) << k.line;
  }
}

// Reads the count line without loading any records. The result follows the order of the section
// bits: cameras, poses, photos, pairs, control points, tie points.
TEST(ATTextFile, CalibInfos) {
  TempDir dir;
  lvx::testing::ScopedSwitch plain(KVT::plainATReadable);
  const auto path = writeFile(dir / "at.txt",
                              "# Korvath AT file\n#c\n3 intrinsics 2 shots 1 couples 9 other 4 "
                              "cameras 5 tiepoints 6 controlpoints\n");
  Calib c;
  // Filled with 9 so that the 0 expected for poses, a section the line does not name, proves that
  // old values are cleared.
  std::array<uint64_t, 6> counts{9, 9, 9, 9, 9, 9};
  Printed o = capture([&] { EXPECT_TRUE(c.loadCalibInfos(path, counts)); });
  // "4 cameras" replaces the earlier "3 intrinsics" because both words name the same section; the
  // counts are not added. "9 other" matches no section and leaves no trace.
  EXPECT_EQ(counts, (std::array<uint64_t, 6>{4, 0, 2, 1, 6, 5}));
  EXPECT_EQ(o.out, "Loading calib infos from \"" + path.string() + "\": ");
  EXPECT_TRUE(c.cameras.empty());

  // A header with no count line after it is an input error, not a set of zero counts.
  const auto empty = writeFile(dir / "empty.txt", "# Korvath AT file\n");
  o = capture([&] { EXPECT_FALSE(c.loadCalibInfos(empty, counts)); });
  EXPECT_EQ(o.err, "Input error\n");
  // The header parses and yields 7, so the refusal concerns the version itself and is printed to
  // out after the prefix.
  const auto v7 = writeFile(dir / "v7.txt", "#Calibration\n#Version 7\n");
  o = capture([&] { EXPECT_FALSE(c.loadCalibInfos(v7, counts)); });
  EXPECT_EQ(o.out, "Loading calib infos from \"" + v7.string() + "\": Bad version\n");
}

}  // namespace
