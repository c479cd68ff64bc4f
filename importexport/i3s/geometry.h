#pragma once

// The content of one node's documents made from its textured mesh: one little-endian geometry
// buffer (positions and normals as float32 triples relative to the node origin, texture
// coordinates as float32 pairs, then the per-material runs of position indices and of
// texture-coordinate indices as uint32), its views and components, the material and texture
// definitions of the node's shared resources, a JPEG (quality 75) per textured material, and the
// feature's position and box. The buffer is registered as "nodes_<id>_geometries_0" (name "0"),
// the JPEG of material k as "nodes_<id>_textures_<k>_0" (name "<k>_0").

#include "core/matrix3.h"
#include "data/mesh.h"
#include "importexport/i3s/documents.h"

namespace lvx::kernel {
class I3SNodeFrame;
}
namespace KVT {
class SRSTransformation;
}

namespace lvx::i3s {

// The mesh in the node frame whose transformation carries mesh coordinates into the layer's
// system and whose origin is subtracted from every carried point. Prints "<w>x<h> texture map. "
// on the standard output per texture. False after one line on the error stream, with nothing
// registered or changed, for a mesh that does not hold together: "Error in input file : not the
// same number of vertex, uv and material index.", "... not the same number of vertex and
// normal.", a face that is no triangle, an index past the vertex, texture-coordinate or material
// list, a texture without pixels, or a buffer beyond 4 GiB.
bool buildI3SGeometry(const KVT::Mesh& mesh, const KVT::SRSTransformation& transformation,
                      const KVT::Vec3& origin, I3SFeature& feature, I3SSharedResourceRecord& shared,
                      I3SAttachmentRegistry& registry);

// The same in the node's frame: its transformation, then its origin subtracted.
bool buildI3SGeometry(const KVT::Mesh& mesh, const kernel::I3SNodeFrame& frame, I3SFeature& feature,
                      I3SSharedResourceRecord& shared, I3SAttachmentRegistry& registry);

}  // namespace lvx::i3s
