#pragma once

// Textured tile meshes rendered through a view on the current GPU context, as a viewer shows
// them: textured facets with their maps (v = 1 is a map's top row), the others in grey or left
// out of the picture, the background transparent. The demo's picture and the tests that set a
// model beside its photos draw it so.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/image.h"
#include "data/tile_polyhedron.h"
#include "data/views.h"

namespace KVT {

// How the facets without a texture show. Hidden ones still hide what lies behind them but leave
// their pixels transparent, so that only textured pixels count as covered.
enum class UntexturedFacets { kGrey, kHidden };

// The picture at the view's size, alpha 0 where no facet was drawn. Nothing, after a line on the
// error stream, when a mesh cannot be read or the GL objects cannot be made.
std::optional<Image<RGBA<unsigned char>>> renderTexturedMeshes(
    const View& view, const std::vector<std::filesystem::path>& meshes);

// The same for one mesh in memory: its facets, its texture table and map k of texture k. Records
// whose texture has no map, or whose coordinates lie past the table, count as untextured.
std::optional<Image<RGBA<unsigned char>>> renderTexturedMesh(
    const View& view, const std::vector<TileFacet>& facets, const TexturedPolyhedron& table,
    const std::vector<Image<RGB<unsigned char>>>& maps,
    UntexturedFacets untextured = UntexturedFacets::kGrey);

}  // namespace KVT
