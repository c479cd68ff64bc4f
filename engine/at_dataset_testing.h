#pragma once

// Projects of the real photo sets made through the project model, as the desktop program makes
// them, for the tests that run their AT with the built engine and the built AT worker.

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "geodesy/ellipsoid.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "testing/container.h"
#include "testing/surveyed_block.h"

namespace lvx::testing {

// A project whose save requests (the AT submission makes one) save it, for the life of the
// object.
class ModelProject {
 public:
  explicit ModelProject(const std::filesystem::path& file)
      : saved_(MasterKernel::KernelCallbacks::instance()) {
    MasterKernel::KernelCallbacks::instance().saveRequestFunction = [](void* user) {
      return static_cast<MasterKernel::Project*>(user)->save().ok();
    };
    MasterKernel::KernelCallbacks::instance().saveRequestUser = &project;
    project.setFilePath(file);
  }
  ~ModelProject() { MasterKernel::KernelCallbacks::instance() = saved_; }
  ModelProject(const ModelProject&) = delete;
  ModelProject& operator=(const ModelProject&) = delete;

  MasterKernel::Block& addBlock(const std::string& name) {
    MasterKernel::Block& block =
        *project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
    block.setName(name);
    return block;
  }

  // A block for the AT of `input`, in the given positioning mode with the default settings.
  MasterKernel::AT& addATBlock(const MasterKernel::Block& input,
                               MasterKernel::PositioningMode mode) {
    MasterKernel::Block& block =
        *project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
    EXPECT_TRUE(block.clone(MasterKernel::Block::CloneMode::ATResult, &input));
    MasterKernel::AT& at = *block.at();
    at.positioningMode = mode;
    at.settings = at.defaultSettings();
    return at;
  }

  MasterKernel::Project project;

 private:
  MasterKernel::KernelCallbacks saved_;
};

// The photos of herz-jesus-p8 (no EXIF) added to the block from `imageFolder`, with the camera
// of its K.txt entered as in the photogroup editor: focal length and principal point in pixels.
inline void addHerzJesusPhotos(MasterKernel::Block& block, const SurveyedBlock& survey,
                               const std::filesystem::path& imageFolder) {
  for (const SurveyedCamera& camera : survey.surveys)
    ASSERT_TRUE(block.photogroups().addPhoto(imageFolder / camera.photo)) << camera.photo;
  ASSERT_EQ(block.photogroups().list().size(), 1u);
  MasterKernel::Photogroup& group = *block.photogroups().list().front();
  const KVT::Camera& camera = *survey.calib.cameras.begin();
  group.setFocalLengthInPixels(camera.focalLength);
  group.principalPoint = camera.principalPoint;
}

// The surveyed pose of the model's photo, by file name.
inline const KVT::RigidTransform& surveyedPose(const SurveyedBlock& survey,
                                               const MasterKernel::Photo& photo) {
  for (const KVT::Photo& p : survey.calib.photos)
    if (survey.calib.absoluteImagePath(p).filename() == photo.imagePath.filename())
      return survey.calib.poses.find(p.poseId)->transform;
  ADD_FAILURE() << "no survey for " << photo.imagePath;
  return survey.calib.poses.begin()->transform;
}

// The herz-jesus survey placed on the globe: upright (the survey's up is its -z axis) at a point
// of the ellipsoid near Paris, turned by 30 degrees about the vertical, scale kept.
class SurveyOnTheGlobe {
 public:
  SurveyOnTheGlobe() {
    const double degree = M_PI / 180;
    const double latitude = 48.78 * degree, longitude = 2.29 * degree;
    origin_ = ellipsoid_.geodeticToECEF({latitude, longitude, 60.0});
    const double c = std::cos(30 * degree), s = std::sin(30 * degree);
    const KVT::Matrix_3 upright = KVT::Matrix_3::fromRows(c, s, 0, s, -c, 0, 0, 0, -1);
    rotation_ = KVT::enuRotation(latitude, longitude).transposed() * upright;
  }
  KVT::Vec3 operator()(const KVT::Vec3& surveyed) const {
    return KVT::operator+(origin_, rotation_* surveyed);
  }
  const KVT::Ellipsoid& ellipsoid() const { return ellipsoid_; }

 private:
  KVT::Ellipsoid ellipsoid_;
  KVT::Vec3 origin_;
  KVT::Matrix_3 rotation_;
};

// Degrees as the EXIF degrees, minutes and seconds rationals (seconds to 1e-7).
inline std::string degreesMinutesSeconds(double degrees) {
  degrees = std::abs(degrees);
  const double whole = std::floor(degrees);
  const double minutes = std::floor((degrees - whole) * 60);
  const double seconds = ((degrees - whole) * 60 - minutes) * 60;
  char text[96];
  std::snprintf(text, sizeof text, "%.0f/1 %.0f/1 %.0f/10000000", whole, minutes,
                std::round(seconds * 1e7));
  return text;
}

// A copy of the photo holding the GPS tags of that earth-centred position.
inline void writeTaggedCopy(const std::filesystem::path& photo, const std::filesystem::path& copy,
                            const KVT::Vec3& ecef, const KVT::Ellipsoid& ellipsoid) {
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(photo, copy);
  const KVT::Vec3 geodetic = ellipsoid.ecefToGeodetic(ecef);
  const double latitude = geodetic[0] * 180 / M_PI, longitude = geodetic[1] * 180 / M_PI;
  auto image = Exiv2::ImageFactory::open(copy.string());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  exif["Exif.GPSInfo.GPSLatitudeRef"] = latitude >= 0 ? "N" : "S";
  exif["Exif.GPSInfo.GPSLatitude"] = degreesMinutesSeconds(latitude);
  exif["Exif.GPSInfo.GPSLongitudeRef"] = longitude >= 0 ? "E" : "W";
  exif["Exif.GPSInfo.GPSLongitude"] = degreesMinutesSeconds(longitude);
  exif["Exif.GPSInfo.GPSAltitudeRef"] = "0";
  exif["Exif.GPSInfo.GPSAltitude"] = std::to_string(std::lround(geodetic[2] * 1000)) + "/1000";
  image->writeMetadata();
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What every completed AT of the model must show: the job done, all photos oriented in the main
// component, a report row per photo and a job log that deciphers whole.
inline void expectCompletedAT(MasterKernel::AT& at, std::size_t photos) {
  at.updateStatus();
  MasterKernel::Block& block = *at.block();
  ASSERT_EQ(at.jobState().status, MasterKernel::JobStatus::Completed)
      << block.name() << ": " << at.jobMessage();
  EXPECT_EQ(at.photoCount(), static_cast<int>(photos));
  EXPECT_EQ(block.photogroups().numPhotosWithPoseInComponent(1), photos);
  const std::string report = readText(block.directory() / "ATReport.html");
  std::size_t rows = 0;
  for (const auto& group : block.photogroups().list())
    for (const auto& photo : group->photos())
      rows += report.find(photo->imagePath.filename().string()) != std::string::npos;
  EXPECT_EQ(rows, photos) << block.name();
  const std::string log = readContainer(at.logFilePath(), "txt");
  EXPECT_NE(log.find("Ending LVXAT"), std::string::npos) << "the log deciphers whole";
}

}  // namespace lvx::testing
