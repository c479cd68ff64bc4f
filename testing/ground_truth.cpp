/*
 * Loads surveyed cameras from text files and does the pinhole arithmetic that turns world points
 * into pixels and back. Reading is all or nothing: one file with a wrong layout discards the whole
 * set. Projection and back-projection undo each other when R is a rotation, K is upper triangular
 * with a last row of 0 0 1, and the depth is not zero; neither applies the distortion
 * coefficients.
 */
#include "testing/ground_truth.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <sstream>

namespace lvx::testing {

std::optional<std::vector<SurveyedCamera>> readSurveyedCameras(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".camera") files.push_back(it->path());
  if (ec) return std::nullopt;
  // Directory iteration has no specified order, so sorting keeps the result the same between runs.
  std::sort(files.begin(), files.end());

  std::vector<SurveyedCamera> cameras;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    if (lines.size() != 9) return std::nullopt;
    SurveyedCamera c;
    c.photo = file.stem().string();
    // The distortion line, lines[3], is read apart because its number of values may vary; the
    // others must give 9 + 9 + 3 + 2 = 23 numbers.
    std::istringstream numbers(lines[0] + ' ' + lines[1] + ' ' + lines[2] + ' ' + lines[4] + ' ' +
                               lines[5] + ' ' + lines[6] + ' ' + lines[7] + ' ' + lines[8]);
    numbers.imbue(std::locale::classic());
    for (auto& row : c.K)
      for (double& v : row) numbers >> v;
    for (auto& row : c.R)
      for (double& v : row) numbers >> v;
    numbers >> c.C[0] >> c.C[1] >> c.C[2] >> c.width >> c.height;
    if (numbers.fail()) return std::nullopt;
    std::istringstream coefficients(lines[3]);
    coefficients.imbue(std::locale::classic());
    for (double k; coefficients >> k;) c.distortion.push_back(k);
    cameras.push_back(c);
  }
  return cameras;
}

SurveyedPixel surveyedProjection(const SurveyedCamera& c, const std::array<double, 3>& X) {
  const double d[3] = {X[0] - c.C[0], X[1] - c.C[1], X[2] - c.C[2]};
  double q[3];
  for (int i = 0; i < 3; ++i) q[i] = c.R[0][i] * d[0] + c.R[1][i] * d[1] + c.R[2][i] * d[2];
  const auto row = [&](int i) { return c.K[i][0] * q[0] + c.K[i][1] * q[1] + c.K[i][2] * q[2]; };
  // With q[2] at zero the pixel is infinite or NaN; insideSurveyedPhoto refuses such a point by
  // its depth.
  return {row(0) / q[2], row(1) / q[2], q[2]};
}

std::array<double, 3> surveyedBackProjection(const SurveyedCamera& c, double u, double v,
                                             double depth) {
  // y comes first because the skew K[0][1] makes u depend on it. With focal length 1000, centre
  // 500 and no skew, u = 700 gives x = 0.2, which is 2 units sideways at depth 10.
  const double y = (v - c.K[1][2]) / c.K[1][1];
  const double x = (u - c.K[0][2] - c.K[0][1] * y) / c.K[0][0];
  const double q[3] = {x * depth, y * depth, depth};
  std::array<double, 3> X;
  for (int i = 0; i < 3; ++i)
    X[i] = c.C[i] + c.R[i][0] * q[0] + c.R[i][1] * q[1] + c.R[i][2] * q[2];
  return X;
}

bool insideSurveyedPhoto(const SurveyedCamera& c, const SurveyedPixel& p) {
  return p.depth > 0 && 0 < p.u && p.u < c.width && 0 <= p.v && p.v < c.height;
}

}  // namespace lvx::testing
