// The geoid tool: EGM96 geoid heights for a list of points.
//   intptdac GRID INPUT
// GRID names the EGM96 grid file (GTX form); INPUT holds one point per line, latitude and
// longitude in degrees (longitudes may run from 0 to 360). Writes "OUTINTPT.DAT" in the current
// directory: per input line, in order, the latitude, the longitude and the geoid height N in
// metres. Exit codes: 0 done, 1 wrong usage, 2 unreadable input or grid, 3 a point failed,
// 4 the output cannot be written.
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.141592653589793;

struct Context {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* shift = nullptr;
  ~Context() {
    if (shift) proj_destroy(shift);
    proj_context_destroy(ctx);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: " << argv[0] << " GRID INPUT" << std::endl;
    return 1;
  }
  std::error_code ec;
  const fs::path grid = fs::absolute(argv[1], ec);
  if (ec || !fs::is_regular_file(grid, ec)) {
    std::cerr << "Error: grid file " << argv[1] << " not found" << std::endl;
    return 2;
  }
  std::ifstream input(argv[2]);
  if (!input) {
    std::cerr << "Error: cannot read " << argv[2] << std::endl;
    return 2;
  }
  input.imbue(std::locale::classic());
  std::vector<std::pair<double, double>> points;
  std::string line;
  while (std::getline(input, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    double lat = 0, lon = 0;
    if (!(in >> lat >> lon)) {
      std::cerr << "Error: bad input line \"" << line << "\"" << std::endl;
      return 2;
    }
    points.emplace_back(lat, lon);
  }

  // PROJ recognises a GTX grid by its file name, so the grid is reached through a link with
  // that suffix in the working folder.
  const fs::path link = fs::path("intptdac-grid.gtx");
  fs::remove(link, ec);
  fs::create_symlink(grid, link, ec);
  if (ec) {
    std::cerr << "Error: cannot prepare grid " << grid << ": " << ec.message() << std::endl;
    return 2;
  }
  Context context;
  proj_context_set_enable_network(context.ctx, 0);
  const std::string definition =
      "+proj=vgridshift +multiplier=1 +grids=" + fs::absolute(link).string();
  context.shift = proj_create(context.ctx, definition.c_str());
  int status = 0;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(12);
  if (!context.shift) {
    std::cerr << "Error: cannot read grid " << grid << std::endl;
    status = 2;
  } else {
    for (const auto& [lat, lon] : points) {
      // z + N for z = 0: the geoid height.
      const PJ_COORD result = proj_trans(
          context.shift, PJ_FWD, proj_coord(lon * kPi / 180.0, lat * kPi / 180.0, 0.0, 0.0));
      if (!std::isfinite(result.lpz.z) || result.lpz.z == HUGE_VAL) {
        std::cerr << "Error: no geoid height at " << lat << " " << lon << std::endl;
        status = 3;
        break;
      }
      out << lat << " " << lon << " " << result.lpz.z << "\n";
    }
  }
  fs::remove(link, ec);
  if (status != 0) return status;

  // Written beside and moved into place: a reader never sees half a file.
  {
    std::ofstream file("OUTINTPT.DAT.part", std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
      std::cerr << "Error: cannot write OUTINTPT.DAT" << std::endl;
      return 4;
    }
  }
  fs::rename("OUTINTPT.DAT.part", "OUTINTPT.DAT", ec);
  if (ec) {
    std::cerr << "Error: cannot write OUTINTPT.DAT" << std::endl;
    return 4;
  }
  return 0;
}
