/*
 * Hands the export to the shared OBJ writer with the choices this caller fixes: fixed notation for
 * positions and a default node frame. The caller picks only the vertex sharing, and the writer's
 * result is returned as it is.
 */
#include "reconstruction/texture/textured_obj.h"

#include "kernel/production/formats/obj_tile.h"

namespace KVT {

bool writeTexturedOBJ(const TexturedPolyhedron& textured, const std::filesystem::path& objPath,
                      const std::filesystem::path& textureBase,
                      const std::optional<RGB<std::uint8_t>>& fill, bool doublePrecision,
                      bool vertexPerTexCoord) {
  TexturedObjLayout layout;
  layout.fixedNotation = true;
  layout.vertexPerTexCoord = vertexPerTexCoord;
  return writeTexturedPolyhedronObj(textured, lvx::kernel::I3SNodeFrame(), objPath, textureBase,
                                    fill, doublePrecision, layout);
}

}  // namespace KVT
