/*
 * Writes the files with which the viewer places a production's OSGB tiles: an index of tile
 * centres and its description, a flat base grid, a layer file and a project file. finalize()
 * gathers the tiles' boxes, takes them to the chosen coordinate system if the production is
 * georeferenced, and passes the centres and the common extent to functions that return each file
 * as one string for writeTextFile(). The files refer to each other by relative path, so a name
 * changed in one of these texts has to change in finalize() too. produceTile() writes a tile's
 * scene about the tile's centre, and the index supplies the point at which to insert it.
 */
#include "kernel/production/drivers/spaceyes3d_driver.h"

#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/container_file.h"
#include "core/number_text.h"
#include "core/path_utils.h"
#include "geodesy/srs.h"
#include "kernel/production/driver_options.h"
#include "kernel/production/formats/tile_scene.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

namespace {

// The viewer reads these files as Windows text.
constexpr const char* kEnd = "\r\n";

// The layer files' numbers: 10 significant digits.
std::string number(double value) { return KVT::numberText(value, 10); }

// One line of the tile index, with the centre already in the target system.
struct TilePoint {
  std::string name;
  KVT::Vec3 centre;
};

// Bounds of the transformed box corners, in the same system as the tile points.
struct Extent {
  KVT::Vec3 min, max;
};

// The order of the columns must agree with tileIndexSourceText(), which assigns them their roles
// by number and has the heading line skipped.
std::string tileIndexText(const std::vector<TilePoint>& points) {
  std::string text = std::string("TILE,X,Y,Z") + kEnd;
  for (const TilePoint& p : points) {
    text += p.name + "," + number(p.centre[0]) + "," + number(p.centre[1]) + "," +
            number(p.centre[2]) + kEnd;
  }
  return text;
}

// Tells the viewer how to read tile_index.txt: skip one line, split at character code 44, the
// comma, and use columns 2 to 4 as the position. The TILE attribute carries the tile's name.
std::string tileIndexSourceText() {
  const std::pair<int, const char*> lines[] = {
      {0, "<ASCIIDataSource>"},
      {1, "<SourceFileName relative=\"true\">tile_index.txt</SourceFileName>"},
      {1, "<Options>"},
      {2, "<option name=\"NumberOfLinesToSkip\" value=\"1\"/>"},
      {2, "<option name=\"separatorAsciiCodeList\" value=\"44\"/>"},
      {2, "<option name=\"decimalSeparator\" value=\".\"/>"},
      {1, "</Options>"},
      {1, "<Fields>"},
      {2, "<Field column=\"1\" role=\"ATTRIBUTE\" name=\"TILE\" type=\"string\"/>"},
      {2, "<Field column=\"2\" role=\"X\"/>"},
      {2, "<Field column=\"3\" role=\"Y\"/>"},
      {2, "<Field column=\"4\" role=\"Z\"/>"},
      {1, "</Fields>"},
      {0, "</ASCIIDataSource>"},
  };
  std::string text;
  for (const auto& [tabs, line] : lines) {
    if (!text.empty()) text += kEnd;  // none after the last line
    text += std::string(static_cast<std::size_t>(tabs), '\t') + line;
  }
  return text;
}

// A flat 5 x 5 grid under the extent, one cell and a half beyond it westwards and two and a half
// southwards.
std::string baseGridText(const Extent& extent) {
  // The longer side becomes the cell size, so the grid covers the extent both ways. An extent of x
  // 0 to 200 and y 0 to 80 gives a cell of 200 and the corner (-300, -500), hence a grid over x
  // -300 to 700 and y -500 to 500.
  double cell = std::max(extent.max[0] - extent.min[0], extent.max[1] - extent.min[1]);
  // A grid of cell size 0 is invalid: a single point or a vertical line still gets one.
  if (!(cell > 0)) cell = 1;
  std::string text;
  text += std::string("ncols 5") + kEnd;
  text += std::string("nrows 5") + kEnd;
  text += "xllcorner " + number(extent.min[0] - 1.5 * cell) + kEnd;
  text += "yllcorner " + number(extent.min[1] - 2.5 * cell) + kEnd;
  text += "cellsize " + number(cell) + kEnd;
  // Rounded down so that the ground does not cut into the lowest tile: a minimum of -5.2 gives -6.
  const std::string height = number(std::floor(extent.min[2])) + " ";
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 5; ++column) text += height;
    text += kEnd;
  }
  return text;
}

// Used by both the layer file and the project file, so that they describe the layer alike. The
// null entry marks the one line that depends on the argument: the insertion mode is 1 for a
// georeferenced production and 2 otherwise.
std::string layerBlock(bool georeferenced) {
  const char* lines[] = {
      " Type : ImportedVector",
      " Alias : Lumivox model",
      " Enabled : y",
      " File : project_files/tile_index.sad",
      " Layer name : tile_index",
      " Capabilities : select",
      " Style{",
      "  BaseHeight{",
      "   Mode : 1",
      "  }",
      "  Pen{",
      "   Enabled : n",
      "  }",
      "  Brush{",
      "   Enabled : n",
      "  }",
      "  3D Object{",
      "   Enabled : y",
      "   File : Data/[Tile]/[Tile].osgb",
      nullptr,  // the insertion mode
      "  }",
      " }",
  };
  std::string text;
  for (const char* line : lines) {
    text += line ? line : (std::string("   Insertion mode : ") + (georeferenced ? "1" : "2"));
    text += kEnd;
  }
  return text;
}

// The block's lines are indented to fit between the braces of "Layer 0", which are added here and
// not in layerBlock().
std::string layerFileText(bool georeferenced) {
  return std::string("Version major : 5") + kEnd + "Version minor : 1" + kEnd + "Layer 0{" + kEnd +
         layerBlock(georeferenced) + "}" + kEnd;
}

// The head ends with "Layers" and "Vector layer" still open, and the two braces after the layer
// block close them from the inside out. The base grid is named twice, once as the elevation and
// once as the image laid over it.
std::string projectFileText(bool georeferenced) {
  const char* head[] = {
      "SpacEyes3D Project File V2.0",
      "----------------------------",
      " Version major : 5",
      " Version minor : 1",
      " Project properties{",
      "  Loading{",
      "   Extend mode : 1",
      "  }",
      " }",
      " DEM Layers{",
      "  Count : 1",
      "  DEM{",
      "   File{",
      "    Files : project_files/base.asc",
      "    Type Dsp : 1",
      "    Type File : 2",
      "   }",
      "  }",
      " }",
      " Layers{",
      "  Type : Group",
      "  Open : y",
      "  ID : /",
      "  Image layer{",
      "   Type : Image",
      "   Visibility : y",
      "   File{",
      "    Files : project_files/base.asc",
      "    Type Dsp : 1",
      "    Type File : 2",
      "   }",
      "   Properties{",
      "    Alias : Base",
      "   }",
      "  }",
      "  Object layer{",
      "   Type : Objects",
      "   Alias : Objects",
      "   Object count : 0",
      "  }",
      "  Vector layer{",
  };
  std::string text;
  for (const char* line : head) text += std::string(line) + kEnd;
  text += layerBlock(georeferenced);
  text += std::string("  }") + kEnd + " }" + kEnd;
  return text;
}

// Turns an outcome other than Done into a message and false, which stops the chain of writes in
// finalize(). The callback hands back the stream's state, so a failed insertion is reported too.
bool writeTextFile(const std::filesystem::path& path, const std::string& text) {
  const KVT::FileWrite written = KVT::writePlainFile(path, [&](std::ostream& out) {
    out << text;
    return static_cast<bool>(out);
  });
  if (written == KVT::FileWrite::Done) return true;
  std::cerr << "Error: Cannot write " << path.string() << std::endl;
  return false;
}

}  // namespace

std::string SpacEyes3D_productionDriver::displayName() const { return "SpacEyes3D Builder layer"; }

std::string SpacEyes3D_productionDriver::description() const {
  return "SpacEyes3D Builder layer file based on OSGB format.";
}

// The order of these calls shapes the declaration tree, whose XML form a test compares with a
// stored text.
void SpacEyes3D_productionDriver::declareOptions(KVT::ptree& tree) const {
  declareUntexturedOptions(tree);
  declareTextureOptions(tree);
  declareLodTypeOption(tree);
  declareOption(tree, "DisableLighting", "Bool", "Disable lighting");
  KVT::writeChild(tree, "DisableLighting.Default", true);
  declareOption(tree, "SRS", "String", "Spatial Reference System");
  KVT::writeChild(tree, "SRS.Default", std::string());
}

// The middle of the box is taken before the transformation, because projections are in general not
// linear and the middle of two transformed corners would be another point. Corners (0, 0, -5) and
// (100, 50, 5) give (50, 25, 0).
KVT::Vec3 SpacEyes3D_productionDriver::tileCenter(const KVT::SRSTransformation& transformation,
                                                  const KVT::Vec3& min, const KVT::Vec3& max) {
  return transformation.transformOrKeep(
      KVT::Vec3{(min[0] + max[0]) * 0.5, (min[1] + max[1]) * 0.5, (min[2] + max[2]) * 0.5});
}

bool SpacEyes3D_productionDriver::finalize(const Production& production) const {
  const std::filesystem::path destination = production.destination();
  const std::filesystem::path projectFiles = destination / "project_files";
  // Both folders have to exist before the writes at the end, which go into them.
  if (!KVT::makeDirectories(destination) || !KVT::makeDirectories(projectFiles)) return false;

  const KVT::ptree options = production.resolvedDriverOptions();
  const ReconstructionFrame frame = reconstructionFrame(production);
  KVT::SRSTransformation transformation;  // the identity
  if (frame.georeferenced) {
    const Reconstruction* reconstruction = production.parentReconstruction();
    KVT::SRS source, target;
    // The conditions run in order, since set() needs both definitions in place. A definition that
    // is not accepted ends the export before a single file is written.
    if (!source.setDefinition(reconstruction->srs()) ||
        !target.setDefinition(options.get("SRS", std::string())) ||
        !transformation.set(source, target))
      return false;
  }

  std::vector<TilePoint> points;
  // Stays empty until a complete box turns up, which is how the check after the loop knows that
  // there is nothing to place.
  std::optional<Extent> extent;
  for (const InternalTile* tile : production.tiles()) {
    const OptionalBox box = tile->box();
    const std::optional<KVT::Vec3> min = box.corner(0), max = box.corner(7);
    if (!min || !max) continue;  // an incomplete box adds nothing
    points.push_back({tile->name(), tileCenter(transformation, *min, *max)});
    // All eight corners are transformed, not just the two extremes, because a change of system can
    // turn the box and make another corner the outermost one.
    for (int k = 0; k < 8; ++k) {
      const KVT::Vec3 p = transformation.transformOrKeep(*box.corner(k));
      // The first corner sets both ends, so no invented start value such as zero can widen the
      // extent.
      if (!extent) extent = Extent{p, p};
      for (std::size_t a = 0; a < 3; ++a) {
        extent->min[a] = std::min(extent->min[a], p[a]);
        extent->max[a] = std::max(extent->max[a], p[a]);
      }
    }
  }
  // This also covers a production without tiles. The folders made above remain.
  if (!extent) {
    std::cerr << "Error: No tile of the production has a box" << std::endl;
    return false;
  }
  // The chain stops at the first failure and leaves the files written so far. The project file
  // comes last, after the index and the grid it refers to.
  return writeTextFile(projectFiles / "tile_index.txt", tileIndexText(points)) &&
         writeTextFile(projectFiles / "tile_index.sad", tileIndexSourceText()) &&
         writeTextFile(projectFiles / "base.asc", baseGridText(*extent)) &&
         writeTextFile(destination / "layer.lay", layerFileText(frame.georeferenced)) &&
         writeTextFile(destination / "project.gvw", projectFileText(frame.georeferenced));
}

// The scene's coordinates are relative to the tile's centre, so the tile depends on the index line
// from finalize() for its position.
bool SpacEyes3D_productionDriver::produceTile(const KVT::TileModel& model) const {
  return KVT::writeTileSceneAtTileCentre(model);
}

}  // namespace MasterKernel
