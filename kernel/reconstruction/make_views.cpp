/*
 * Turns a calibrated image block into views with projection matrices and into tracks filtered by
 * viewing angle and by frustum. The stage first applies the optional local frame and the image
 * scale to a copy of the block, then makes the views, makes the tracks, settles the depth ranges
 * and filters by frustum. The order matters: views read cameras and poses that are already
 * changed, the angle test looks up the finished views, and the frustum test comes after the depths
 * are set. The tool function around it parses the options, resolves input and outputs, and saves
 * the results that are files.
 */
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
#include "core/number_text.h"
#include "core/part_file.h"
#include "core/path_utils.h"
#include "core/tool_frame.h"
#include "data/tool_objects.h"
#include "data/track_filter.h"
#include "geodesy/ellipsoid.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/make_views_internal.h"

namespace KVT {
namespace make_views {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::istringstream classicStream(const std::string& text) {
  std::istringstream in(text);
  // The classic locale fixes the decimal point, so "48.5 2.3" reads the same under any global
  // locale.
  in.imbue(std::locale::classic());
  return in;
}

std::string idText(int32_t id, const char* suffix) {
  char text[32];
  // Pads to at least six digits: 42 with ".tif" gives "000042.tif". The longest suffix used here
  // has 18 characters, which with an 11-character id still fits the buffer.
  std::snprintf(text, sizeof text, "%06d%s", id, suffix);
  return text;
}

}  // namespace

std::optional<GeoOrigin> parseOrigin(const std::string& text) {
  auto in = classicStream(text);
  GeoOrigin origin;
  if (!(in >> origin.latitude >> origin.longitude)) return std::nullopt;
  // The comparisons are negated so that NaN is refused too; the limits 90 and 180 themselves pass.
  if (!(std::fabs(origin.latitude) <= 90) || !(std::fabs(origin.longitude) <= 180))
    return std::nullopt;
  return origin;
}

std::optional<GeoOrigin> poseCentroidOrigin(const Calib& at) {
  if (at.poses.empty()) return std::nullopt;
  Vec3 sum{0, 0, 0};
  for (const Pose& pose : at.poses) sum = sum + pose.transform.center;
  // The mean of the ECEF centres may lie off the ellipsoid's surface. That does no harm, as its
  // height is not used.
  const Vec3 mean = (1.0 / static_cast<double>(at.poses.size())) * sum;
  const Vec3 geodetic = Ellipsoid().ecefToGeodetic(mean);
  const auto rounded = [](double radians) {
    // Rounds to five decimals of a degree, about a metre on the ground: 48.123456 becomes
    // 48.12346. The rounded value is both saved and used for the move, so the two agree.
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
      // Ten significant digits are enough for a rounded centroid such as -179.12345, which has
      // eight.
      file.precision(10);
      file << origin.latitude << " " << origin.longitude;
      // Closed before the state is read and before the commit, so that a failed flush counts as a
      // failed write.
      file.close();
      written = static_cast<bool>(file);
    }
  }
  // The commit is also told of a failed write, so a file that could not be opened, written or
  // committed ends in the same message.
  if (!part.commit(written, kFileTimeout)) {
    std::cerr << "Error: failed to open file '" << path.string() << "' for writing" << std::endl;
    return false;
  }
  return true;
}

void moveToLocalENU(Calib& at, const GeoOrigin& origin) {
  const RigidTransform toENU =
      Ellipsoid().ecefToENU(origin.latitude * kPi / 180, origin.longitude * kPi / 180);
  // A rotation's transpose is its inverse, so this leads from the local axes back to the ECEF
  // axes.
  const KVT::Matrix_3 back = toENU.rotation.transposed();
  // A point y of the local frame is the ECEF point back y + c; a pose R (x - o) then sees it as
  // R back (y - toENU(o)).
  for (Pose& pose : at.poses) {
    // Points and poses move together, so each point keeps its coordinates in the camera's frame,
    // and image measures and intrinsics need no change.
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
  // Kept by camera index because the loop overwrites the sizes the ratios come from, and the
  // measures need them afterwards.
  std::vector<Ratio> ratios(at.cameras.size());
  for (size_t i = 0; i < at.cameras.size(); ++i) {
    Camera& c = at.cameras[i];
    // The cast cuts to whole pixels, so the real ratio can differ from s and differ between x and
    // y: 4001 pixels at 0.5 give 2000, a ratio of 0.49988. The intrinsics follow that ratio, not
    // s.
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
    // Makes focalLength * aspectRatio scale by r.y, since (f * r.x) * (a * r.y / r.x) = f * a *
    // r.y.
    c.aspectRatio = c.aspectRatio * r.y / r.x;
  }
  size_t unscaled = 0;
  const auto scale = [&](std::vector<CalibPoint>& points) {
    for (CalibPoint& point : points) {
      for (ImageMeasure& measure : point.measures) {
        const auto photo = at.photos.find(measure.photoId);
        // A missing photo gives the end iterator of the cameras, so the one test below covers a
        // missing photo and a missing camera.
        const auto camera =
            photo == at.photos.end() ? at.cameras.end() : at.cameras.find(photo->cameraId);
        if (camera == at.cameras.end()) {
          ++unscaled;
          continue;
        }
        // The camera's position in the container is its index in ratios; no camera is added or
        // removed between the two loops.
        const Ratio& r = ratios[static_cast<size_t>(camera - at.cameras.begin())];
        measure.x *= r.x;
        measure.y *= r.y;
      }
    }
  };
  scale(at.tiePoints);
  scale(at.controlPoints);
  // The scale is now contained in the sizes, intrinsics and measures, so a second call would
  // change nothing.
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
  // A rotation of all zeros counts as no pose, as it could not give a projection.
  if (pose == at.poses.end() || pose->transform.rotation.isZero()) {
    std::cerr << "Warning: photo " << photo.id << " has no pose; no view is made" << std::endl;
    return std::nullopt;
  }
  const Camera& c = *camera;
  View view;
  view.id = photo.id;
  view.level = 0;
  // The corners are the first and last pixel: 4000 x 3000 gives (0, 0) to (3999, 2999).
  view.imageRectangle = Box2i(0, 0, c.width - 1, c.height - 1);
  view.nearDepth = photo.nearDepth;
  view.farDepth = photo.farDepth;
  // World to camera: the mounting after the pose, x -> Rm (R (x - o) - cm).
  const RigidTransform& p = pose->transform;
  const KVT::Matrix_3 rotation = c.mounting.rotation * p.rotation;
  // The centre is the x for which R (x - o) - cm is zero, hence o + R^T cm. With t = rotation *
  // center, the projection below is K (rotation x - t).
  const Vec3 center = p.center + p.rotation.transposed() * c.mounting.center;
  const Vec3 t = rotation * center;
  view.setProjection(c.calibrationMatrix() * KVT::Affine_3(rotation, {-t[0], -t[1], -t[2]}));

  const bool distorted = !c.distortion.isNull();
  const bool masked = !at.photoMaskPath(photo).empty();
  // Version 1 names depend on the distortion, 000042_nd.tif or 000042.tif for photo 42. Such a
  // view returns early, with the full rectangle and no source set.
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
    // Only a distorted camera is cropped to its valid area. An empty area drops the photo, as a
    // missing camera or pose does.
    const Box2i valid = c.validArea();
    if (valid.isEmpty()) {
      std::cerr << "Warning: the camera of photo " << photo.id
                << " has no valid area; no view is made" << std::endl;
      return std::nullopt;
    }
    // Follows the projection and source settings because the cropped view is derived from this one
    // and replaces it.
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
  // Sized up front, so each iteration below writes just its own element and needs no lock, and the
  // order is the same for any number of threads.
  Tracks tracks(controls + at.tiePoints.size());
  const int64_t n = static_cast<int64_t>(tracks.size());
  // Mostly allocations of visibility lists, which the threads' own heaps serve in parallel.
#pragma omp parallel for schedule(static) if (n > 10000)
  for (int64_t i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Control points come first: with 3 of them, tracks 0 to 2 are control points and track 3 is
    // the first tie point.
    const CalibPoint& point = k < controls ? at.controlPoints[k] : at.tiePoints[k - controls];
    Track& track = tracks[k];
    track.position = point.position;
    track.visibility.reserve(point.measures.size());
    for (const ImageMeasure& measure : point.measures) track.visibility.push_back(measure.photoId);
  }
  return tracks;
}

void keepWellConditioned(Tracks& tracks, const Views& views, double angleMinDegrees) {
  // The cosine falls as the angle grows, so a wide enough pair has a cosine below c0. For 2
  // degrees c0 is 0.99939; rays 3 degrees apart give 0.99863 and keep the track.
  const double c0 = std::cos(angleMinDegrees * kPi / 180);
  keepTracksInOrder(tracks, [&](const Track& track) {
    // Reuses its memory from track to track, with a separate buffer per thread, and therefore has
    // to be cleared for each track.
    thread_local std::vector<Vec3> rays;
    rays.clear();
    for (int32_t id : track.visibility) {
      const auto view = views.find(id);
      if (view != views.end()) rays.push_back(track.position - view->camera.center);
    }
    for (size_t i = 0; i < rays.size(); ++i) {
      for (size_t j = i + 1; j < rays.size(); ++j) {
        const double lengths = dot(rays[i], rays[i]) * dot(rays[j], rays[j]);
        // One pair is enough. A ray of length zero, from a point at a camera's centre, has no
        // direction and is passed over; a track with fewer than two rays finds no pair and is
        // dropped.
        if (lengths > 0 && dot(rays[i], rays[j]) / std::sqrt(lengths) < c0) return true;
      }
    }
    return false;
  });
}

void keepInFrustums(Tracks& tracks, const Views& views) {
  // The restriction must come first, because the test counts what it leaves: a track of three
  // views that loses two is dropped.
  tracks.restrictToFrustums(views);
  keepTracksInOrder(tracks, [](const Track& track) { return track.visibility.size() >= 2; });
}

}  // namespace make_views

namespace {

using namespace make_views;

struct Clipping {
  double nearDepth = 0;
  double farDepth = 0;
};

std::optional<Clipping> parseClipping(const std::string& text) {
  auto in = classicStream(text);
  Clipping c;
  // Reads the two numbers without judging them; their range is tested in check, which has to run
  // before the values are used.
  if (!(in >> c.nearDepth >> c.farDepth)) return std::nullopt;
  return c;
}

}  // namespace

MakeViewsStage::Options::Options()
    : input(std::string("AT.") + binExtension()),
      views(std::string("views.") + binExtension()),
      tracks(std::string("tie_points.") + kvtExtension()) {}

std::optional<OptionRefusal> MakeViewsStage::Options::check() const {
  // Negated so that NaN is refused. 180 is excluded because its cosine is -1, and no pair of rays
  // could fall below that.
  if (!(angleMin >= 0 && angleMin < 180))
    return OptionRefusal{"Error: angle_min " + numberText(angleMin, 6) +
                         " is not an angle in [0, 180) degrees"};
  if (!(clipFactor > 0) || !std::isfinite(clipFactor))
    return OptionRefusal{"Error: clipfactor " + numberText(clipFactor, 6) +
                         " is not a positive number"};
  if (!clipping.empty()) {
    const std::optional<Clipping> c = parseClipping(clipping);
    if (!c)
      return OptionRefusal{"Failed to read clipping plane distances from \"" + clipping + "\""};
    // Equal distances are refused too, as they leave no depth between the planes. An infinite far
    // distance passes the comparison and is caught by the separate test.
    if (!(c->nearDepth >= 0 && c->farDepth > c->nearDepth) || !std::isfinite(c->farDepth))
      return OptionRefusal{"Error: clipping \"" + clipping +
                           "\" is not a near and a far distance with 0 <= near < far"};
  }
  // The origin is looked at only when the local frame is asked for; otherwise its text has no
  // effect.
  if (localENU && !localOrigin.empty() && !parseOrigin(localOrigin))
    return OptionRefusal{"Failed to read origin of the East-North-Up referential from \"" +
                         localOrigin + "\""};
  return std::nullopt;
}

const lvx::jobs::OptionTable<MakeViewsStage::Options>& MakeViewsStage::optionTable() {
  using O = Options;
  // Built on the first call and shared by later ones; the language makes this initialisation
  // thread-safe.
  static const auto table =
      lvx::jobs::OptionTable<O>("Converts AT to views\nMakeViews [input] [output_dir]")
          .value("input,i", &O::input, "input AT filename")
          .value("views", &O::views, "output views filename")
          .value("tracks", &O::tracks, "output tracks filename")
          .value("angle_min", &O::angleMin,
                 "Filters tie points: minimum angle of visibility rays of a tracks, in degrees "
                 "(not used if bbox specified)")
          .value("clipping", &O::clipping,
                 "clipping plane distances in \"near far\" format (default: estimate from "
                 "tie/control points)")
          .value("clipfactor", &O::clipFactor,
                 "multiplicative factor provisioned when estimating camera near/far clipping "
                 "planes from tie/control points")
          .flag("local_enu", &O::localENU, "use a local East-North-Up referential")
          .value("local_origin", &O::localOrigin,
                 "origin of the East-North-Up referential, in \"lat_degrees lon_degrees\" format "
                 "(default: centroid of pose centers)")
          .value("local_filename", &O::localFilename, "output local referential filename")
          .flag("v1", &O::v1, "Compatibility mode for Master version 1")
          .positional("input");
  return table;
}

int MakeViewsStage::run(const Calib& given, Views& views, Tracks& tracks, const Options& o) {
  // Checked here as well as in the tool, because a caller can come straight to the stage. The
  // parsing further down relies on it.
  if (const auto refusal = o.check()) return printRefusal(*refusal);
  // The caller's AT is read in place and copied only when it has to change.
  std::optional<Calib> copy;
  // The first call makes the copy and later calls return it, so the frame change and the scaling
  // add up on one object.
  const auto writable = [&]() -> Calib& {
    if (!copy) copy = given;
    return *copy;
  };
  const auto current = [&]() -> const Calib& { return copy ? *copy : given; };

  if (o.localENU) {
    std::optional<GeoOrigin> origin =
        o.localOrigin.empty() ? poseCentroidOrigin(given) : parseOrigin(o.localOrigin);
    // A given origin has already passed the check, so only a centroid can be missing here: no
    // poses, or a result that is not finite.
    if (!origin) {
      std::cerr << "Error: the AT has no pose whose centroid could be the origin of the "
                   "East-North-Up referential"
                << std::endl;
      return 1;
    }
    const std::filesystem::path referential(o.localFilename);
    if (referential.has_parent_path() && !makeDirectories(referential.parent_path())) return 1;
    std::cout << "Setting local ENU referential to latitude=" << origin->latitude
              << " ; longitude=" << origin->longitude << std::endl;
    // Written before anything is moved, so a failure ends the run with views and tracks still
    // untouched.
    if (!writeLocalReferential(referential, *origin)) return 1;
    moveToLocalENU(writable(), *origin);
  }

  const double scale = current().downsamplingRate;
  // The usual scale of 1 avoids the copy. NaN differs from 1 as well, so it comes in here and is
  // refused.
  if (scale != 1) {
    if (!(scale > 0) || !std::isfinite(scale)) {
      std::cerr << "Error: the image scale " << scale << " of the AT is not a positive number"
                << std::endl;
      return 1;
    }
    const size_t unscaled = applyImageScale(writable());
    if (unscaled > 0)
      std::cerr << "Warning: " << unscaled
                << " image measures name a photo or camera that is missing; they are not scaled"
                << std::endl;
  }
  // Bound only after the last possible change: a reference taken earlier could still point at the
  // caller's object instead of the copy.
  const Calib& at = current();

  for (const Photo& photo : at.photos) {
    // A photo that gives no view has had its warning and is left out; the run goes on.
    if (auto view = makeView(at, photo, o.v1)) views.insert(*view);
  }
  std::cout << "OK" << std::endl;

  std::cout << "Converting tracks... " << std::flush;
  tracks = makeTracks(at);
  // Measures may name photos that got no view, so the tracks are cut to the views that exist
  // before they are counted and filtered.
  tracks.restrictToViews(views);
  std::cout << tracks.size() << " tracks" << std::endl;

  keepWellConditioned(tracks, views, o.angleMin);
  std::cout << tracks.size() << " well-conditioned tracks left" << std::endl;

  if (const std::optional<Clipping> clipping =
          o.clipping.empty() ? std::nullopt : parseClipping(o.clipping)) {
    for (View& view : views) {
      // A far depth of 0 means that the photo brought none. Depths that came with a photo win over
      // the option.
      if (view.farDepth != 0) continue;
      view.nearDepth = clipping->nearDepth;
      view.farDepth = clipping->farDepth;
    }
  } else {
    // Uses the tracks that passed the angle filter, so points with nearly parallel rays have no
    // part in the estimate.
    views.computeDepthRanges(tracks, o.clipFactor, 0.01);
    std::cout << "Robust clipping planes computed" << std::endl;
  }

  // Has to come last, since a view's frustum is bounded by the near and far depths settled just
  // above.
  keepInFrustums(tracks, views);
  std::cout << tracks.size() << " tracks in at least two view frustums left" << std::endl;
  return 0;
}

int MakeViews(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  MakeViewsStage::Options o;
  if (const std::optional<int> end = MakeViewsStage::optionTable().parse(argc, argv, o))
    return *end;
  // Bad values end the tool before the input is read or an output is resolved.
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  plainATReadable = true;
  CalibInput input;
  if (!input.resolve(o.input)) return 1;
  ViewsOutput viewsOutput;
  if (!viewsOutput.resolve(o.views)) return 1;
  TracksOutput tracksOutput;
  if (!tracksOutput.resolve(o.tracks)) return 1;
  // References into the output objects: the stage fills them in place, and only outputs that are
  // files need saving afterwards.
  Views& views = viewsOutput.object();
  Tracks& tracks = tracksOutput.object();
  if (MakeViewsStage::run(input.object(), views, tracks, o) != 0) return 1;

  if (viewsOutput.isFile() && !views.save(viewsOutput.path())) return 1;
  // An empty result is not a failure: the views are already saved, no track file is written, and
  // the tool returns 0.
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
