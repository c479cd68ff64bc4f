/*
 * Converts heights between the EGM96 geoid and the WGS84 ellipsoid in two separate ways: a single
 * point through GDAL, or a list through an external tool. The tool route writes the points to a
 * private folder, runs the tool, reads one geoid height per point and then removes the folder.
 * Points and results are matched by position alone, so both files must keep the order of the list.
 */
#include "geodesy/geoid.h"

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <system_error>

#include "core/child_process.h"
#include "core/environment.h"
#include "geodesy/gdal_data.h"
#include "geodesy/srs_transformation.h"

namespace KVT {
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr char kInputFile[] = "INPUT.DAT";
constexpr char kOutputFile[] = "OUTINTPT.DAT";
constexpr char kGridFile[] = "WW15MGH.DAC";
constexpr char kToolName[] = "intptdac";

// A folder of its own for one run, so that runs never share the tool's fixed file names. Empty,
// after an "Error: " line, when it cannot be made.
fs::path makeRunFolder() {
  const fs::path temp = applicationTempDirectory();  // prints its own error
  if (temp.empty()) return {};
  // mkdtemp overwrites the X's in place, so it needs a writable string, which then holds the real
  // folder name.
  std::string pattern = (temp / "geoid-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::cerr << "Error: Failed to create directory \"" << pattern << "\"" << std::endl;
    return {};
  }
  return pattern;
}

// Latitude and longitude are read only to step over them. False when fewer than `count` rows can
// be parsed; `n` may then be partly filled and must not be used.
bool readHeights(const fs::path& path, std::size_t count, std::vector<double>& n) {
  std::ifstream in(path);
  if (!in) return false;
  in.imbue(std::locale::classic());
  n.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    double lat = 0, lon = 0;
    if (!(in >> lat >> lon >> n[i])) return false;
  }
  return true;
}

}  // namespace

Vec3 ellipsoidalHeightFromEGM96(const Vec3& g) {
  const SRS egm96("EPSG:4326+5773");
  // The target is WGS84 with its ellipsoidal height axis: towards the two-dimensional system
  // GDAL 3 keeps the height as it is instead of applying the geoid.
  const SRS wgs84With3D("EPSG:4979");
  SRSTransformation toWgs84;
  if (!egm96.spatialReference || !toWgs84.set(egm96, wgs84With3D)) {
    static std::atomic<bool> warned{false};
    // exchange lets exactly one caller print, even when several threads arrive together.
    if (!warned.exchange(true))
      std::cerr << "Warning: EGM96 heights cannot be converted to ellipsoidal heights; they are "
                   "kept as they are"
                << std::endl;
    return g;
  }
  // The transformation takes longitude before latitude, in degrees, so the first two values are
  // swapped here and swapped back on return.
  const Vec3 r = toWgs84.transformOrKeep({g[1] * 180.0 / kPi, g[0] * 180.0 / kPi, g[2]});
  return {r[1] * kPi / 180.0, r[0] * kPi / 180.0, r[2]};
}

bool computeGeoidHeights(std::vector<Vec3>& points, GeoidDirection direction) {
  const fs::path run = makeRunFolder();
  if (run.empty()) return false;
  bool result = false;
  std::error_code ec;
  {
    std::ofstream input(run / kInputFile);
    input.imbue(std::locale::classic());
    for (const Vec3& p : points) {
      const double lat = p[0] * 180.0 / kPi;
      double lon = p[1] * 180.0 / kPi;
      // Moves western longitudes into the 0 to 360 range: -1 becomes 359.
      if (lon < 0) lon += 360.0;
      input << lat << " " << lon << "\n";
    }
    input.close();
    // Checked after close, since buffered output may fail only when it is flushed.
    if (!input) {
      std::cerr << "Error while trying to write intptdac input file \"" << kInputFile << "\""
                << std::endl;
      fs::remove_all(run, ec);
      return false;
    }
  }
  const fs::path bin = installationDirectory() / "bin";
  // The quotes keep an install path with spaces in one piece. The grid and input are bare names,
  // so they resolve only with the run folder as working directory.
  const std::string command =
      "\"" + (bin / kToolName).string() + "\" " + kGridFile + " " + kInputFile;
  const fs::path grid = bin / kGridFile;
  if (!fs::exists(grid, ec) || ec) {
    std::cerr << quotedPath(grid) << " does not exist" << std::endl;
  } else {
    fs::copy_file(grid, run / kGridFile, ec);  // a failed copy shows in the tool's result
    const std::int32_t status = runProcessHidden(command, run, fs::path());
    if (status != 0) {
      std::cerr << "Error while trying to launch intptdac" << exitCodeText(status) << std::endl;
    } else {
      std::vector<double> n;
      if (readHeights(run / kOutputFile, points.size(), n)) {
        // Heights change only once all rows have been read, so a short output can't leave the list
        // half converted. With N = 47, Subtract turns 100 into 53 and Add turns 53 back into 100.
        for (std::size_t i = 0; i < points.size(); ++i)
          points[i][2] += direction == GeoidDirection::Subtract ? -n[i] : n[i];
        result = true;
      } else {
        std::cerr << "Error while trying to read inptdac output file \"" << kOutputFile << "\""
                  << std::endl;
      }
    }
  }
  // Reached after success and after tool failures alike; with the error code overload, a failed
  // removal neither throws nor alters the result.
  fs::remove_all(run, ec);
  return result;
}

}  // namespace KVT
