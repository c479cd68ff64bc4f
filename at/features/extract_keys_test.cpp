/*
 * Runs the keypoint extraction over small made-up photos in temporary folders and checks the files
 * it leaves, its messages and its result. Most tests build an AT with madeUpPhotos, register it so
 * that a command line can name it, run the tool through extractKeys and read the files back with
 * readKeypointFile. Several change the AT between runs and rely on the handle showing the tool the
 * changed object. Tests that need a second process save the AT and start the probe program
 * instead. The image cache is shared by the whole process, so a test that sets its clock or its
 * folder resets it at the end.
 */
#include "at/features/extract_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <regex>

#include "at/base/tool_testing.h"
#include "at/features/extract_keys_internal.h"
#include "at/features/keypoint_file.h"
#include "at/features/sift_detector.h"
#include "core/child_process.h"
#include "core/path_utils.h"
#include "core/tool_launcher.h"
#include "data/calib.h"
#include "data/grey_image.h"
#include "data/image_cache.h"
#include "data/image_file.h"
#include "data/object_handles.h"
#include "geodesy/ellipsoid.h"
#include "testing/capture.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::operator*;
using KVT::Calib;
using KVT::Vec3;
using lvx::testing::readFile;
using lvx::testing::runTool;
using lvx::testing::TempDir;
using lvx::testing::ToolRun;

// The tool runs inside this process, so what it leaves behind, such as the failure reason and the
// folder of the image cache, can be read after the call.
ToolRun extractKeys(const std::string& arguments) {
  return runTool("ExtractKeys " + arguments, KVT::ExtractKeys);
}

// ---------------------------------------------------------------------------------------------
// The tilt of aerial photos.

// A photo at latitude 48.8, longitude 2.3, 500 m up, whose viewing axis has the given east, north
// and up components (its image x axis horizontal).
Calib geocentricPhoto(const Vec3& axisENU) {
  // The pose is built in the local frame first, where the wanted axis is easy to state, and then
  // carried over to geocentric coordinates.
  const KVT::Ellipsoid wgs84;
  const double lat = 48.8 * M_PI / 180, lon = 2.3 * M_PI / 180;
  const KVT::RigidTransform enuToEcef = wgs84.enuToECEF(lat, lon);
  // Scaled to length 1, so callers may give rough components: {0.5, 0.5, -0.7} has length 0.995.
  const Vec3 z = (1 / KVT::norm(axisENU)) * axisENU;
  // The product with the up vector is horizontal by construction. For an axis straight down it is
  // zero and cannot be scaled, so the next line takes east instead.
  Vec3 x = KVT::cross(z, Vec3{0, 0, 1});
  if (KVT::norm(x) < 1e-12) x = {1, 0, 0};
  x = (1 / KVT::norm(x)) * x;
  // z cross x completes a right-handed frame. At nadir, z = (0, 0, -1) and x = (1, 0, 0) give y =
  // (0, -1, 0), so image rows run south.
  const Vec3 y = KVT::cross(z, x);
  // The columns are the camera's axes in local coordinates, which maps camera to local; the
  // transpose of this orthonormal matrix is its inverse, local to camera.
  const KVT::Matrix_3 cameraFromENU = KVT::Matrix_3::fromColumns(x, y, z).transposed();
  Calib at;
  KVT::Camera camera;
  camera.id = 0;
  at.cameras.insert(camera);
  KVT::Pose pose;
  pose.id = 0;
  // ECEF -> ENU is the inverse of enuToEcef; then ENU -> camera.
  pose.transform.rotation = cameraFromENU * enuToEcef.inverse().rotation;
  pose.transform.center = enuToEcef({0, 0, 500});
  at.poses.insert(pose);
  KVT::Photo photo;
  photo.id = 0;
  photo.cameraId = 0;
  photo.poseId = 0;
  at.photos.insert(photo);
  return at;
}

// Each case gives a viewing axis and the factor expected for it; the checks after the table take
// an axis whose factor would be 0.866 and spoil one input at a time, so a result of 1 can only
// come from that input.
TEST(AutomaticTilt, FromTheViewingAxisInTheLocalFrame) {
  const double d = M_PI / 180;
  struct Case {
    const char* what;
    Vec3 axis;
    float tilt;
  };
  // Towards east the factor is the cosine, cos 30 = 0.866; towards north its inverse, 1.1547. At
  // 70 degrees the cosine is 0.342 and its inverse 2.92, so the limits 0.5 and 2 apply. The last
  // case is tilted by about 45 degrees, halfway between the axes, and gets 1.
  const Case cases[] = {
      {"nadir", {0, 0, -1}, 1},
      {"30 degrees towards east", {std::sin(30 * d), 0, -std::cos(30 * d)}, 0.866025f},
      {"30 degrees towards west", {-std::sin(30 * d), 0, -std::cos(30 * d)}, 0.866025f},
      {"30 degrees towards north", {0, std::sin(30 * d), -std::cos(30 * d)}, 1.154701f},
      {"70 degrees towards east", {std::sin(70 * d), 0, -std::cos(70 * d)}, 0.5f},
      {"70 degrees towards north", {0, std::sin(70 * d), -std::cos(70 * d)}, 2.0f},
      {"8 degrees towards east", {std::sin(8 * d), 0, -std::cos(8 * d)}, 1},
      {"8 degrees towards north", {0, std::sin(8 * d), -std::cos(8 * d)}, 1},
      {"oblique in both", {std::sin(30 * d), std::sin(30 * d), -0.7}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Calib at = geocentricPhoto(c.axis);
    EXPECT_NEAR(KVT::automaticTilt(at, at.photos[0]), c.tilt, 1e-5);
  }
  // Not geocentric, unknown orientation, centre at the origin, missing pose or camera: 1.
  Calib local = geocentricPhoto({std::sin(30 * d), 0, -std::cos(30 * d)});
  // A centre about 37 m from the origin of the geocentric frame cannot be on the ground or in the
  // air above it.
  local.poses[0].transform.center = {10, 20, 30};
  EXPECT_EQ(KVT::automaticTilt(local, local.photos[0]), 1);
  Calib unknown = geocentricPhoto({std::sin(30 * d), 0, -std::cos(30 * d)});
  unknown.poses[0].transform.rotation = KVT::Matrix_3();
  EXPECT_EQ(KVT::automaticTilt(unknown, unknown.photos[0]), 1);
  Calib origin = geocentricPhoto({std::sin(30 * d), 0, -std::cos(30 * d)});
  origin.poses[0].transform.center = {0, 0, 0};
  EXPECT_EQ(KVT::automaticTilt(origin, origin.photos[0]), 1);
  Calib lost = geocentricPhoto({std::sin(30 * d), 0, -std::cos(30 * d)});
  // The AT holds one pose and one camera, both with id 0, so id 5 finds nothing.
  lost.photos[0].poseId = 5;
  EXPECT_EQ(KVT::automaticTilt(lost, lost.photos[0]), 1);
  // The pose is restored first, so that the last check depends on the missing camera alone.
  lost.photos[0].poseId = 0;
  lost.photos[0].cameraId = 5;
  EXPECT_EQ(KVT::automaticTilt(lost, lost.photos[0]), 1);
}

// ---------------------------------------------------------------------------------------------
// Small made-up photos: blurred random blobs, which give keypoints quickly.

KVT::RgbImage blobs(int width, int height, unsigned seed) {
  // A fixed seed gives the same blobs on every run, which keeps keypoint counts comparable between
  // runs.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0, 1);
  // Each spot holds its centre x and y, its sigma between 3 and 15 pixels, and its weight between
  // 0 and 1.
  std::vector<std::array<double, 4>> spots(120);
  for (auto& s : spots) s = {u(random) * width, u(random) * height, 3 + 12 * u(random), u(random)};
  KVT::RgbImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The base level keeps the background off black: 0.2 alone becomes 35 after the scaling
      // below.
      double v = 0.2;
      for (const auto& s : spots) {
        const double dx = x - s[0], dy = y - s[1];
        v += s[3] * std::exp(-(dx * dx + dy * dy) / (2 * s[2] * s[2]));
      }
      // Overlapping spots can add up past the range, so the value is limited before the
      // conversion: it saturates from v = 1.43 on, as 255 * 0.7 * 1.43 is 255.
      const auto c = static_cast<uint8_t>(std::min(255.0, 255 * v * 0.7));
      // Green runs against red and blue grows with the column (127 at x = 200 of 400), so a colour
      // taken from the wrong place is likely to differ.
      image(x, y) = {c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(x * 255 / width)};
    }
  return image;
}

// An AT of `count` made-up photos "photo<i>.jpg" in `dir`, keypoint files under "keys".
Calib madeUpPhotos(const TempDir& dir, int count, int width = 400, int height = 300) {
  Calib at;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = width;
  camera.height = height;
  camera.focalLength = width;
  at.cameras.insert(camera);
  for (int i = 0; i < count; ++i) {
    KVT::Pose pose;
    // Ids start at 10 while positions in the collections start at 0, so code that confuses the two
    // fails: photos[1] has id 11.
    pose.id = 10 + i;
    pose.transform = KVT::RigidTransform::identity();
    pose.transform.center = {double(i), 0, 0};
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = 10 + i;
    photo.cameraId = 0;
    photo.poseId = 10 + i;
    photo.imagePath = "photo" + std::to_string(i) + ".jpg";
    // The key differs for each photo, so no two share a file. The "keys" folder is not created
    // here; the stage has to do that.
    photo.keypointsFileName =
        "keys/" + KVT::hashedSubPath("ab" + std::to_string(1000 + i), "bin").string();
    at.photos.insert(photo);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    // The seed changes with i, so the photos differ.
    EXPECT_TRUE(KVT::saveImage(blobs(width, height, 7 + i), dir / photo.imagePath, 95));
  }
  // The image and keypoint paths above are relative; this makes them resolve inside the temporary
  // folder.
  at.baseDirectory = dir.path();
  return at;
}

// The contents of one keypoint file; colours[k] belongs to keypoints[k].
struct KeypointFile {
  std::vector<KVT::Keypoint> keypoints;
  std::vector<KVT::KeypointColour> colours;
  int32_t width = 0, height = 0;
};

// Returns nothing when the records cannot be loaded, which keeps a damaged file apart from a valid
// one without keypoints.
std::optional<KeypointFile> readKeypointFile(const fs::path& path) {
  KeypointFile f;
  if (!KVT::loadKeypointRecords(f.keypoints, f.colours, f.width, f.height, path))
    return std::nullopt;
  return f;
}

// A pattern, not plain text: the amounts of memory vary from run to run, and the full stops are
// escaped to match literally.
const std::string kMemoryLine =
    "Starting extraction\\. Total system memory: \\d+MB\\. Available system memory: \\d+MB\\.\n";
// Group 1 is the photo's id and group 2 its keypoint count. The tests fetch both by number, so a
// new group must come after them. The time may be printed with an exponent, as in 9.5e-05.
const std::string kPhotoLine =
    "Id=(\\d+) NbKP=(\\d+) Type=\\[(\\d+) (\\d+) \\]( Tilt=[0-9.]+)? Time=[0-9.e-]+\n";

// Four runs on the same folder: the first computes all files, the second keeps them, the third
// computes only the damaged one, and the last is forced. The counts of the first run are the
// reference for the next two.
TEST(ExtractKeys, KeepsComputesAgainAndForces) {
  TempDir dir;
  Calib at = madeUpPhotos(dir, 3);
  KVT::ObjectRegistration handle(at);
  const ToolRun first = extractKeys("--input " + handle.text());
  ASSERT_EQ(first.result, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // regex_match has to cover the whole output, so an extra or missing line fails, as does a run of
  // a minute or more.
  EXPECT_TRUE(std::regex_match(first.body(), std::regex(kMemoryLine + "(" + kPhotoLine + "){3}" +
                                                        "3 photos processed in 00:00:\\d\\ds\n")))
      << first.body();
  // Each reported count is the file's.
  std::map<int32_t, size_t> counts;
  // Maps each photo's id to its reported count. Three entries also show that no id was reported
  // twice in place of another.
  const std::regex line(kPhotoLine);
  const std::string firstBody = first.body();
  for (auto it = std::sregex_iterator(firstBody.begin(), firstBody.end(), line);
       it != std::sregex_iterator(); ++it)
    counts[std::stoi((*it)[1])] = std::stoul((*it)[2]);
  ASSERT_EQ(counts.size(), 3u);
  for (const KVT::Photo& photo : at.photos) {
    const auto file = readKeypointFile(at.keypointsFilePath(photo));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->width, 400);
    EXPECT_EQ(file->height, 300);
    EXPECT_EQ(file->keypoints.size(), counts[photo.id]);
    EXPECT_GT(file->keypoints.size(), 20u);
    // Neither the lock nor the partly written file may outlive a successful run.
    EXPECT_FALSE(fs::exists(at.keypointsFilePath(photo).string() + ".lock"));
    EXPECT_FALSE(fs::exists(at.keypointsFilePath(photo).string() + ".part"));
  }
  // A second run keeps them, with their counts.
  const ToolRun second = extractKeys(handle.text());
  EXPECT_EQ(second.result, 0);
  for (const KVT::Photo& photo : at.photos)
    EXPECT_NE(second.body().find("Id=" + std::to_string(photo.id) +
                                 " Keeping previously extracted keypoints. NbKP=" +
                                 std::to_string(counts[photo.id]) + "\n"),
              std::string::npos)
        << second.body();
  // Only the line of a computed photo carries a time, so its absence shows that no detection took
  // place.
  EXPECT_EQ(second.body().find("Time="), std::string::npos);
  // A file whose header cannot be read is computed again; "--force" computes all.
  lvx::testing::writeFile(at.keypointsFilePath(at.photos[1]), "garbage");
  const ToolRun third = extractKeys(handle.text());
  // The count equals that of the first run, so detection has to give the same result for the same
  // photo.
  EXPECT_NE(third.body().find("Id=11 NbKP=" + std::to_string(counts[11]) + " Type=["),
            std::string::npos)
      << third.body();
  EXPECT_TRUE(readKeypointFile(at.keypointsFilePath(at.photos[1])).has_value());
  const ToolRun forced = extractKeys(handle.text() + " --force");
  EXPECT_EQ(forced.body().find("Keeping"), std::string::npos);
  const std::string forcedBody = forced.body();
  // The bracket appears once in each computed photo's line, after "Type=", and nowhere else in the
  // expected output, so three brackets mean three computed photos.
  EXPECT_EQ(std::count(forcedBody.begin(), forcedBody.end(), '['), 3);
}

// The stage runs on the thread count it is given, and leaves the process's as it found it. The
// photo cache's clock, which times each decode on the stage's thread, tells the count in force.
TEST(ExtractKeys, EachRunHasItsOwnThreadCount) {
  TempDir dir;
  const Calib at = madeUpPhotos(dir, 1);
  std::vector<int> seen;
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  // The clock records the thread count at each call and returns a constant, so it is used as a
  // probe and not to measure time.
  cache.setClock([&] {
    seen.push_back(omp_get_max_threads());
    return 0.0;
  });
  const int before = omp_get_max_threads();
  // With two different counts, at least one differs from the count of the process, so a stage that
  // ignores its option cannot pass.
  for (const int threads : {2, 3}) {
    ExtractKeysStage::Options options;
    // Without force the second round would find the first round's file and might not decode the
    // photo at all.
    options.force = true;
    options.threads = threads;
    seen.clear();
    lvx::testing::Quiet quiet;
    EXPECT_EQ(ExtractKeysStage::run(at, options), 0);
    quiet.finish();
    // Without this check the loop below would pass on an empty list, having compared nothing.
    EXPECT_FALSE(seen.empty());
    for (const int count : seen) EXPECT_EQ(count, threads);
    EXPECT_EQ(omp_get_max_threads(), before);
  }
  // The clock refers to a local variable and the cache outlives this test, so later decodes would
  // otherwise call it with a dangling reference.
  cache.setClock(nullptr);
}

// Neither 403 nor 302 is a multiple of 4, so keypoints near the right and bottom edges test how
// the reduced photo is looked up there.
TEST(ExtractKeys, ColoursComeFromTheReducedPhoto) {
  TempDir dir;
  Calib at = madeUpPhotos(dir, 1, 403, 302);
  KVT::ObjectRegistration handle(at);
  ASSERT_EQ(extractKeys(handle.text()).result, 0);
  KVT::RgbImage photo;
  ASSERT_TRUE(KVT::loadImage(photo, at.absoluteImagePath(at.photos[0])));
  // The expected colours come from the saved JPEG, decoded again, and not from the image in
  // memory, whose values the compression changes.
  const KVT::RgbImage reduced = KVT::reduceImage(photo, 4);
  const auto file = readKeypointFile(at.keypointsFilePath(at.photos[0]));
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->colours.size(), file->keypoints.size());
  for (size_t k = 0; k < file->keypoints.size(); ++k) {
    const KVT::Keypoint& key = file->keypoints[k];
    // Checked before the division, because truncation would hide a slightly negative position:
    // int(-0.1) is 0.
    ASSERT_TRUE(key.x >= 0 && key.y >= 0 && key.x < 403 && key.y < 302) << key.x << "," << key.y;
    // A keypoint at x = 402.5 gives 100.6, truncated to 100. That would be one past the end of a
    // reduced photo 100 pixels wide, hence the limit.
    const int x = std::min(int(0.25f * key.x), reduced.width() - 1);
    const int y = std::min(int(0.25f * key.y), reduced.height() - 1);
    const KVT::Rgb8 expected = reduced(x, y);
    EXPECT_EQ(file->colours[k].r, expected.r);
    EXPECT_EQ(file->colours[k].g, expected.g);
    EXPECT_EQ(file->colours[k].b, expected.b);
  }
}

// Runs the same photo with a half-black camera mask, without a mask at high density, and with an
// all-black photo mask. The later runs are forced, since the earlier file would otherwise be kept.
TEST(ExtractKeys, MasksAndDensity) {
  TempDir dir;
  Calib at = madeUpPhotos(dir, 1);
  // A camera mask black on its left half.
  KVT::RgbImage mask(400, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const uint8_t v = x < 200 ? 0 : 255;
      mask(x, y) = {v, v, v};
    }
  // PNG keeps the edge of the mask exactly at column 200; a lossy format would blur it and make
  // the check on the positions uncertain.
  ASSERT_TRUE(KVT::saveImage(mask, dir / "mask.png", 100));
  at.cameras[0].maskPath = "mask.png";
  KVT::ObjectRegistration handle(at);
  ASSERT_EQ(extractKeys(handle.text()).result, 0);
  const auto masked = readKeypointFile(at.keypointsFilePath(at.photos[0]));
  ASSERT_TRUE(masked.has_value());
  ASSERT_FALSE(masked->keypoints.empty());
  // Black excludes: keypoints may lie only in the white half, from column 200 on.
  for (const KVT::Keypoint& k : masked->keypoints) EXPECT_GE(k.x, 200);
  // "high" divides the edge threshold by 10 and the peak threshold by 4: the detector's count.
  at.cameras[0].maskPath.clear();
  ASSERT_EQ(extractKeys(handle.text() + " --force --keypoints_density high").result, 0);
  const auto high = readKeypointFile(at.keypointsFilePath(at.photos[0]));
  ASSERT_TRUE(high.has_value());
  KVT::RgbImage photo;
  ASSERT_TRUE(KVT::loadImage(photo, at.absoluteImagePath(at.photos[0])));
  std::vector<KVT::Keypoint> direct;
  // The arguments are first octave, octaves, scales per octave, edge threshold, peak threshold and
  // megapixels. With the default options, 10 / 10 gives the edge threshold 1 and 0.04 / 4 the peak
  // threshold 0.01.
  KVT::LSF_SIFT_Detector(0, 6, 3, 1.0f, 0.01f, 25).detect(KVT::greyImage(photo), direct, 1, 1);
  EXPECT_EQ(high->keypoints.size(), direct.size());
  std::vector<KVT::Keypoint> normal;
  KVT::LSF_SIFT_Detector(0, 6, 3, 10.0f, 0.04f, 25).detect(KVT::greyImage(photo), normal, 1, 1);
  // The two settings must give different counts on this photo, or the comparison above would also
  // hold for a run that ignored the density.
  EXPECT_NE(normal.size(), direct.size());
  // A mask that is all black still writes the file, with no keypoint.
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) mask(x, y) = {0, 0, 0};
  ASSERT_TRUE(KVT::saveImage(mask, dir / "black.png", 100));
  // This time the mask is set on the photo, the camera's having been cleared, so both places a
  // mask can come from are covered.
  at.photos[0].maskPath = "black.png";
  ASSERT_EQ(extractKeys(handle.text() + " --force").result, 0);
  const auto none = readKeypointFile(at.keypointsFilePath(at.photos[0]));
  ASSERT_TRUE(none.has_value());
  // A file without keypoints is a valid result and still records the size of the photo.
  EXPECT_TRUE(none->keypoints.empty());
  EXPECT_EQ(none->width, 400);
}

TEST(ExtractKeys, PreviewsGoToTheGivenFolder) {
  TempDir dir;
  Calib at = madeUpPhotos(dir, 1);
  KVT::ObjectRegistration handle(at);
  const fs::path previews = dir / "previews";
  ASSERT_EQ(extractKeys(handle.text() + " --previews \"" + previews.string() + "\"").result, 0);
  // The run gave the folder to the cache of this process, so the cache itself can tell where the
  // preview must be.
  const fs::path screen = KVT::ImageCache::instance().versionFile(
      at.absoluteImagePath(at.photos[0]), KVT::ImageCache::ScreenSize);
  // The preview lies one folder level below the given folder, hence two steps up.
  EXPECT_EQ(screen.parent_path().parent_path(), previews);
  EXPECT_TRUE(fs::exists(screen)) << screen;
  // The cache would otherwise keep pointing at this test's temporary folder in the tests that
  // follow.
  KVT::ImageCache::instance().setDirectory({});
}

// The matching that follows needs every photo's keypoints: the run fails, naming the photo, once
// the photos it can read are done.
TEST(ExtractKeys, PhotosAndMasksThatCannotBeReadFailTheRunAfterTheOthers) {
  // Four of the five photos fail, each in its own way: no file, a JPEG cut after 200 bytes, text
  // under a photo's name, and a mask that does not exist. The fifth is intact.
  TempDir dir;
  Calib at = madeUpPhotos(dir, 5);
  fs::remove(dir / at.photos[0].imagePath);
  const std::string jpeg = readFile(dir / at.photos[1].imagePath);
  lvx::testing::writeFile(dir / at.photos[1].imagePath, jpeg.substr(0, 200));
  lvx::testing::writeFile(dir / at.photos[2].imagePath, "this is text, not a photo");
  at.photos[3].maskPath = "missing-mask.png";
  KVT::ObjectRegistration handle(at);
  for (int run = 0; run < 2; ++run) {  // the next run tries again
    const ToolRun r = extractKeys(handle.text());
    EXPECT_EQ(r.result, 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_NE(r.err.find("Cannot load \"" + at.absoluteImagePath(at.photos[i]).string() + "\""),
                std::string::npos)
          << r.err;
    EXPECT_NE(r.err.find("Cannot load \"" + (dir / "missing-mask.png").string() + "\""),
              std::string::npos);
    EXPECT_NE(r.err.find("Error: no keypoints for 4 of 5 photos"), std::string::npos) << r.err;
    // The reason names the first failed photo in the AT's order and counts the rest: 4 failures
    // make "and 3 other photos".
    EXPECT_EQ(
        KVT::toolFailureReason(),
        "Cannot load \"" + at.absoluteImagePath(at.photos[0]).string() + "\" and 3 other photos");
    EXPECT_NE(r.body().find("5 photos processed in"), std::string::npos);
    for (int i = 0; i < 4; ++i) {
      // A failed photo leaves neither a file nor a lock; either could stop the next run from
      // trying it again.
      EXPECT_FALSE(fs::exists(at.keypointsFilePath(at.photos[i]))) << i;
      EXPECT_FALSE(fs::exists(at.keypointsFilePath(at.photos[i]).string() + ".lock")) << i;
    }
    EXPECT_TRUE(fs::exists(at.keypointsFilePath(at.photos[4]))) << "the readable photo is done";
  }
  // Three of the four causes are removed. The bytes of photo 1 serve for photo 2 as well, since
  // only their being readable matters.
  lvx::testing::writeFile(dir / at.photos[1].imagePath, jpeg);
  lvx::testing::writeFile(dir / at.photos[2].imagePath, jpeg);
  at.photos[3].maskPath.clear();
  const ToolRun one = extractKeys(handle.text());
  EXPECT_EQ(one.result, 1);
  // With a single failure the reason ends after the photo's name.
  EXPECT_EQ(KVT::toolFailureReason(),
            "Cannot load \"" + at.absoluteImagePath(at.photos[0]).string() + "\"");
}

TEST(ExtractKeys, KeypointsThatCannotBeSavedFailTheRunWithTheSystemsReason) {
  TempDir dir;
  Calib at = madeUpPhotos(dir, 2);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(at.save(dir / "AT.bin", Calib::kAllSections));
  }
  // The folder must exist beforehand, because the small file system is set up on it.
  fs::create_directory(dir / "keys");
  // A process of its own: this one has run the detector's threads, which a fork does not carry.
  const auto outcome = lvx::testing::runOnFullDisk(dir / "keys", [&] {
    // The filler goes into the same folder first and takes up space that a keypoint file would
    // need.
    lvx::testing::writeFile(dir / "keys" / "filler", std::string(4096, 'x'));
    // The log lies outside the full folder, so messages can still be written. Standard output and
    // error stream both go into it.
    const int log = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execl(EXTRACT_KEYS_PROBE, EXTRACT_KEYS_PROBE, (dir / "AT.bin").c_str(), nullptr);
    // Reached only when the probe cannot be started; 127 then fails the check for 1 below instead
    // of passing as a failed save.
    return 127;
  });
  if (!outcome) GTEST_SKIP() << "no file system can be mounted here";
  EXPECT_EQ(*outcome, 1);
  const std::string err = readFile(dir / "err.txt");
  EXPECT_NE(err.find("Cannot save \"" + at.keypointsFilePath(at.photos[0]).string() +
                     "\": No space left on device\n"),
            std::string::npos)
      << err;
  // Photos are saved in the AT's order, so the second one's path must not appear at all.
  EXPECT_EQ(err.find(at.keypointsFilePath(at.photos[1]).string()), std::string::npos)
      << "the run ends at the first file it cannot save";
  EXPECT_NE(err.find("Failure reason: No space left on device\n"), std::string::npos) << err;
}

TEST(ExtractKeys, RefusedOptionsAndInputs) {
  TempDir dir;
  // The cases name their files without a folder, so the working directory has to be the temporary
  // one.
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Calib at = madeUpPhotos(dir, 1);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(at.save(dir / "AT.bin", Calib::kAllSections));
  }
  // Both texts are compared as prefixes; an empty one accepts whatever was printed.
  struct Case {
    std::string arguments;
    int result;
    std::string out;  // start of the standard output after the banner
    std::string err;
  };
  // The density is compared with its case, so "High" is refused. The missing input is noticed only
  // after the memory line has been printed, which is why that case expects both texts.
  const Case cases[] = {
      {"AT.bin --keypoints_density High", 1, "Invalid keypoints density\n", ""},
      {"AT.bin --num2 0", 1, "", "Error: Invalid value 0 of option --num2\n"},
      {"AT.bin --num3 -3", 1, "", "Error: Invalid value -3 of option --num3\n"},
      {"AT.bin --thres1 -0.5", 1, "", "Error: Invalid value -0.5 of option --thres1\n"},
      {"AT.bin --thres2 -1", 1, "", "Error: Invalid value -1 of option --thres2\n"},
      {"AT.bin --nb_Mpixels_max -2", 1, "", "Error: Invalid value -2 of option --nb_Mpixels_max\n"},
      {"AT.bin --omp x", 1, "the argument ('x') for option '--omp' is invalid\n", ""},
      {"AT.bin out.bin", 1, "too many positional options", ""},
      {"AT.bin --output out.bin", 1, "unrecognised option '--output'\n", ""},
      {"missing.bin", 1, "Starting extraction", "Cannot open file"},
      {"--help", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = extractKeys(c.arguments);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.body().rfind(c.out, 0), 0u) << run.body();
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    // A refused run must end before it touches the keypoint folder; the same holds for the help
    // text.
    EXPECT_FALSE(fs::exists(dir / "keys"));
  }
  // No photo: the memory line and the end line.
  Calib empty;
  KVT::ObjectRegistration handle(empty);
  const ToolRun run = extractKeys(handle.text());
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(
      std::regex_match(run.body(), std::regex(kMemoryLine + "0 photos processed in 00:00:00s\n")))
      << run.body();
}

// The photos are larger here, so that both processes are still at work at the same time and meet
// at the lock files.
TEST(ExtractKeys, TwoProcessesShareAKeypointFolder) {
  TempDir dir;
  Calib at = madeUpPhotos(dir, 8, 900, 700);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(at.save(dir / "AT.bin", Calib::kAllSections));
  }
  KVT::ChildProcess a, b;
  const std::string command =
      "\"" + std::string(EXTRACT_KEYS_PROBE) + "\" \"" + (dir / "AT.bin").string() + "\" --omp 2";
  // A failed ASSERT leaves only this lambda, not the test. O_CLOEXEC keeps a log's descriptor from
  // passing through exec into a process it is not meant for.
  const auto start = [&](KVT::ChildProcess& p, const std::string& log) {
    const int fd = ::open((dir / log).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    p.setOutput(fd);
    ASSERT_TRUE(p.start(false, command, dir.path(), true));
  };
  // Both are started before either is waited for; otherwise they would run one after the other and
  // share nothing.
  start(a, "a.log");
  start(b, "b.log");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  std::map<int32_t, int> computed;
  for (const char* log : {"a.log", "b.log"}) {
    const std::string text = readFile(dir / log);
    // Lines about kept files have no "NbKP=" right after the id, so only computed photos are
    // counted.
    const std::regex line("Id=(\\d+) NbKP=\\d+ Type=");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
      ++computed[std::stoi((*it)[1])];
  }
  EXPECT_EQ(computed.size(), 8u);
  // Each process may compute a photo once, hence at most 2 per id. One photo computed by both is
  // tolerated; more would mean the locks do not divide the work.
  int twice = 0;
  for (const auto& [id, times] : computed) {
    EXPECT_LE(times, 2) << id;
    twice += times == 2;
  }
  EXPECT_LE(twice, 1);
  for (const auto& entry : fs::recursive_directory_iterator(dir / "keys")) {
    // The length is tested first because size() - 5 would wrap around for a shorter name.
    const std::string name = entry.path().string();
    EXPECT_FALSE(name.size() > 5 && name.substr(name.size() - 5) == ".lock") << name;
    EXPECT_FALSE(name.size() > 5 && name.substr(name.size() - 5) == ".part") << name;
  }
}

}  // namespace
