#pragma once

// The instant-loading copy of a paged scene: one root model gathering, per tile, its paged nodes
// with a faint placeholder as coarsest child and the tile's own files as finer levels, and a scene
// file that opens it with the viewer's instant-loading options.

#include <osg/Group>
#include <osg/PagedLOD>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lvx::scenecomposer {

struct InstantLoadingOptions {
  // Distance and angle constraints: the placeholder shows beyond the maximum viewing distance.
  bool constraintsEnabled = true;
  float minSceneHeight = 0.0f;
  std::optional<float> minHeight;
  float maxViewingDistance = 8000.0f;
  // The level whose paged nodes are rewritten ("L16"); empty for each tile's top file.
  std::string lowestLevel;
};

// Called with the position of each scene argument before it is handled; false cancels.
using ExportProgress = std::function<bool(std::uint32_t position)>;

// Writes "<output>.kvt" (the root model) and the scene file `outputPath` (UTF-8 arguments stored
// in Latin-1) beside it, each through a ".part" file; the scene arguments are the open scene's
// viewer arguments, models relative to the output's folder. Every problem gets one line in `log`
// ("Warning: ..." lines never fail the export). False when cancelled or failed; a cancel writes
// nothing.
bool writeInstantLoadingScene(const std::vector<std::string>& sceneArguments,
                              const std::string& outputPath, const InstantLoadingOptions& options,
                              std::ostream& log, const ExportProgress& progress = {});

// Rewrites one paged node of a tile (placeholder, database path, ranges) and adds it to `root`;
// `maxExtent` grows to the tile's largest side. A node without a geode as first child is left
// out with a warning.
void addTilePlaceholder(std::ostream& log, osg::Group& root, osg::PagedLOD& node,
                        const std::string& tileDirectory, float switchDistance, float& maxExtent);

}  // namespace lvx::scenecomposer
