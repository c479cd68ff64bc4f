#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lvx::testing {

// The surveyed camera of one photo of a photo set: a world point X projects to K R^T (X - C), so
// the columns of R are the camera's axes in world coordinates.
struct SurveyedCamera {
  using Rows = std::array<std::array<double, 3>, 3>;
  std::string photo;  // the photo's file name: the ground-truth file name without ".camera"
  Rows K{};
  std::vector<double> distortion;  // radial coefficients, as the file gives them
  Rows R{};
  std::array<double, 3> C{};
  int width = 0;
  int height = 0;
};

// Reads the "<photo>.camera" files of a ground-truth folder, sorted by photo name. Each holds K
// (three lines), one line of distortion, R (three lines), C, then the width and the height.
// Nothing when the folder cannot be listed or a file has another layout.
std::optional<std::vector<SurveyedCamera>> readSurveyedCameras(const std::filesystem::path& folder);

// Where a surveyed camera sees a world point, from the survey's numbers alone: the pixel (u, v)
// of K R^T (X - C) and the depth of the point along the optical axis.
struct SurveyedPixel {
  double u = 0;
  double v = 0;
  double depth = 0;
};
SurveyedPixel surveyedProjection(const SurveyedCamera& camera, const std::array<double, 3>& X);
// The world point seen at pixel (u, v) at this depth (K upper triangular).
std::array<double, 3> surveyedBackProjection(const SurveyedCamera& camera, double u, double v,
                                             double depth);
// In front of the camera, inside its photo: 0 < u < width and 0 <= v < height.
bool insideSurveyedPhoto(const SurveyedCamera& camera, const SurveyedPixel& p);

}  // namespace lvx::testing
