/*
 * Detects the keypoints of the photos of an AT and writes a keypoint file for each, with a colour
 * per keypoint. ExtractKeysStage::run, for an AT in memory, and ExtractKeys, for a command line,
 * both check the options, print the memory and end in extract(). That function works through a
 * list of photos, keeps files that can already be read unless forced, and locks the file it is
 * about to write, so several processes can share one AT. extractKeysFromPhoto does the work on one
 * photo and tells by its outcome whether the run goes on. The AT is only read.
 */
#include "at/features/extract_keys.h"

#include <omp.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <list>

#include "at/base/tool_values.h"
#include "at/features/extract_keys_internal.h"
#include "at/features/keypoint_file.h"
#include "at/features/sift_detector.h"
#include "core/application.h"
#include "core/path_utils.h"
#include "core/semaphore_file.h"
#include "core/system_memory.h"
#include "core/tool_frame.h"
#include "core/tool_launcher.h"
#include "data/calib.h"
#include "data/grey_image.h"
#include "data/image_cache.h"
#include "data/tool_objects.h"
#include "geodesy/ellipsoid.h"

namespace KVT {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since `start`, in seconds.
double elapsedSeconds(Clock::time_point start) {
  // The cast drops what is below a millisecond: 1234.9 ms gives 1.234.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() /
         1000.0;
}

void printMemory() {
  // Whole megabytes of 1048576 bytes, rounded down: 1572864 bytes print as 1MB. An amount that
  // cannot be found prints as "unknown", without a unit.
  const auto megabytes = [](const std::optional<std::uint64_t>& bytes, const char* unit) {
    return bytes ? std::to_string(*bytes / 1048576) + unit : std::string("unknown");
  };
  std::cout << "Starting extraction. Total system memory: " << megabytes(totalSystemMemory(), "MB")
            << ". Available system memory: " << megabytes(availableSystemMemory(), "MB") << "."
            << std::endl;
}

// The number of keypoints a keypoint file holds; nothing when its header cannot be read.
std::optional<std::int64_t> keypointCount(const std::filesystem::path& path) {
  std::int32_t version = 0, width = 0, height = 0;
  std::vector<std::int32_t> counts;
  if (!std::filesystem::exists(path) || !loadKeypoints(version, counts, width, height, path))
    return std::nullopt;
  // Summed in 64 bits, so that several large 32-bit counts cannot overflow.
  std::int64_t sum = 0;
  for (std::int32_t c : counts) sum += c;
  return sum;
}

// What became of one photo.
enum class PhotoOutcome { Saved, Unreadable, Unsaved };

// Detects, colours, saves and reports the keypoints of one photo; reports its failures itself.
// A photo or mask that cannot be read gives no keypoint file: the matching after the extraction
// could not do without it. Keypoints that cannot be saved end the run: the disk that refused one
// file refuses the next.
PhotoOutcome extractKeysFromPhoto(const Calib& at, const Photo& photo, LSF_SIFT_Detector& detector,
                                  bool automaticTilts, std::string& unreadable) {
  const float tilt =
      automaticTilts ? automaticTilt(at, photo) : static_cast<float>(photo.extraFactor);
  // Written as a negation so that NaN is refused with zero and negative values; isfinite stops
  // infinity. The automatic tilt stays between 0.5 and 2, so this concerns the factor stored in
  // the photo.
  if (!(tilt > 0) || !std::isfinite(tilt)) {
    std::cerr << "Error: Invalid tilt " << tilt << " of photo " << photo.id << std::endl;
    return PhotoOutcome::Saved;
  }
  const Clock::time_point start = Clock::now();
  const std::filesystem::path imagePath = at.absoluteImagePath(photo);
  RgbImage colour;
  if (!ImageCache::instance().load(colour, imagePath, ImageCache::FullResHQ)) {
    unreadable = "Cannot load \"" + imagePath.string() + "\"";
    std::cerr << unreadable << std::endl;
    return PhotoOutcome::Unreadable;
  }
  // The size of the photo as loaded; it is saved with the keypoints, while the downsampling rate
  // goes to the detector separately.
  const int W = colour.width(), H = colour.height();
  std::vector<Keypoint> keypoints;
  detector.detect(greyImage(colour), keypoints, tilt, static_cast<float>(at.downsamplingRate));

  if (!at.photoMaskPath(photo).empty()) {
    const std::filesystem::path maskPath = at.maskFilePath(photo);
    GreyImage mask;
    if (!loadImageAsGrey(mask, maskPath)) {
      unreadable = "Cannot load \"" + maskPath.string() + "\"";
      std::cerr << unreadable << std::endl;
      return PhotoOutcome::Unreadable;
    }
    std::vector<Keypoint> kept;
    // Keypoint coordinates are used as mask pixels without scaling: (12.7, 5.2) looks at pixel
    // (12, 5). A keypoint on a zero pixel, or beyond the edge of the mask, is dropped.
    for (const Keypoint& k : keypoints) {
      // Must come before the cast, which rounds towards zero: -0.5 would become pixel 0 and pass.
      // NaN fails the test too.
      if (!(k.x >= 0 && k.y >= 0)) continue;
      const int x = static_cast<int>(k.x), y = static_cast<int>(k.y);
      if (x < mask.width() && y < mask.height() && mask(x, y) != 0) kept.push_back(k);
    }
    keypoints.swap(kept);
  }

  // The factor 4 goes with the 0.25f below; change both together.
  const RgbImage reduced = reduceImage(colour, 4);
  std::vector<KeypointColour> colours;
  colours.reserve(keypoints.size());
  for (const Keypoint& k : keypoints) {
    // An empty reduced image still gives one default colour per keypoint, so that the two lists
    // saved together keep the same length and order.
    if (reduced.empty()) {
      colours.push_back({});
      continue;
    }
    // Keypoints of a photo without mask have not been checked against its borders, hence the
    // clamping on both sides. With a reduced width of 250, x = 1003 gives 250 and is brought back
    // to 249.
    const int x = std::min(static_cast<int>(std::max(0.25f * k.x, 0.f)), reduced.width() - 1);
    const int y = std::min(static_cast<int>(std::max(0.25f * k.y, 0.f)), reduced.height() - 1);
    const Rgb8& c = reduced(x, y);
    colours.push_back({c.r, c.g, c.b});
  }

  const std::filesystem::path keypointsPath = at.keypointsFilePath(photo);
  // Cleared so that an error left by some earlier call is not reported as the reason; if it is
  // still 0 after a failure, the general text is used.
  errno = 0;
  if (!saveKeypoints(keypoints, colours, W, H, keypointsPath)) {
    const std::string reason = errno ? std::strerror(errno) : "the keypoints cannot be written";
    std::cerr << "Cannot save \"" << keypointsPath.string() << "\": " << reason << std::endl;
    setToolFailureReason(reason);
    return PhotoOutcome::Unsaved;
  }
  // Only types 0 and 1 have a counter. A keypoint of a higher type counts in NbKP alone, so the
  // two numbers need not add up to it.
  std::size_t types[2] = {0, 0};
  for (const Keypoint& k : keypoints)
    if (k.type < 2) ++types[k.type];
  std::cout << "Id=" << photo.id << " NbKP=" << keypoints.size() << " Type=[" << types[0] << " "
            << types[1] << " ]";
  // The exact comparison works because automaticTilt returns exactly 1 for small tilts.
  if (tilt != 1) std::cout << " Tilt=" << tilt;
  std::cout << " Time=" << elapsedSeconds(start) << std::endl;
  return PhotoOutcome::Saved;
}

}  // namespace

// Gives the stretch for an oblique view, from the direction of the viewing axis at the photo's
// place on Earth. Axis (0, 0, 1), straight along the vertical: 1. Leaning 45 degrees to the east,
// (0.707, 0, 0.707): m = 1, t = 0.707, result 0.707. Leaning 45 degrees to the north, (0, 0.707,
// 0.707): m = 0.707, t = 1, result 1.414. Leaning strongly both ways leaves f at 1.
float automaticTilt(const Calib& at, const Photo& photo) {
  const auto camera = at.cameras.find(photo.cameraId);
  const auto pose = at.poses.find(photo.poseId);
  // Without a camera, a pose, a rotation or a centre there is no viewing axis, and 1 leaves the
  // photo as it is.
  if (camera == at.cameras.end() || pose == at.poses.end() || pose->transform.rotation.isZero() ||
      !isPointSet(pose->transform.center))
    return 1;
  const Ellipsoid wgs84;
  const Vec3 geodetic = wgs84.ecefToGeodetic(pose->transform.center);
  // A centre in a local frame, near the origin, lies more than 6300 km below the ellipsoid. The
  // negated test also catches a NaN height.
  if (!(geodetic[2] > -1000000)) return 1;  // not a geocentric centre
  // Read from right to left: from east, north and up at this place to geocentric axes, then to the
  // pose, then through the camera's mounting.
  const RigidTransform M =
      camera->mounting.compose(pose->transform.compose(wgs84.enuToECEF(geodetic[0], geodetic[1])));
  const Vec3 r = M.rotation.row(2);  // the viewing axis in east, north and up
  // Rounding can bring r[1] slightly above 1 in size; max keeps the root from giving NaN.
  const double m = std::sqrt(std::max(0.0, 1 - r[1] * r[1]));
  const double across = r[0] * r[0] + r[2] * r[2];
  // `across` is zero when the axis points exactly north or south; t = 0 then avoids 0/0, and f
  // stays 1.
  const double t = across > 0 ? std::sqrt(r[2] * r[2] / across) : 0;
  double f = 1;
  if (m > 0.9659)
    f = t;
  else if (t > 0.9659)
    f = 1 / m;
  // Limits very oblique views: t = 0.3 gives 0.5, and 1/m = 3 gives 2.
  f = std::max(std::min(f, 2.0), 0.5);
  // The upper bound is 1/0.9848, so a slight lean is ignored alike whether f came from t or from
  // 1/m.
  if (f < 0.9848 || f > 1.0154346060113728) return static_cast<float>(f);
  return 1;
}

namespace {

// The extraction after the memory line, on a loaded AT.
int extract(const Calib& at, const ExtractKeysStage::Options& o) {
  // Copies, since the options are const. "high" scales whatever thresholds were given, not just
  // the defaults: 0.08 and 10 become 0.02 and 1.
  float thres1 = o.thres1, thres2 = o.thres2;
  if (o.density == "high") {
    thres2 /= 10;
    thres1 *= 0.25f;
  }
  if (!(at.downsamplingRate > 0) || !std::isfinite(at.downsamplingRate)) {
    std::cerr << "Error: Invalid photo downsampling rate " << at.downsamplingRate << std::endl;
    return 1;
  }
  // One detector serves all the photos. The arguments are not in the order of the option names:
  // num3 comes before num1, and thres2 before thres1.
  LSF_SIFT_Detector detector(o.num3, o.num1, o.num2, thres2, thres1, o.megapixels);
  if (!o.previews.empty()) ImageCache::instance().setDirectory(o.previews);

  const Clock::time_point start = Clock::now();
  // Positions in at.photos still to do. Every pass of the outer loop removes one of them or ends
  // the run, so it cannot turn for ever.
  std::list<std::size_t> work;
  for (std::size_t i = 0; i < at.photos.size(); ++i) work.push_back(i);
  // The photos that could not be read: the others are still done, so that a run after the photos
  // are mended keeps their keypoints.
  std::string firstUnreadable;
  std::size_t unreadableCount = 0;
  while (!work.empty()) {
    for (auto entry = work.begin(); entry != work.end();) {
      const Photo& photo = at.photos[*entry];
      const std::filesystem::path path = at.keypointsFilePath(photo);
      if (!o.force) {
        // A file whose header cannot be read would fail every later matching: compute it again.
        if (const std::optional<std::int64_t> count = keypointCount(path)) {
          std::cout << "Id=" << photo.id
                    << " Keeping previously extracted keypoints. NbKP=" << *count << std::endl;
          // Erasing invalidates `entry`, so the inner loop must be left at once; the next pass
          // starts again from the front. If photo 0 was held by another process and photo 1 has
          // just been done, photo 0 is tried again before photo 2.
          work.erase(entry);
          break;
        }
      }
      const std::filesystem::path folder = path.parent_path();
      if (!folder.empty() && !makeDirectories(folder)) {
        std::cerr << "Error: failed to create directory \"" << folder.string() << "\"" << std::endl;
        return 1;
      }
      SemaphoreFile lock(path);
      const bool last = std::next(entry) == work.end();
      // The first attempt does not wait, so a photo held elsewhere is passed over while others
      // remain. At the end of the list there is nothing else to turn to, and the lock is awaited
      // for up to 60 seconds.
      if (lock.lock(false, Timeout(0)) || (last && lock.lock(false, std::chrono::seconds(60)))) {
        std::string unreadable;
        const PhotoOutcome outcome =
            extractKeysFromPhoto(at, photo, detector, o.automaticTilts, unreadable);
        // Released before the outcome is examined, so that the early return below comes after it.
        lock.unlock();
        if (outcome == PhotoOutcome::Unsaved) return 1;
        // The count goes up for unreadable photos only, and the text of the first one is kept for
        // the final message.
        if (outcome == PhotoOutcome::Unreadable && unreadableCount++ == 0)
          firstUnreadable = unreadable;
        work.erase(entry);
        break;
      }
      // Reached after the long wait has failed too; the photos done so far keep their files.
      if (last) {
        std::cerr << "Error: failed to lock \"" << path.string() << "\"" << std::endl;
        return 1;
      }
      ++entry;  // another process holds it: come back to it later
    }
  }
  std::cout << at.photos.size() << " photos processed in " << elapsedTimeText(elapsedSeconds(start))
            << "s" << std::endl;
  if (unreadableCount == 0) return 0;
  // With 3 unreadable photos the reason names the first and adds "and 2 other photos".
  if (unreadableCount > 1)
    firstUnreadable += " and " + std::to_string(unreadableCount - 1) + " other photos";
  std::cerr << "Error: no keypoints for " << unreadableCount << " of " << at.photos.size()
            << " photos" << std::endl;
  setToolFailureReason(firstUnreadable);
  return 1;
}

}  // namespace

std::optional<OptionRefusal> ExtractKeysStage::Options::check() const {
  constexpr int kMaxScalesPerOctave = 100;
  // -1 is the lowest value accepted for num1 and num3, while num2 must lie between 1 and 100.
  if (num1 < -1) return invalidOptionValue("num1", num1);
  if (num2 < 1 || num2 > kMaxScalesPerOctave) return invalidOptionValue("num2", num2);
  if (num3 < -1) return invalidOptionValue("num3", num3);
  // Zero is allowed; the negated comparison refuses NaN as well as negative values. The same holds
  // for thres2 and the megapixels.
  if (!(thres1 >= 0) || !std::isfinite(thres1)) return invalidOptionValue("thres1", thres1);
  if (!(thres2 >= 0) || !std::isfinite(thres2)) return invalidOptionValue("thres2", thres2);
  if (!(megapixels >= 0) || !std::isfinite(megapixels))
    return invalidOptionValue("nb_Mpixels_max", megapixels);
  if (!density.empty() && density != "high")
    return OptionRefusal{"Invalid keypoints density", true};
  return std::nullopt;
}

int ExtractKeysStage::run(const Calib& at, const Options& options) {
  if (const auto refusal = options.check()) return printRefusal(*refusal);
  // Lives until the return, so the thread setting covers the whole extraction.
  const ScopedOpenMPThreads threads(options.threads);
  printMemory();
  return extract(at, options);
}

// The table is built at the first call and kept until the program ends, so the reference stays
// valid. The member pointers tell parse which field of Options a name fills.
const lvx::jobs::OptionTable<ExtractKeysStage::Options>& ExtractKeysStage::optionTable() {
  using O = Options;
  // The thread option of the frame comes between "nb_Mpixels_max" and "force" in the description;
  // the order plays no part in parsing.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          ToolDescription{"ExtractKeys: Extract keypoints from photographs", false, "omp", false})
          .value("num1", &O::num1, "number #1")
          .value("num2", &O::num2, "number #2")
          .value("num3", &O::num3, "number #3")
          .value("thres1", &O::thres1, "threshold #1")
          .value("thres2", &O::thres2, "threshold #2")
          .value("keypoints_density", &O::density,
                 "change keypoints density (possible values: high, default: none)")
          .value("nb_Mpixels_max", &O::megapixels,
                 "maximum number of megapixels (before downsampling). Photographs are reduced if "
                 "larger")
          .flag("force", &O::force, "recompute previously extracted keypoints")
          .flag("auto_TR", &O::automaticTilts, "special algo for aerial imagery")
          .value("previews", &O::previews,
                 "cache in which previews are written for further usage (default: none)")
          .frameThreads(&O::threads);
  return table;
}

int ExtractKeys(int argc, char** argv) {
  if (beginRun(argc, argv)) return 0;
  ExtractKeysStage::Options o;
  lvx::jobs::ToolPaths paths;
  // A value here is the exit code of a run that ends with the parsing; without one, `o` and
  // `paths` are filled and the run goes on.
  if (const std::optional<int> end = ExtractKeysStage::optionTable().parse(argc, argv, o, &paths))
    return *end;
  if (const auto refusal = o.check()) return printRefusal(*refusal);

  // The memory line comes before the AT is loaded.
  printMemory();
  // Set before the handle is made, as the AT is loaded in its construction.
  plainATReadable = true;
  CalibHandle input(paths.input, Calib::kAllSections);
  if (!input.loaded) return 1;
  // The results are the keypoint files, so the AT is not saved and no output path is used.
  return extract(*input.at, o);
}

}  // namespace KVT
