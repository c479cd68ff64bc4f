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

}  // namespace lvx::testing
