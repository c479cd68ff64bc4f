#include "viewer/lvx_project.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "kernel/production/formats/lvx_scene_file.h"
#include "viewer/open_status.h"
#include "viewer/scene_arguments.h"
#include "viewer/viewer_log.h"

namespace lvx::viewer {
namespace {

// A number option meant as an integer: truncated; beyond the int range it counts as not given.
int toIntOrZero(const std::string& text) {
  const double value = std::trunc(toNumberOrZero(text));
  if (value < double(std::numeric_limits<int>::min()) ||
      value > double(std::numeric_limits<int>::max()))
    return 0;
  return int(value);
}

std::string joinAddress(const std::string& base, const std::string& path) {
  if (base.empty()) return path;
  const bool baseEnds = base.back() == '/' || base.back() == '\\';
  const bool pathStarts = !path.empty() && (path.front() == '/' || path.front() == '\\');
  return baseEnds || pathStarts ? base + path : base + "/" + path;
}

void joinWhenLocal(const std::string& urlBase, std::filesystem::path& path) {
  if (!path.empty() && !isServerAddress(path.string())) path = joinAddress(urlBase, path.string());
}

std::filesystem::path withSlashes(std::filesystem::path path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

double toNumberOrZero(const std::string& text) {
  std::size_t start = 0;
  if (!text.empty() && text[0] == '+') start = 1;
  if (start < text.size() && text[start] == '-' && start == 1) return 0;  // "+-1"
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + start, end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return 0;
  return value;
}

bool LVXProject::load(const std::filesystem::path& path) {
  return readArguments({path.string()}, path.parent_path());
}

bool LVXProject::readArguments(const std::vector<std::string>& arguments,
                               const std::filesystem::path& base) {
  if (arguments.empty()) return false;
  if (arguments.size() >= 2) return parseArguments(arguments, base);

  const std::string& path = arguments.front();
  std::vector<std::string> sceneArguments;
  const OpenStatus status = readSceneArguments(path, sceneArguments);
  switch (status.code) {
    case OpenStatus::COULD_NOT_DOWNLOAD_FILE:
      viewerLog(kViewerError, "Failed to download file '" + path + "': " + openStatusText(status));
      return false;
    case OpenStatus::FILE_TOO_RECENT:
      viewerLog(kViewerError, "Failed to load file '" + path + "': " + openStatusText(status));
      return false;
    case OpenStatus::COULD_NOT_OPEN_FILE:
      viewerLog(kViewerError, "Failed to load file '" + path + "'");
      return false;
    case OpenStatus::SUCCESS:
      break;
    default:
      fromSceneFile = false;
      return parseArguments(arguments, base);
  }

  fromSceneFile = true;
  const bool sceneIsAddress = isServerAddress(path);
  std::filesystem::path sceneBase;
  if (sceneIsAddress) {
    sceneFile = path;
  } else {
    sceneFile = std::filesystem::absolute(path);
    sceneBase = sceneFile.parent_path();
  }
  // Paths in scene files may use either separator.
  for (std::string& argument : sceneArguments) {
    if (argument.rfind("--", 0) == 0) break;
    std::replace(argument.begin(), argument.end(), '\\', '/');
  }
  if (!parseArguments(sceneArguments, sceneBase)) return false;
  logo = withSlashes(logo);
  environment = withSlashes(environment);
  skyDirectory = withSlashes(skyDirectory);
  secondModel = withSlashes(secondModel);
  animationFile = withSlashes(animationFile);
  if (sceneIsAddress) keepOnSceneServer();
  return true;
}

void LVXProject::keepOnSceneServer() {
  const std::string scene = sceneFile.string();
  const std::string origin = addressOrigin(scene);
  const std::string folder = scene.substr(0, scene.rfind('/') + 1);
  std::string refused;
  const auto resolve = [&](std::filesystem::path& path) {
    if (path.empty()) return true;
    std::string text = path.string();
    if (!isServerAddress(text)) {
      // Relative to the scene's folder, or to the server's root for a rooted path.
      text = text.front() == '/' ? origin + text.substr(1) : folder + text;
    }
    if (addressOrigin(text) != origin) {
      refused += (refused.empty() ? "" : " ") + path.string();
      return false;
    }
    path = text;
    return true;
  };
  models.erase(std::remove_if(models.begin(), models.end(),
                              [&](std::filesystem::path& model) { return !resolve(model); }),
               models.end());
  for (std::filesystem::path* resource : {&logo, &skyDirectory, &environment, &secondModel})
    if (!resolve(*resource)) resource->clear();
  if (!refused.empty())
    viewerLog(kViewerWarning, "Refused resources outside the scene's server: " + refused);
  baseDirectory.clear();
  remote = true;
}

bool LVXProject::parseArguments(const std::vector<std::string>& arguments,
                                const std::filesystem::path& base) {
  baseDirectory = base;
  std::size_t next = 0;
  models.clear();
  for (; next < arguments.size() && arguments[next].rfind("--", 0) != 0; ++next)
    models.emplace_back(arguments[next]);
  if (models.empty()) return false;

  bool navigationModeGiven = false;
  std::string unrecognized;
  while (next < arguments.size()) {
    const std::string& option = arguments[next++];
    const KVT::SceneOption* known = KVT::findSceneOption(option);
    if (!known) {
      unrecognized += (unrecognized.empty() ? "" : " ") + option;
      continue;
    }
    if (!known->takesValue) {
      instantLoading = instantLoading || option == "--instant_loading";
      continue;
    }
    if (next == arguments.size()) {
      if (option == "--title") viewerLog(kViewerWarning, "Failed to read --title argument");
      break;
    }
    const std::string& value = arguments[next++];
    if (option == "--title") {
      title = value;
    } else if (option == "--local") {
      localOrigin = value;
    } else if (option == "--srs") {
      srs = value;
    } else if (option == "--srs_origin") {
      srsOrigin = value;
    } else if (option == "--height_fix") {
      heightFix = toNumberOrZero(value);
    } else if (option == "--logo") {
      logo = value;
    } else if (option == "--navigation_mode") {
      navigationModeGiven = true;
      navigationMode = value == "hand" ? 0 : 1;
    } else if (option == "--min_height" || option == "--min_height_relative") {
      minHeightSet = true;
      minHeight = toNumberOrZero(value);
      minHeightRelative = option == "--min_height_relative";
    } else if (option == "--max_height" || option == "--max_height_relative") {
      maxHeightSet = true;
      maxHeight = toNumberOrZero(value);
      maxHeightRelative = option == "--max_height_relative";
    } else if (option == "--max_vertical_deviation") {
      maxVerticalDeviationSet = true;
      maxVerticalDeviation = toNumberOrZero(value);
    } else if (option == "--motion_constraints") {
      motionConstraintsSet = true;
      motionConstraints = value;
    } else if (option == "--max_paged_lod") {
      maxPagedLOD = toIntOrZero(value);
    } else if (option == "--lod_scale") {
      lodScale = toNumberOrZero(value);
    } else if (option == "--lod_range_conversion") {
      lodRangeConversion = toNumberOrZero(value);
    } else if (option == "--fov") {
      fov = toNumberOrZero(value);
    } else if (option == "--db_threads") {
      dbThreads = std::clamp(toIntOrZero(value), 1, kMaxDbThreads);
    } else if (option == "--environment") {
      environment = value;
    } else if (option == "--sky_dir") {
      skyDirectory = value;
    } else if (option == "--texture") {
      texture = value == "ON";
    } else if (option == "--second_model") {
      secondModel = value;
    } else if (option == "--anim") {
      animationFile = value;
    } else if (option == "--url_base") {
      urlBase = value;
    } else if (option == "--transform") {
      std::istringstream numbers(value);
      std::array<double, 16> matrix{};
      std::size_t count = 0;
      std::string number;
      while (count < matrix.size() && numbers >> number) matrix[count++] = toNumberOrZero(number);
      if (count < matrix.size()) {
        viewerLog(kViewerWarning, "Failed to read --transform argument");
        continue;
      }
      transformSet = true;
      transform = matrix;
      std::ostringstream text;
      text << "Transformation set: ";
      for (const double element : transform) text << element << ' ';
      viewerInfo(text.str());
    }
  }
  if (!unrecognized.empty()) viewerLog(kViewerWarning, "Unrecognized arguments: " + unrecognized);

  if (!navigationModeGiven)
    navigationMode =
        minHeightSet || maxHeightSet || maxVerticalDeviationSet || motionConstraintsSet ? 0 : 1;
  if (!urlBase.empty()) {
    for (std::filesystem::path& model : models) joinWhenLocal(urlBase, model);
    joinWhenLocal(urlBase, logo);
    joinWhenLocal(urlBase, skyDirectory);
  } else if (baseDirectory.empty() && !isServerAddress(models.front().string())) {
    baseDirectory = models.front().is_absolute() ? models.front().parent_path()
                                                 : std::filesystem::current_path();
  }
  remote = isServerAddress(logo.string()) || isServerAddress(models.front().string());
  return true;
}

}  // namespace lvx::viewer
