#include "kernel/reconstruction/make_views.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/tool_launcher.h"
#include "data/object_handles.h"
#include "data/view_testing.h"
#include "geodesy/ellipsoid.h"
#include "kernel/reconstruction/make_views_internal.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/ground_truth.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::Calib;
using KVT::ObjectRegistration;
using KVT::Tracks;
using KVT::Vec3;
using KVT::View;
using KVT::Views;
using lvx::testing::capture;
using lvx::testing::readContainer;
using lvx::testing::readFile;
using lvx::testing::TempDir;

constexpr double kPi = 3.14159265358979323846;

// What one run of MakeViews left.
struct ToolRun {
  int result = -1;
  std::string log;  // the deciphered log
  std::string callerOut;
  std::string callerErr;
};

// Runs MakeViews through the launcher in `folder`, with an enciphered log, as the reconstruction
// does.
ToolRun launch(const std::string& arguments, const fs::path& folder) {
  ToolRun run;
  const auto printed = capture([&] {
    run.result = KVT::runToolInProcess(KVT::MakeViews, "\"/opt/lvx/bin/MakeViews\" " + arguments,
                                       folder, "MakeViews.log", true, true, true);
  });
  run.callerOut = printed.out;
  run.callerErr = printed.err;
  // The newest log of the folder.
  fs::path newest = folder / "MakeViews.log";
  for (int n = 0; fs::exists(folder / ("MakeViews_" + std::to_string(n) + ".log")); ++n)
    newest = folder / ("MakeViews_" + std::to_string(n) + ".log");
  if (fs::exists(newest)) run.log = readContainer(newest, "txt");
  return run;
}

// Runs MakeViews on a handed AT, filling handed views and tracks.
ToolRun launchByHandle(const Calib& at, Views& views, Tracks& tracks, const std::string& options,
                       const fs::path& folder) {
  Calib& handed = const_cast<Calib&>(at);
  ObjectRegistration a(handed), v(views), t(tracks);
  return launch(
      "--input " + a.text() + " --views " + v.text() + " --tracks " + t.text() + " " + options,
      folder);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void expectSameAT(const Calib& a, const Calib& b) {
  EXPECT_EQ(a.downsamplingRate, b.downsamplingRate);
  EXPECT_TRUE(a.cameras == b.cameras);
  EXPECT_TRUE(a.poses == b.poses);
  EXPECT_TRUE(a.photos == b.photos);
  EXPECT_TRUE(a.controlPoints == b.controlPoints);
  EXPECT_TRUE(a.tiePoints == b.tiePoints);
}

// The views as their file would hold them, for comparing two runs.
std::string viewsText(const Views& views) {
  std::ostringstream out;
  for (const View& view : views) {
    KVT::writeViewRecord(out, view);
    out << '\n';
  }
  return out.str();
}

class MakeViewsSurveyed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = lvx::testing::herzJesusBlock();
    if (!found) GTEST_SKIP() << "the shared photo sets are absent";
    block = std::move(*found);
    ASSERT_EQ(block.surveys.size(), 8u);
    // The survey's rotations have six digits: make them rotations, which the views then give back
    // exactly.
    for (KVT::Pose& pose : block.calib.poses) {
      pose.transform.rotation = lvx::testing::nearestRotation(pose.transform.rotation);
      pose.initialTransform = pose.transform;
    }
  }

  lvx::testing::SurveyedBlock block;
  TempDir temp;
};

TEST_F(MakeViewsSurveyed, ViewsAndTracksByHandle) {
  const Calib before = block.calib;
  Views views;
  Tracks tracks;
  const ToolRun run = launchByHandle(block.calib, views, tracks, "", temp.path());
  ASSERT_EQ(run.result, 0) << run.log << run.callerErr;
  expectSameAT(block.calib, before);

  ASSERT_EQ(views.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const View& view = views[i];
    const auto& s = block.surveys[i];
    EXPECT_EQ(view.id, static_cast<int32_t>(i));
    EXPECT_EQ(view.imageName, "00000" + std::to_string(i) + ".jpg_pyramid");
    EXPECT_EQ(view.maskName, "");
    EXPECT_EQ(view.level, 0);
    EXPECT_EQ(view.imageRectangle, KVT::Box2i(0, 0, 3071, 2047));
    EXPECT_EQ(view.source.sourcePhotoPath, block.folder / "images" / s.photo);
    EXPECT_TRUE(view.source.sourcePhotoPath.is_absolute());
    EXPECT_TRUE(view.source.isSet);
    const auto near = [](double a, double b) { EXPECT_NEAR(a, b, 1e-9 * std::fabs(b)); };
    near(view.camera.fx, s.K[0][0]);
    near(view.camera.fy, s.K[1][1]);
    near(view.camera.cx, s.K[0][2]);
    near(view.camera.cy, s.K[1][2]);
    EXPECT_NEAR(view.camera.skew, 0, 1e-9);
    const KVT::Matrix_3& rotation = block.calib.poses[i].transform.rotation;
    for (int r = 0; r < 3; ++r) {
      near(view.camera.center[r], s.C[r]);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(view.camera.rotation(r, c), rotation(r, c), 1e-9);
        EXPECT_NEAR(rotation(r, c), s.R[c][r], 1e-5);
      }
    }
    EXPECT_GT(view.nearDepth, 0);
    EXPECT_GT(view.farDepth, view.nearDepth);
  }
  // The photo set's camera, as its K.txt gives it.
  EXPECT_NEAR(views[0].camera.fx, 2759.48, 0.005);
  EXPECT_NEAR(views[0].camera.fy, 2764.16, 0.005);
  EXPECT_NEAR(views[0].camera.cx, 1520.69, 0.005);
  EXPECT_NEAR(views[0].camera.cy, 1006.81, 0.005);

  for (const char* line :
       {"\nOK\n", " tracks\n", " well-conditioned tracks left\n",
        "\nRobust clipping planes computed\n", " tracks in at least two view frustums left\n"})
    EXPECT_TRUE(contains(run.log, line)) << line << "\n" << run.log;
  EXPECT_TRUE(contains(run.callerOut, "Ending MakeViews")) << run.callerOut;
  EXPECT_FALSE(contains(run.log, "Ending"));

  // Every kept track lies in the frustum of each view of its list, by the survey's own numbers
  // (whose rotations differ from rotations by some 1e-6).
  ASSERT_GT(tracks.size(), 100u);
  for (const KVT::Track& track : tracks) {
    ASSERT_GE(track.visibility.size(), 2u);
    for (int32_t id : track.visibility) {
      const auto& s = block.surveys[static_cast<size_t>(id)];
      const auto p = lvx::testing::surveyedProjection(s, track.position);
      const View& view = views[static_cast<size_t>(id)];
      EXPECT_GE(p.u, -0.05);
      EXPECT_LE(p.u, 3071.05);
      EXPECT_GE(p.v, -0.05);
      EXPECT_LE(p.v, 2047.05);
      EXPECT_GE(p.depth, view.nearDepth * (1 - 1e-5));
      EXPECT_LE(p.depth, view.farDepth * (1 + 1e-5));
    }
  }
  // The count lines agree with what was kept.
  EXPECT_TRUE(contains(run.log, "\n" + std::to_string(tracks.size()) +
                                    " tracks in at least two view frustums left\n"));
}

TEST_F(MakeViewsSurveyed, FilesGiveWhatHandlesGiveWhateverTheThreadCount) {
  ASSERT_TRUE(block.calib.save(temp / "AT.bin", Calib::kAllSections));
  Views byHandle;
  Tracks tracksByHandle;
  ASSERT_EQ(launchByHandle(block.calib, byHandle, tracksByHandle, "", temp.path()).result, 0);

  const ToolRun files = launch("", temp.path());
  ASSERT_EQ(files.result, 0) << files.log;
  Views loaded;
  ASSERT_TRUE(capture([&] { return loaded.load((temp / "views.bin").string(), 0, ""); }).ok);
  // The file holds the projections in 10 digits: compare the records as the file writes them.
  EXPECT_EQ(viewsText(loaded), viewsText(byHandle));
  // The tool's tracks file against the handed tracks written the way the tool writes them.
  Tracks::SaveOptions options;
  options.visibility = true;
  options.binary = true;
  ASSERT_TRUE(
      capture([&] { return tracksByHandle.save((temp / "handed.kvt").string(), options); }).ok);
  EXPECT_EQ(readContainer(temp / "tie_points.kvt", "ply"),
            readContainer(temp / "handed.kvt", "ply"));

  const int threads = omp_get_max_threads();
  for (int n : {1, 16}) {
    omp_set_num_threads(n);
    Views views;
    Tracks tracks;
    ASSERT_EQ(launchByHandle(block.calib, views, tracks, "", temp.path()).result, 0);
    EXPECT_EQ(viewsText(views), viewsText(byHandle)) << n << " threads";
    EXPECT_TRUE(tracks == tracksByHandle) << n << " threads";
  }
  omp_set_num_threads(threads);
}

// The survey turned so that its -z is up (x to east, y to south, z down), raised by 200 m and
// set at latitude 45.5, longitude 6.25, with poses and points in ECEF.
class MakeViewsPlaced : public MakeViewsSurveyed {
 protected:
  static Vec3 placedLocal(const Vec3& x) { return {x[0], -x[1], -x[2] + 200}; }

  void SetUp() override {
    MakeViewsSurveyed::SetUp();
    if (IsSkipped()) return;
    const KVT::Ellipsoid wgs84;
    const double lat = 45.5 * kPi / 180, lon = 6.25 * kPi / 180;
    const KVT::RigidTransform toENU = wgs84.ecefToENU(lat, lon);
    const KVT::RigidTransform toECEF = wgs84.enuToECEF(lat, lon);
    const KVT::Matrix_3 m = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
    placed = block.calib;
    for (KVT::Pose& pose : placed.poses) {
      pose.transform.rotation = pose.transform.rotation * m * toENU.rotation;
      pose.transform.center = toECEF.apply(placedLocal(pose.transform.center));
      pose.initialTransform = pose.transform;
    }
    for (KVT::CalibPoint& point : placed.tiePoints)
      point.position = toECEF.apply(placedLocal(point.position));
  }

  Calib placed;
};

TEST_F(MakeViewsPlaced, LocalFrameAtTheGivenOrigin) {
  const Calib before = placed;
  Views views;
  Tracks tracks;
  const ToolRun run = launchByHandle(placed, views, tracks,
                                     "--local_enu --local_origin \"45.5 6.25\"", temp.path());
  ASSERT_EQ(run.result, 0) << run.log << run.callerErr;
  expectSameAT(placed, before);
  EXPECT_EQ(readFile(temp / "local.txt"), "45.5 6.25");
  EXPECT_TRUE(
      contains(run.log, "Setting local ENU referential to latitude=45.5 ; longitude=6.25\n"))
      << run.log;
  EXPECT_TRUE(contains(run.log, "Saving referential to \"local.txt\"\n"));
  ASSERT_EQ(views.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const Vec3 expected = placedLocal(block.surveys[i].C);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(views[i].camera.center[k], expected[k], 1e-3) << i;
  }
  EXPECT_GT(tracks.size(), 100u);
}

TEST_F(MakeViewsPlaced, CentroidOriginHasFiveDecimals) {
  Views views;
  Tracks tracks;
  const ToolRun run = launchByHandle(placed, views, tracks,
                                     "--local_enu --local_filename frame/origin.txt", temp.path());
  ASSERT_EQ(run.result, 0) << run.log;
  std::istringstream in(readFile(temp / "frame" / "origin.txt"));
  double lat = 0, lon = 0;
  ASSERT_TRUE(in >> lat >> lon);
  EXPECT_TRUE(in.eof());
  // The cameras stand within some metres of the origin.
  EXPECT_NEAR(lat, 45.5, 1e-3);
  EXPECT_NEAR(lon, 6.25, 1e-3);
  EXPECT_NEAR(lat * 1e5, std::round(lat * 1e5), 1e-6);
  EXPECT_NEAR(lon * 1e5, std::round(lon * 1e5), 1e-6);
  ASSERT_EQ(views.size(), 8u);
}

// A small AT of two photos looking at the origin from (-1, 0, -10) and (1, 0, -10), with
// 100 x 80 pixel cameras; tests change it as they need.
Calib smallAT() {
  Calib at;
  for (int32_t i : {0, 1}) {
    KVT::Camera camera;
    camera.id = 10 + i;
    camera.width = 100;
    camera.height = 80;
    camera.focalLength = 100;
    camera.principalPoint = {49.5, 39.5};
    at.cameras.insert(camera);
    KVT::Pose pose;
    pose.id = 20 + i;
    pose.transform = KVT::RigidTransform::identity();
    pose.transform.center = {i == 0 ? -1.0 : 1.0, 0, -10};
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = 12 - 9 * i;  // 12 and 3
    photo.cameraId = camera.id;
    photo.poseId = pose.id;
    photo.imagePath = "missing/photo" + std::to_string(i) + ".jpg";
    at.photos.insert(photo);
  }
  at.baseDirectory = "/data/block";
  for (double x : {-0.5, 0.0, 0.5}) {
    KVT::CalibPoint point;
    point.position = {x, 0.2, 0};
    point.measures = {{-1, 12, 0, 0}, {-1, 3, 0, 0}};
    at.tiePoints.push_back(point);
  }
  return at;
}

TEST(MakeViews, NamesInBothModes) {
  TempDir temp;
  Calib at = smallAT();
  at.cameras.find(10)->distortion.K1 = 0.2;  // photo 12
  at.photos.find(3)->maskPath = "masks/m3.png";
  at.cameras.find(10)->maskPath = "masks/camera.png";
  for (bool v1 : {true, false}) {
    Views views;
    Tracks tracks;
    ASSERT_EQ(launchByHandle(at, views, tracks, v1 ? "--v1" : "", temp.path()).result, 0);
    const View& distorted = *views.find(12);
    const View& plain = *views.find(3);
    if (v1) {
      EXPECT_EQ(distorted.imageName, "000012_nd.tif");
      EXPECT_EQ(distorted.maskName, "000012_mask_nd.tif");
      EXPECT_EQ(plain.imageName, "000003.tif");
      EXPECT_EQ(plain.maskName, "000003_mask.tif");
      EXPECT_FALSE(distorted.source.isSet);
      EXPECT_EQ(distorted.imageRectangle, KVT::Box2i(0, 0, 99, 79));
    } else {
      EXPECT_EQ(distorted.imageName, "000012.jpg_pyramid");
      EXPECT_EQ(distorted.maskName, "000012_alpha.tif_pyramid");
      EXPECT_EQ(distorted.source.sourceMaskPath, "/data/block/masks/camera.png");
      EXPECT_EQ(plain.maskName, "000003_alpha.tif_pyramid");
      EXPECT_EQ(plain.source.sourceMaskPath, "/data/block/masks/m3.png");
      // A missing photo file does not matter: no pixel is read.
      EXPECT_EQ(plain.source.sourcePhotoPath, "/data/block/missing/photo1.jpg");
      EXPECT_EQ(plain.imageRectangle, KVT::Box2i(0, 0, 99, 79));
      const KVT::Box2i valid = at.cameras.find(10)->validArea();
      ASSERT_NE(valid, KVT::Box2i(0, 0, 99, 79));
      EXPECT_EQ(distorted.imageRectangle, valid);
      EXPECT_EQ(distorted.source.camera,
                static_cast<const KVT::CameraIntrinsics&>(*at.cameras.find(10)));
    }
  }
}

TEST(MakeViews, HelpAndParseErrors) {
  TempDir temp;
  const struct {
    const char* arguments;
    int result;
    const char* message;  // what follows the banner and start line in the log
  } cases[] = {
      {"--help", 0, ""},
      {"-h --input missing.bin", 0, ""},
      {"--bogus", 1, "unrecognised option '--bogus'\n"},
      {"a.bin b.bin", 1, "too many positional options have been specified on the command line\n"},
      {"--angle_min abc", 1, "the argument ('abc') for option '--angle_min' is invalid\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = launch(c.arguments, temp.path());
    EXPECT_EQ(run.result, c.result) << c.arguments;
    const size_t start = run.log.find("Starting MakeViews");
    ASSERT_NE(start, std::string::npos) << run.log;
    EXPECT_EQ(run.log.substr(run.log.find('\n', start) + 1), c.message) << c.arguments;
  }
}

// The tool's messages for input it refuses, each with result 1.
TEST(MakeViews, BadInput) {
  TempDir temp;
  Calib at = smallAT();
  Calib noPoses = at;
  noPoses.poses.clear();
  Calib badScale = at;
  badScale.downsamplingRate = std::nan("");
  lvx::testing::writeFile(temp / "damaged.bin", "not an AT");
  fs::create_directories(temp / "dir.bin");
  const std::string views = " --views " + (temp / "v.bin").string();
  const struct {
    const Calib* at;
    std::string arguments;
    std::string message;
  } cases[] = {
      {nullptr, "--input damaged.bin", "Loading AT from \"damaged.bin\""},
      {nullptr, "--input missing.bin", "Cannot open file \"missing.bin\" for reading"},
      {&at, "--angle_min 180", "Error: angle_min 180 is not an angle in [0, 180) degrees"},
      {&at, "--angle_min -1", "Error: angle_min -1 is not an angle in [0, 180) degrees"},
      {&at, "--angle_min nan", "Error: angle_min nan is not an angle in [0, 180) degrees"},
      {&at, "--clipfactor 0", "Error: clipfactor 0 is not a positive number"},
      {&at, "--clipping \"a b\"", "Failed to read clipping plane distances from \"a b\""},
      {&at, "--clipping \"5 1\"", "Error: clipping \"5 1\" is not a near and a far distance"},
      {&at, "--clipping \"-1 5\"", "Error: clipping \"-1 5\" is not a near and a far distance"},
      {&at, "--local_enu --local_origin \"95 0\"",
       "Failed to read origin of the East-North-Up referential from \"95 0\""},
      {&at, "--local_enu --local_origin \"nan 0\"",
       "Failed to read origin of the East-North-Up referential from \"nan 0\""},
      {&at, "--local_enu --local_origin 45.5",
       "Failed to read origin of the East-North-Up referential from \"45.5\""},
      {&noPoses, "--local_enu", "Error: the AT has no pose whose centroid could be the origin"},
      {&badScale, "", "Error: the image scale nan of the AT is not a positive number"},
      {&at, "--local_enu --local_origin \"45 6\" --local_filename dir.bin",
       "Error: failed to open file 'dir.bin' for writing"},
      {&at, "--local_enu --local_origin \"45 6\" --local_filename damaged.bin/x.txt", ""},
      {&at, "--views out.txt", "Bad file extension"},
      {&at, "--views dir.bin", ""},
      {&at, views + " --tracks out.ply", "Bad file extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run;
    if (c.at) {
      Calib& handed = const_cast<Calib&>(*c.at);
      ObjectRegistration a(handed);
      run = launch("--input " + a.text() + " " + c.arguments, temp.path());
    } else {
      run = launch(c.arguments, temp.path());
    }
    EXPECT_EQ(run.result, 1) << run.log;
    EXPECT_TRUE(contains(run.log, c.message)) << run.log;
  }
  // Nothing was written where the options were refused before the AT was read.
  EXPECT_FALSE(fs::exists(temp / "local.txt"));
}

// A typed call refuses the options the command line refuses, with the same line, and touches
// nothing.
TEST(MakeViews, TypedCallsRefuseWhatTheCommandLineRefuses) {
  using Options = KVT::MakeViewsStage::Options;
  const Calib at = smallAT();
  const struct {
    std::function<void(Options&)> change;
    std::string line;
  } cases[] = {
      {[](Options& o) { o.angleMin = 180; },
       "Error: angle_min 180 is not an angle in [0, 180) degrees"},
      {[](Options& o) { o.clipFactor = 0; }, "Error: clipfactor 0 is not a positive number"},
      {[](Options& o) { o.clipping = "a b"; },
       "Failed to read clipping plane distances from \"a b\""},
      {[](Options& o) { o.clipping = "5 1"; },
       "Error: clipping \"5 1\" is not a near and a far distance with 0 <= near < far"},
      {[](Options& o) {
         o.localENU = true;
         o.localOrigin = "95 0";
       },
       "Failed to read origin of the East-North-Up referential from \"95 0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Options options;
    c.change(options);
    Views views;
    Tracks tracks;
    int result = 0;
    const auto p = capture([&] { result = KVT::MakeViewsStage::run(at, views, tracks, options); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(p.err, c.line + "\n");
    EXPECT_EQ(p.out, "");
    EXPECT_TRUE(views.empty());
  }
}

TEST(MakeViews, HandlesThatNameNoAT) {
  TempDir temp;
  Views views;
  ObjectRegistration v(views);
  std::string released;
  {
    Calib gone;
    ObjectRegistration g(gone);
    released = g.text();
  }
  for (const std::string& handle :
       {std::string("0x"), std::string("0xZZ"), std::string("0x1.bin"), released, v.text()}) {
    const ToolRun run = launch("--input " + handle, temp.path());
    EXPECT_EQ(run.result, 1) << handle;
    EXPECT_TRUE(contains(run.log, "Error: no AT registered under the handle \"" + handle + "\"\n"))
        << run.log;
  }
  // "0X" begins a file name.
  const ToolRun file = launch("--input 0X12.bin", temp.path());
  EXPECT_EQ(file.result, 1);
  EXPECT_TRUE(contains(file.log, "Cannot open file \"0X12.bin\" for reading")) << file.log;
}

// Photos that lack a camera or a pose, and measures of missing photos, are passed over.
TEST(MakeViews, IncompletePhotosAreSkippedWithAWarning) {
  TempDir temp;
  Calib at = smallAT();
  KVT::Photo noCamera = *at.photos.find(3);
  noCamera.id = 5;
  noCamera.cameraId = 99;
  KVT::Photo noPose = noCamera;
  noPose.id = 6;
  noPose.cameraId = 10;
  noPose.poseId = 99;
  at.photos.insert(noCamera);
  at.photos.insert(noPose);
  at.tiePoints[0].measures.push_back({-1, 77, 1, 1});
  at.downsamplingRate = 0.5;
  Views views;
  Tracks tracks;
  const ToolRun run = launchByHandle(at, views, tracks, "", temp.path());
  ASSERT_EQ(run.result, 0) << run.log;
  EXPECT_TRUE(contains(run.log, "Warning: photo 5 has no camera; no view is made\n"));
  EXPECT_TRUE(contains(run.log, "Warning: photo 6 has no pose; no view is made\n"));
  EXPECT_TRUE(
      contains(run.log, "Warning: 1 image measures name a photo or camera that is missing"));
  EXPECT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].imageRectangle, KVT::Box2i(0, 0, 49, 39));
  EXPECT_NEAR(views[0].camera.fx, 50, 1e-9);
  EXPECT_EQ(tracks.size(), 3u);
  for (const KVT::Track& track : tracks) EXPECT_EQ(track.visibility, (std::vector<int32_t>{12, 3}));
}

TEST(MakeViews, ClippingAndTrackFilters) {
  TempDir temp;
  Calib at = smallAT();
  at.photos.find(3)->nearDepth = 1;
  at.photos.find(3)->farDepth = 2;  // too near for the points: no track keeps photo 3
  KVT::CalibPoint single;
  single.position = {0, 0, 0};
  single.measures = {{-1, 12, 0, 0}};
  at.controlPoints.push_back(single);
  Views views;
  Tracks tracks;
  ToolRun run = launchByHandle(at, views, tracks, "--clipping \"5 20\"", temp.path());
  ASSERT_EQ(run.result, 0) << run.log;
  EXPECT_EQ(views.find(3)->nearDepth, 1);
  EXPECT_EQ(views.find(3)->farDepth, 2);
  EXPECT_EQ(views.find(12)->nearDepth, 5);
  EXPECT_EQ(views.find(12)->farDepth, 20);
  // The single-view track fails the angle test; the others see photo 3 too near.
  EXPECT_TRUE(
      contains(run.log,
               "Converting tracks... 4 tracks\n3 well-conditioned tracks left\n0 tracks in at "
               "least two view frustums left\n"))
      << run.log;
  EXPECT_FALSE(contains(run.log, "Robust clipping"));
  EXPECT_TRUE(tracks.empty());

  // With no track left the views are saved and no tracks file is written.
  run = launch("--input " + ObjectRegistration(at).text(), temp.path());
  EXPECT_EQ(run.result, 0) << run.log;
  EXPECT_TRUE(fs::exists(temp / "views.bin"));
  EXPECT_FALSE(fs::exists(temp / "tie_points.kvt"));

  // angle_min 0 keeps every track two views see under a non-zero angle.
  Calib wide = smallAT();
  KVT::CalibPoint onAxis;  // on the line through both centres: rays at 180 degrees
  onAxis.position = {0, 0, -10};
  onAxis.measures = {{-1, 12, 0, 0}, {-1, 3, 0, 0}};
  wide.tiePoints.push_back(onAxis);
  run = launchByHandle(wide, views, tracks, "--angle_min 0 --clipping \"0 100\"", temp.path());
  EXPECT_TRUE(contains(run.log, "Converting tracks... 4 tracks\n4 well-conditioned tracks left\n"))
      << run.log;
  run = launchByHandle(wide, views, tracks, "--angle_min 179.9 --clipping \"0 100\"", temp.path());
  EXPECT_TRUE(contains(run.log, "Converting tracks... 4 tracks\n1 well-conditioned tracks left\n"))
      << run.log;
}

TEST(MakeViewsSteps, ImageScaleAndLocalFrame) {
  Calib at = smallAT();
  at.downsamplingRate = 0.25;
  at.cameras.find(10)->width = 101;  // 25.25 becomes 25
  at.tiePoints[0].measures = {{-1, 12, 8, 4}};
  EXPECT_EQ(KVT::make_views::applyImageScale(at), 0u);
  const KVT::Camera& c = *at.cameras.find(10);
  EXPECT_EQ(c.width, 25);
  EXPECT_EQ(c.height, 20);
  const double rx = 25.0 / 101, ry = 0.25;
  EXPECT_DOUBLE_EQ(c.focalLength, 100 * rx);
  EXPECT_DOUBLE_EQ(c.principalPoint[0], 49.5 * rx);
  EXPECT_DOUBLE_EQ(c.principalPoint[1], 39.5 * ry);
  EXPECT_DOUBLE_EQ(c.aspectRatio, ry / rx);
  EXPECT_DOUBLE_EQ(at.tiePoints[0].measures[0].x, 8 * rx);
  EXPECT_DOUBLE_EQ(at.tiePoints[0].measures[0].y, 1);
  EXPECT_EQ(at.downsamplingRate, 1);

  // A point of the local frame gives the same camera coordinates as before.
  const KVT::Ellipsoid wgs84;
  const KVT::RigidTransform toECEF = wgs84.enuToECEF(48.5 * kPi / 180, 2.25 * kPi / 180);
  Calib geo = smallAT();
  for (KVT::Pose& pose : geo.poses) pose.transform.center = toECEF.apply(pose.transform.center);
  for (KVT::CalibPoint& p : geo.tiePoints) p.position = toECEF.apply(p.position);
  const Calib before = geo;
  KVT::make_views::moveToLocalENU(geo, {48.5, 2.25});
  for (size_t i = 0; i < geo.poses.size(); ++i) {
    for (size_t k = 0; k < geo.tiePoints.size(); ++k) {
      const Vec3 a = before.poses[i].transform.apply(before.tiePoints[k].position);
      const Vec3 b = geo.poses[i].transform.apply(geo.tiePoints[k].position);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[j], b[j], 1e-6);
    }
  }
  EXPECT_NEAR(geo.tiePoints[1].position[0], 0, 1e-6);
  EXPECT_NEAR(geo.tiePoints[1].position[1], 0.2, 1e-6);
}

}  // namespace
