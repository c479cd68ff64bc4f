#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace lvx::viewer {

// What a viewer opens: models (local paths or server addresses) and the options of its command
// line or scene file. Texts are UTF-8.
class LVXProject {
 public:
  LVXProject() = default;
  virtual ~LVXProject() = default;

  // readArguments with the path alone and its parent folder as base directory.
  bool load(const std::filesystem::path& path);
  // One argument is tried as a scene file first; two or more are a command line. False for an
  // empty list, a scene file that cannot be had, or no model before the options.
  bool readArguments(const std::vector<std::string>& arguments,
                     const std::filesystem::path& baseDirectory);
  // The command line proper: models first, then options. False when no model leads.
  bool parseArguments(const std::vector<std::string>& arguments,
                      const std::filesystem::path& baseDirectory);

  std::filesystem::path sceneFile;
  std::filesystem::path baseDirectory;
  bool fromSceneFile = false;
  bool remote = false;
  std::vector<std::filesystem::path> models;
  std::filesystem::path logo;
  std::string localOrigin;
  std::string srs;
  std::string srsOrigin;
  double heightFix = 0;
  std::filesystem::path environment;
  std::filesystem::path skyDirectory;
  std::filesystem::path secondModel;
  std::filesystem::path animationFile = "anim.txt";
  std::string title;
  std::string urlBase;
  bool transformSet = false;
  std::array<double, 16> transform{};
  int maxPagedLOD = 0;
  int dbThreads = 1;
  double fov = 0;
  double lodScale = 0;
  double lodRangeConversion = 0;
  bool minHeightSet = false;
  double minHeight = 0;
  bool minHeightRelative = false;
  bool maxHeightSet = false;
  bool maxHeightRelative = false;
  double maxHeight = 10000.0;
  bool maxVerticalDeviationSet = false;
  double maxVerticalDeviation = 45.0;
  bool motionConstraintsSet = false;
  std::string motionConstraints;
  bool instantLoading = false;
  bool texture = true;
  bool noBackFaceCulling = false;
  // 1 standard navigation, 0 hand navigation.
  int navigationMode = 1;

 private:
  // For a scene at a server address: models and resources stay on the scene's own server.
  void keepOnSceneServer();
};

// The whole text as a decimal number; 0 when it is not one, or not finite, so that a malformed
// or unusable number counts as not given.
double toNumberOrZero(const std::string& text);

// Threads of the database pager accepted from a command line.
constexpr int kMaxDbThreads = 64;

}  // namespace lvx::viewer
