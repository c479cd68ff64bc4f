#include "kernel/reconstruction/make_views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "core/application.h"
#include "core/file_ops.h"
#include "core/part_file.h"
#include "core/path_utils.h"
#include "core/tool_frame.h"
#include "data/tool_objects.h"
#include "geodesy/ellipsoid.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/make_views_internal.h"
#include "kernel/reconstruction/track_filter.h"

namespace KVT {
namespace make_views {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::istringstream classicStream(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  return in;
}

std::string idText(int32_t id, const char* suffix) {
  char text[32];
  std::snprintf(text, sizeof text, "%06d%s", id, suffix);
  return text;
}

}  // namespace

std::optional<GeoOrigin> parseOrigin(const std::string& text) {
  auto in = classicStream(text);
  GeoOrigin origin;
  if (!(in >> origin.latitude >> origin.longitude)) return std::nullopt;
  if (!(std::fabs(origin.latitude) <= 90) || !(std::fabs(origin.longitude) <= 180))
    return std::nullopt;
  return origin;
}

std::optional<GeoOrigin> poseCentroidOrigin(const Calib& at) {
  if (at.poses.empty()) return std::nullopt;
  Vec3 sum{0, 0, 0};
  for (const Pose& pose : at.poses) sum = sum + pose.transform.center;
  const Vec3 mean = (1.0 / static_cast<double>(at.poses.size())) * sum;
  const Vec3 geodetic = Ellipsoid().ecefToGeodetic(mean);
  const auto rounded = [](double radians) {
    return roundHalfAwayFromZero(radians * 180 / kPi * 100000) / 100000;
  };
  GeoOrigin origin{rounded(geodetic[0]), rounded(geodetic[1])};
  if (!std::isfinite(origin.latitude) || !std::isfinite(origin.longitude)) return std::nullopt;
  return origin;
}

bool writeLocalReferential(const std::filesystem::path& path, const GeoOrigin& origin) {
  std::cout << "Saving referential to \"" << path.string() << "\"" << std::endl;
  PartFile part(path);
  bool written = false;
  {
    std::ofstream file(part.temporaryPath(), std::ios::binary | std::ios::trunc);
    if (file) {
      file.imbue(std::locale::classic());
      file.precision(10);
      file << origin.latitude << " " << origin.longitude;
      file.close();
      written = static_cast<bool>(file);
    }
  }
  if (!part.commit(written, kFileTimeout)) {
    std::cerr << "Error: failed to open file '" << path.string() << "' for writing" << std::endl;
    return false;
  }
  return true;
}

void moveToLocalENU(Calib& at, const GeoOrigin& origin) {
  const RigidTransform toENU =
      Ellipsoid().ecefToENU(origin.latitude * kPi / 180, origin.longitude * kPi / 180);
  const KVT::Matrix_3 back = toENU.rotation.transposed();
  // A point y of the local frame is the ECEF point back y + c; a pose R (x - o) then sees it as
  // R back (y - toENU(o)).
  for (Pose& pose : at.poses) {
    pose.transform.rotation = pose.transform.rotation * back;
    pose.transform.center = toENU.apply(pose.transform.center);
  }
  for (CalibPoint& point : at.controlPoints) point.position = toENU.apply(point.position);
  for (CalibPoint& point : at.tiePoints) point.position = toENU.apply(point.position);
}

size_t applyImageScale(Calib& at) {
  const double s = at.downsamplingRate;
  struct Ratio {
    double x = 1, y = 1;
  };
  std::vector<Ratio> ratios(at.cameras.size());
  for (size_t i = 0; i < at.cameras.size(); ++i) {
    Camera& c = at.cameras[i];
    const int32_t width = static_cast<int32_t>(s * c.width);
    const int32_t height = static_cast<int32_t>(s * c.height);
    // A camera without size keeps its intrinsics: there is no ratio to apply.
    if (c.width > 0 && c.height > 0) {
      ratios[i] = {static_cast<double>(width) / c.width, static_cast<double>(height) / c.height};
    }
    const Ratio& r = ratios[i];
    c.width = width;
    c.height = height;
    c.focalLength *= r.x;
    c.skew *= r.x;
    c.principalPoint[0] *= r.x;
    c.principalPoint[1] *= r.y;
    c.aspectRatio = c.aspectRatio * r.y / r.x;
  }
  size_t unscaled = 0;
  const auto scale = [&](std::vector<CalibPoint>& points) {
    for (CalibPoint& point : points) {
      for (ImageMeasure& measure : point.measures) {
        const auto photo = at.photos.find(measure.photoId);
        const auto camera =
            photo == at.photos.end() ? at.cameras.end() : at.cameras.find(photo->cameraId);
        if (camera == at.cameras.end()) {
          ++unscaled;
          continue;
        }
        const Ratio& r = ratios[static_cast<size_t>(camera - at.cameras.begin())];
        measure.x *= r.x;
        measure.y *= r.y;
      }
    }
  };
  scale(at.tiePoints);
  scale(at.controlPoints);
  at.downsamplingRate = 1;
  return unscaled;
}

std::optional<View> makeView(const Calib& at, const Photo& photo, bool v1) {
  const auto camera = at.cameras.find(photo.cameraId);
  if (camera == at.cameras.end()) {
    std::cerr << "Warning: photo " << photo.id << " has no camera; no view is made" << std::endl;
    return std::nullopt;
  }
  const auto pose = at.poses.find(photo.poseId);
  if (pose == at.poses.end() || pose->transform.rotation.isZero()) {
    std::cerr << "Warning: photo " << photo.id << " has no pose; no view is made" << std::endl;
    return std::nullopt;
  }
  const Camera& c = *camera;
  View view;
  view.id = photo.id;
  view.level = 0;
  view.imageRectangle = Box2i(0, 0, c.width - 1, c.height - 1);
  view.nearDepth = photo.nearDepth;
  view.farDepth = photo.farDepth;
  // World to camera: the mounting after the pose, x -> Rm (R (x - o) - cm).
  const RigidTransform& p = pose->transform;
  const KVT::Matrix_3 rotation = c.mounting.rotation * p.rotation;
  const Vec3 center = p.center + p.rotation.transposed() * c.mounting.center;
  const Vec3 t = rotation * center;
  view.setProjection(c.calibrationMatrix() * KVT::Affine_3(rotation, {-t[0], -t[1], -t[2]}));

  const bool distorted = !c.distortion.isNull();
  const bool masked = !at.photoMaskPath(photo).empty();
  if (v1) {
    view.imageName = idText(photo.id, distorted ? "_nd.tif" : ".tif");
    if (masked) view.maskName = idText(photo.id, distorted ? "_mask_nd.tif" : "_mask.tif");
    return view;
  }
  view.imageName = idText(photo.id, ".jpg_pyramid");
  view.source.sourcePhotoPath = at.absoluteImagePath(photo);
  view.source.camera = c;
  view.source.factors = photo.factors;
  view.source.isSet = true;
  if (distorted) {
    const Box2i valid = c.validArea();
    if (valid.isEmpty()) {
      std::cerr << "Warning: the camera of photo " << photo.id
                << " has no valid area; no view is made" << std::endl;
      return std::nullopt;
    }
    view = view.cropped(valid);
  }
  if (masked) {
    view.maskName = idText(photo.id, "_alpha.tif_pyramid");
    view.source.sourceMaskPath = at.maskFilePath(photo);
  }
  return view;
}

Tracks makeTracks(const Calib& at) {
  const size_t controls = at.controlPoints.size();
  Tracks tracks(controls + at.tiePoints.size());
  const int64_t n = static_cast<int64_t>(tracks.size());
  // Mostly allocations of visibility lists, which the threads' own heaps serve in parallel.
#pragma omp parallel for schedule(static) if (n > 10000)
  for (int64_t i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    const CalibPoint& point = k < controls ? at.controlPoints[k] : at.tiePoints[k - controls];
    Track& track = tracks[k];
    track.position = point.position;
    track.visibility.reserve(point.measures.size());
    for (const ImageMeasure& measure : point.measures) track.visibility.push_back(measure.photoId);
  }
  return tracks;
}

void keepWellConditioned(Tracks& tracks, const Views& views, double angleMinDegrees) {
  const double c0 = std::cos(angleMinDegrees * kPi / 180);
  keepTracksInOrder(tracks, [&](const Track& track) {
    thread_local std::vector<Vec3> rays;
    rays.clear();
    for (int32_t id : track.visibility) {
      const auto view = views.find(id);
      if (view != views.end()) rays.push_back(track.position - view->camera.center);
    }
    for (size_t i = 0; i < rays.size(); ++i) {
      for (size_t j = i + 1; j < rays.size(); ++j) {
        const double lengths = dot(rays[i], rays[i]) * dot(rays[j], rays[j]);
        if (lengths > 0 && dot(rays[i], rays[j]) / std::sqrt(lengths) < c0) return true;
      }
    }
    return false;
  });
}

void keepInFrustums(Tracks& tracks, const Views& views) {
  tracks.restrictToFrustums(views);
  keepTracksInOrder(tracks, [](const Track& track) { return track.visibility.size() >= 2; });
}

}  // namespace make_views

namespace {

using namespace make_views;

struct Options {
  std::string input;
  std::string views;
  std::string tracks;
  double angleMin = 2;
  std::string clipping;
  double clipFactor = 1.1;
  bool localENU = false;
  std::string localOrigin;
  std::string localFilename;
  bool v1 = false;
};

struct Clipping {
  double nearDepth = 0;
  double farDepth = 0;
};

// Checks the numbers of the options before anything is read or written; prints what is wrong.
bool checkOptions(const Options& o, std::optional<Clipping>& clipping,
                  std::optional<GeoOrigin>& origin) {
  if (!(o.angleMin >= 0 && o.angleMin < 180)) {
    std::cerr << "Error: angle_min " << o.angleMin << " is not an angle in [0, 180) degrees"
              << std::endl;
    return false;
  }
  if (!(o.clipFactor > 0) || !std::isfinite(o.clipFactor)) {
    std::cerr << "Error: clipfactor " << o.clipFactor << " is not a positive number" << std::endl;
    return false;
  }
  if (!o.clipping.empty()) {
    auto in = classicStream(o.clipping);
    Clipping c;
    if (!(in >> c.nearDepth >> c.farDepth)) {
      std::cerr << "Failed to read clipping plane distances from \"" << o.clipping << "\""
                << std::endl;
      return false;
    }
    if (!(c.nearDepth >= 0 && c.farDepth > c.nearDepth) || !std::isfinite(c.farDepth)) {
      std::cerr << "Error: clipping \"" << o.clipping
                << "\" is not a near and a far distance with 0 <= near < far" << std::endl;
      return false;
    }
    clipping = c;
  }
  if (o.localENU && !o.localOrigin.empty()) {
    origin = parseOrigin(o.localOrigin);
    if (!origin) {
      std::cerr << "Failed to read origin of the East-North-Up referential from \"" << o.localOrigin
                << "\"" << std::endl;
      return false;
    }
  }
  return true;
}

}  // namespace

int MakeViews(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;

  Options o;
  ToolCommandLine commandLine("Converts AT to views\nMakeViews [input] [output_dir]");
  const std::string atDefault = std::string("AT.") + binExtension();
  const std::string viewsDefault = std::string("views.") + binExtension();
  const std::string tracksDefault = std::string("tie_points.") + kvtExtension();
  commandLine.value<std::string>("input,i", &o.input, atDefault, "input AT filename")
      .value<std::string>("views", &o.views, viewsDefault, "output views filename")
      .value<std::string>("tracks", &o.tracks, tracksDefault, "output tracks filename")
      .value<double>("angle_min", &o.angleMin, 2,
                     "Filters tie points: minimum angle of visibility rays of a tracks, in degrees "
                     "(not used if bbox specified)")
      .value<std::string>("clipping", &o.clipping,
                          "clipping plane distances in \"near far\" format (default: estimate "
                          "from tie/control points)")
      .value<double>("clipfactor", &o.clipFactor, 1.1,
                     "multiplicative factor provisioned when estimating camera near/far clipping "
                     "planes from tie/control points")
      .flag("local_enu", &o.localENU, "use a local East-North-Up referential")
      .value<std::string>("local_origin", &o.localOrigin,
                          "origin of the East-North-Up referential, in \"lat_degrees "
                          "lon_degrees\" format (default: centroid of pose centers)")
      .value<std::string>("local_filename", &o.localFilename, "local.txt",
                          "output local referential filename")
      .flag("v1", &o.v1, "Compatibility mode for Master version 1")
      .positional("input");
  if (const std::optional<int> end = commandLine.parse(argc, argv)) return *end;

  std::optional<Clipping> clipping;
  std::optional<GeoOrigin> origin;
  if (!checkOptions(o, clipping, origin)) return 1;

  plainATReadable = true;
  // The caller's AT is read in place and copied only when it has to change.
  CalibInput input;
  if (!input.resolve(o.input)) return 1;

  if (o.localENU) {
    if (!origin) {
      origin = poseCentroidOrigin(input.object());
      if (!origin) {
        std::cerr << "Error: the AT has no pose whose centroid could be the origin of the "
                     "East-North-Up referential"
                  << std::endl;
        return 1;
      }
    }
    const std::filesystem::path referential(o.localFilename);
    if (referential.has_parent_path() && !makeDirectories(referential.parent_path())) return 1;
    std::cout << "Setting local ENU referential to latitude=" << origin->latitude
              << " ; longitude=" << origin->longitude << std::endl;
    if (!writeLocalReferential(referential, *origin)) return 1;
    moveToLocalENU(input.writable(), *origin);
  }

  const double scale = input.object().downsamplingRate;
  if (scale != 1) {
    if (!(scale > 0) || !std::isfinite(scale)) {
      std::cerr << "Error: the image scale " << scale << " of the AT is not a positive number"
                << std::endl;
      return 1;
    }
    const size_t unscaled = applyImageScale(input.writable());
    if (unscaled > 0)
      std::cerr << "Warning: " << unscaled
                << " image measures name a photo or camera that is missing; they are not scaled"
                << std::endl;
  }
  const Calib& at = input.object();

  ViewsOutput viewsOutput;
  if (!viewsOutput.resolve(o.views)) return 1;
  Views& views = viewsOutput.object();
  for (const Photo& photo : at.photos) {
    if (auto view = makeView(at, photo, o.v1)) views.insert(*view);
  }
  std::cout << "OK" << std::endl;

  TracksOutput tracksOutput;
  if (!tracksOutput.resolve(o.tracks)) return 1;
  Tracks& tracks = tracksOutput.object();
  std::cout << "Converting tracks... " << std::flush;
  tracks = makeTracks(at);
  tracks.restrictToViews(views);
  std::cout << tracks.size() << " tracks" << std::endl;

  keepWellConditioned(tracks, views, o.angleMin);
  std::cout << tracks.size() << " well-conditioned tracks left" << std::endl;

  if (clipping) {
    for (View& view : views) {
      if (view.farDepth != 0) continue;
      view.nearDepth = clipping->nearDepth;
      view.farDepth = clipping->farDepth;
    }
  } else {
    views.computeDepthRanges(tracks, o.clipFactor, 0.01);
    std::cout << "Robust clipping planes computed" << std::endl;
  }

  keepInFrustums(tracks, views);
  std::cout << tracks.size() << " tracks in at least two view frustums left" << std::endl;

  if (viewsOutput.isFile() && !views.save(viewsOutput.path())) return 1;
  if (tracks.empty()) return 0;
  if (tracksOutput.isFile()) {
    Tracks::SaveOptions save;
    save.visibility = true;
    save.binary = true;
    if (!tracks.save(tracksOutput.path(), save)) return 1;
  }
  return 0;
}

}  // namespace KVT
