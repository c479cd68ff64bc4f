// Writes the installation's camera database: the cameras kept by hand, then every camera body of
// lensfun's database under the EXIF make and model that real photos carry, as a container of type
// "csv". Usage: camera_database <hand-kept table> <makers table> <lensfun folder> <CameraDB.bin>
//
// A lensfun body gives its sensor's largest side from its crop factor (the 35 mm frame's diagonal
// divided by it) and an aspect ratio: the one its names or variant state ("4:3", "(16:9)"), else
// 4:3 for the Four Thirds mounts, for medium format (crop factor below 1) and for the small sensors
// of compacts, phones and drones (crop factor 3 and above), else 3:2 (full frame, APS-H, APS-C,
// one inch). A body without a usable crop factor is left out. A key kept by hand wins over lensfun.

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/container_file.h"
#include "core/number_text.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// The spelling of a lensfun maker in the EXIF make tag, and how the models of that make are
// written there.
struct ExifSpelling {
  std::string make;
  std::string modelCase;  // "" as lensfun writes it, "upper", "first-upper" (first word)
};

struct Body {
  std::string maker, model, englishModel, variant, mount, cropFactor;
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string modelAsExif(const std::string& model, const std::string& modelCase) {
  if (modelCase == "upper") return upper(model);
  if (modelCase == "first-upper") {
    const std::size_t end = model.find(' ');
    return upper(model.substr(0, end)) + (end == std::string::npos ? "" : model.substr(end));
  }
  return model;
}

// Long side over diagonal of a frame of that aspect (width over height).
double longSideOfDiagonal(double aspect) { return aspect / std::sqrt(1 + aspect * aspect); }

// The aspect a body's names state, as "4:3" or "(4:3)" in them.
std::optional<double> statedAspect(const Body& body) {
  for (const std::string* text : {&body.model, &body.englishModel, &body.variant})
    for (const auto& [name, aspect] : {std::pair<const char*, double>{"16:9", 16.0 / 9},
                                       {"3:2", 1.5},
                                       {"4:3", 4.0 / 3},
                                       {"1:1", 1.0}})
      if (text->find(name) != std::string::npos) return aspect;
  return std::nullopt;
}

double aspectOf(const Body& body, double cropFactor) {
  if (const auto stated = statedAspect(body)) return *stated;
  if (body.mount == "4/3 System" || body.mount == "Micro 4/3 System") return 4.0 / 3;
  if (cropFactor < 1 || cropFactor >= 3) return 4.0 / 3;
  return 1.5;
}

// The sensor's largest side in millimetres; none without a usable crop factor.
std::optional<double> largestSide(const Body& body) {
  const std::optional<double> crop = KVT::numberFromText(body.cropFactor);
  if (!crop || !std::isfinite(*crop) || *crop <= 0) return std::nullopt;
  const double fullFrameDiagonal = std::hypot(36.0, 24.0);
  return fullFrameDiagonal / *crop * longSideOfDiagonal(aspectOf(body, *crop));
}

// The text of the first child of that name without a "lang" attribute, or with lang="en".
std::string childText(const pt::ptree& node, const std::string& name, bool english = false) {
  for (const auto& [key, child] : node) {
    if (key != name) continue;
    const auto lang = child.get_optional<std::string>("<xmlattr>.lang");
    if (english ? (lang && *lang == "en") : !lang) return child.get_value<std::string>();
  }
  return {};
}

bool readBodies(const fs::path& file, std::vector<Body>& bodies) {
  pt::ptree tree;
  try {
    pt::read_xml(file.string(), tree, pt::xml_parser::trim_whitespace);
  } catch (const pt::xml_parser_error& error) {
    std::cerr << "Error: Cannot read the lensfun file \"" << file.string()
              << "\": " << error.message() << " (line " << error.line() << ")" << std::endl;
    return false;
  }
  const auto database = tree.get_child_optional("lensdatabase");
  if (!database) {
    std::cerr << "Error: \"" << file.string() << "\" is not a lensfun database" << std::endl;
    return false;
  }
  for (const auto& [key, camera] : *database) {
    if (key != "camera") continue;
    bodies.push_back({childText(camera, "maker"), childText(camera, "model"),
                      childText(camera, "model", true), childText(camera, "variant"),
                      childText(camera, "mount"), childText(camera, "cropfactor")});
  }
  return true;
}

bool readLines(const fs::path& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    std::cerr << "Error: Cannot read \"" << path.string() << "\"" << std::endl;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

// Lines "<lensfun maker>;<EXIF make>;<model case>"; an empty EXIF make leaves that maker out, a
// maker without a line keeps lensfun's spelling. Lines starting with "#" are comments.
bool readSpellings(const fs::path& path, std::multimap<std::string, ExifSpelling>& spellings) {
  std::vector<std::string> lines;
  if (!readLines(path, lines)) return false;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t first = line.find(';');
    const std::size_t second = first == std::string::npos ? first : line.find(';', first + 1);
    if (second == std::string::npos) {
      std::cerr << "Error: \"" << path.string() << "\": a line without its three fields: \"" << line
                << "\"" << std::endl;
      return false;
    }
    spellings.emplace(
        line.substr(0, first),
        ExifSpelling{line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return true;
}

std::string sideText(double side) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(2) << side;
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "Usage: " << argv[0]
              << " <hand-kept table> <makers table> <lensfun folder> <CameraDB.bin>" << std::endl;
    return 1;
  }
  std::vector<std::string> kept;
  std::multimap<std::string, ExifSpelling> spellings;
  if (!readLines(argv[1], kept) || !readSpellings(argv[2], spellings)) return 1;

  const fs::path folder(argv[3]);
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".xml") files.push_back(entry.path());
  if (error || files.empty()) {
    std::cerr << "Error: No lensfun database in \"" << folder.string() << "\"" << std::endl;
    return 1;
  }
  std::sort(files.begin(), files.end());
  std::vector<Body> bodies;
  for (const fs::path& file : files)
    if (!readBodies(file, bodies)) return 1;

  std::set<std::string> keptKeys;
  for (const std::string& line : kept) {
    const std::size_t separator = line.find(';');
    if (separator != std::string::npos) keptKeys.insert(line.substr(0, separator));
  }
  // The first body of a key wins: lensfun lists a camera before its variants.
  std::map<std::string, double> derived;
  for (const Body& body : bodies) {
    const std::optional<double> side = largestSide(body);
    if (body.maker.empty() || body.model.empty() || !side) continue;
    std::vector<ExifSpelling> spelled;
    const auto [from, to] = spellings.equal_range(body.maker);
    for (auto it = from; it != to; ++it) spelled.push_back(it->second);
    if (spelled.empty()) spelled.push_back({body.maker, ""});
    for (const ExifSpelling& spelling : spelled) {
      if (spelling.make.empty()) continue;
      const std::string key = spelling.make + " " + modelAsExif(body.model, spelling.modelCase);
      // The table cannot hold a key with its separator or a line break.
      if (key.find_first_of(";\r\n") != std::string::npos || keptKeys.count(key)) continue;
      derived.emplace(key, *side);
    }
  }

  std::ostringstream table;
  for (const std::string& line : kept) table << line << "\n";
  for (const auto& [key, side] : derived) table << key << ";" << sideText(side) << "\n";
  const std::string bytes = table.str();
  const fs::path target(argv[4]);
  fs::create_directories(target.parent_path(), error);
  const auto written = KVT::writeContainerFile(target, "csv", [&bytes](std::ostream& out) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  });
  if (written != KVT::FileWrite::Done) {
    std::cerr << "Error: Cannot write \"" << target.string() << "\"" << std::endl;
    return 1;
  }
  std::cout << "Camera database: " << keptKeys.size() << " cameras kept by hand, " << derived.size()
            << " from lensfun" << std::endl;
  return 0;
}
