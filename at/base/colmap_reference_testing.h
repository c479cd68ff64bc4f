#pragma once

// The reference of the orientation benchmarks: an installed COLMAP run as separate processes
// (feature extraction on the CPU with one camera, exhaustive matching, incremental mapping) on a
// photo set, with the wall time and peak memory of each command and the oriented poses read back
// from its text model. Nothing of it is linked: the program is found on PATH at run time
// (at/job/colmap_benchmarks.sh installs it for the benchmarks only).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/system_memory.h"
#include "data/calib.h"
#include "testing/measured_run.h"
#include "testing/program_on_path.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

// The COLMAP program: $LVX_COLMAP when set, else "colmap" on PATH.
inline std::optional<std::filesystem::path> findColmap() {
  if (const char* given = std::getenv("LVX_COLMAP")) return std::filesystem::path(given);
  return programOnPath("colmap");
}

struct ColmapCommand {
  std::string name;
  MeasuredRun run;
};

// An oriented photo of the reference, as our poses hold it: `rotation` takes world directions
// into the camera (its rows are the camera's axes), `center` is the centre in the world.
struct ColmapPose {
  KVT::Matrix_3 rotation;
  KVT::Vec3 center{0, 0, 0};
};

struct ColmapResult {
  std::vector<ColmapCommand> commands;
  int extractionThreads = 0;
  bool ok = false;                          // every command ended with 0 and a model was read
  std::map<std::string, ColmapPose> poses;  // by photo file name
  std::string camera;                       // the camera line of the model: model and parameters
  std::size_t points = 0;
  double meanReprojection = 0;  // pixels, mean of the points' mean errors
  double seconds(const std::string& command) const {
    for (const ColmapCommand& c : commands)
      if (c.name == command) return c.run.seconds;
    return 0;
  }
};

namespace colmap_detail {

inline KVT::Matrix_3 rotationOfQuaternion(double w, double x, double y, double z) {
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  w /= n, x /= n, y /= n, z /= n;
  KVT::Matrix_3 r;
  r(0, 0) = 1 - 2 * (y * y + z * z), r(0, 1) = 2 * (x * y - w * z), r(0, 2) = 2 * (x * z + w * y);
  r(1, 0) = 2 * (x * y + w * z), r(1, 1) = 1 - 2 * (x * x + z * z), r(1, 2) = 2 * (y * z - w * x);
  r(2, 0) = 2 * (x * z - w * y), r(2, 1) = 2 * (y * z + w * x), r(2, 2) = 1 - 2 * (x * x + y * y);
  return r;
}

// Lines of a text model file without its comments.
inline std::vector<std::string> dataLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// images.txt holds two lines per image: "ID QW QX QY QZ TX TY TZ CAMERA_ID NAME", then its
// observations. A world point X lands at R X + t in the camera.
inline bool readModel(const std::filesystem::path& folder, ColmapResult& result) {
  const std::vector<std::string> images = dataLines(folder / "images.txt");
  if (images.empty()) return false;
  for (std::size_t i = 0; i < images.size(); i += 2) {
    std::istringstream in(images[i]);
    in.imbue(std::locale::classic());
    long id = 0, cameraId = 0;
    double qw, qx, qy, qz, tx, ty, tz;
    std::string name;
    if (!(in >> id >> qw >> qx >> qy >> qz >> tx >> ty >> tz >> cameraId >> name)) return false;
    ColmapPose pose;
    pose.rotation = rotationOfQuaternion(qw, qx, qy, qz);
    const KVT::Vec3 t{tx, ty, tz};
    const KVT::Vec3 rt = pose.rotation.transposed() * t;
    pose.center = {-rt[0], -rt[1], -rt[2]};
    result.poses[name] = pose;
  }
  const std::vector<std::string> cameras = dataLines(folder / "cameras.txt");
  if (!cameras.empty()) result.camera = cameras.front();
  double errors = 0;
  for (const std::string& line : dataLines(folder / "points3D.txt")) {
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    long id;
    double x, y, z, r, g, b, error;
    if (in >> id >> x >> y >> z >> r >> g >> b >> error) {
      errors += error;
      ++result.points;
    }
  }
  result.meanReprojection = result.points ? errors / static_cast<double>(result.points) : 0;
  return true;
}

}  // namespace colmap_detail

// The calibration the reference starts from (our camera's): one camera for all photos, radial
// distortion and focal refined by its bundle adjustment, as our AT's "Adjust" policies do.
struct ColmapCamera {
  double focal = 0;
  double cx = 0, cy = 0;
};

// Threads of the reference's CPU extraction: about 1.9 GB each on photos of 6 megapixels, so at
// most one per 4 GB of the memory now available (an extraction on every core of a shared machine
// was ended by the kernel for want of memory).
inline int extractionThreads(int threads) {
  const std::optional<std::uint64_t> available = KVT::availableSystemMemory();
  const std::uint64_t perThread = 4ull << 30;
  const int affordable = available ? static_cast<int>(*available / perThread) : 1;
  return std::max(1, std::min(threads, affordable));
}

// Runs the reference in `work` (created) on the named photos of `images` with `threads` threads
// (fewer for the extraction, see extractionThreads).
// Each command's output goes to "<work>/<command>.log".
inline ColmapResult runColmap(const std::filesystem::path& colmap,
                              const std::filesystem::path& images,
                              const std::vector<std::string>& photoNames,
                              const ColmapCamera& camera, const std::filesystem::path& work,
                              int threads) {
  namespace fs = std::filesystem;
  ColmapResult result;
  fs::remove_all(work);
  fs::create_directories(work / "sparse");
  {
    std::ofstream list(work / "images.list");
    for (const std::string& name : photoNames) list << name << "\n";
  }
  char params[160];
  std::snprintf(params, sizeof params, "%.6f,%.6f,%.6f,0", camera.focal, camera.cx, camera.cy);
  const std::string db = (work / "database.db").string();
  const std::string n = std::to_string(threads);
  result.extractionThreads = extractionThreads(threads);
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"feature_extractor",
       {"--database_path", db, "--image_path", images.string(), "--image_list_path",
        (work / "images.list").string(), "--ImageReader.single_camera", "1",
        "--ImageReader.camera_model", "SIMPLE_RADIAL", "--ImageReader.camera_params", params,
        "--SiftExtraction.use_gpu", "0", "--SiftExtraction.num_threads",
        std::to_string(result.extractionThreads)}},
      {"exhaustive_matcher",
       {"--database_path", db, "--SiftMatching.use_gpu", "0", "--SiftMatching.num_threads", n}},
      {"mapper",
       {"--database_path", db, "--image_path", images.string(), "--output_path",
        (work / "sparse").string(), "--Mapper.num_threads", n}},
  };
  for (const auto& [name, options] : commands) {
    std::vector<std::string> arguments = {colmap.string(), name};
    arguments.insert(arguments.end(), options.begin(), options.end());
    result.commands.push_back({name, runMeasured(arguments, work, work / (name + ".log"))});
    if (result.commands.back().run.exitCode != 0) return result;
  }
  // The mapper writes one numbered model per reconstructed group: the largest is the result.
  fs::path best;
  std::size_t bestImages = 0;
  for (const auto& entry : fs::directory_iterator(work / "sparse")) {
    const fs::path text = work / ("model_" + entry.path().filename().string());
    fs::create_directories(text);
    const MeasuredRun converted =
        runMeasured({colmap.string(), "model_converter", "--input_path", entry.path().string(),
                     "--output_path", text.string(), "--output_type", "TXT"},
                    work, work / "model_converter.log");
    if (converted.exitCode != 0) continue;
    const std::size_t count = colmap_detail::dataLines(text / "images.txt").size() / 2;
    if (count > bestImages) bestImages = count, best = text;
  }
  result.ok = !best.empty() && colmap_detail::readModel(best, result);
  return result;
}

// The truth with its poses replaced by the reference's, keyed by the photos' file names; photos
// the reference did not orient lose their poses.
inline KVT::Calib withColmapPoses(const KVT::Calib& truth, const ColmapResult& result) {
  KVT::Calib at = truth;
  std::set<std::int32_t> oriented;
  for (const KVT::Photo& photo : truth.photos) {
    const auto found = result.poses.find(truth.absoluteImagePath(photo).filename().string());
    if (found == result.poses.end()) continue;
    const auto pose = at.poses.find(photo.poseId);
    if (pose == at.poses.end()) continue;
    pose->transform.rotation = found->second.rotation;
    pose->transform.center = found->second.center;
    oriented.insert(photo.poseId);
  }
  at.poses.keepIds(oriented);
  return at;
}

}  // namespace lvx::testing
