#pragma once

// Textured tile meshes rendered through a view on the current GPU context, as a viewer shows
// them: textured facets with their maps, the others in grey, the background transparent. The
// demo's picture and the tests that set a model beside its photos draw it so.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/image.h"
#include "data/views.h"

namespace KVT {

// The picture at the view's size, alpha 0 where no facet was drawn. Nothing, after a line on the
// error stream, when a mesh cannot be read or the GL objects cannot be made.
std::optional<Image<RGBA<unsigned char>>> renderTexturedMeshes(
    const View& view, const std::vector<std::filesystem::path>& meshes);

}  // namespace KVT
