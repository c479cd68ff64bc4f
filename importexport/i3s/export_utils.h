#pragma once

// Small operations that the layer-level export (desktop program) and the node export
// (reconstruction worker) of a scene layer share.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "geodesy/box_types.h"

namespace KVT {
class SRSTransformation;
}

namespace lvx::i3s {

// The material of a node's shared resources; a new one holds the defaults.
struct I3SMaterialDefinition {
  std::string name = "Standard_Material";
  std::string type = "standard";
  bool vertexColors = false;
  double reflectivity = 0.0;
  double transparency = 1.0;
  std::array<double, 3> ambient{0.0, 0.0, 0.0};
  std::array<double, 3> diffuse{1.0, 1.0, 1.0};
  std::array<double, 3> specular{25.0 / 255.0, 25.0 / 255.0, 25.0 / 255.0};
  double shininess = 1.0;
  std::string renderMode = "solid";
};

// Centre x, y, z and radius.
using I3SSphere = std::array<double, 4>;

// Whether a layer may be written in the EPSG system of that code: 4326, 3857, the WGS84 UTM zones
// (32601-32660, 32701-32760) and 32662 pass silently; 2154 passes after "Warning: EPSG:2154 is
// not within I3S specifications."; any other fails after "Error: EPSG:<code> is not allowed for
// Indexed I3S scene.". Lines on the error stream.
bool checkI3SEPSG(std::int32_t code);

// The name of every layer: the suite's abbreviation followed by "Model".
const std::string& i3sLayerName();

// A node identifier as a relative path: one component per byte, the character whose code is the
// byte's plus one ("012" gives 1/2/3; "" gives an empty path). Throws std::invalid_argument for a
// byte whose successor is a separator or zero.
std::filesystem::path i3sNodePath(const std::string& name);

// Base64 of RFC 4648 (padded, no line breaks). Empty for no bytes, also for a null pointer.
std::string encodeBase64(const std::uint8_t* bytes, std::uint32_t count);

// The box's midpoint carried by the transformation (kept where it fails) and half the box's
// diagonal in the box's own units.
I3SSphere boundingSphere(const KVT::Box3& box, const KVT::SRSTransformation& transformation);

// Writes x, y and z of every point as little-endian float32 from the byte offset on, and moves
// the offset past them. Throws std::out_of_range when the buffer is too short.
void appendFloat32Triples(std::uint32_t& offset, const std::vector<KVT::Vec3>& points,
                          std::vector<std::uint8_t>& buffer);

// 2 to the power (16 - level), exactly.
double levelScale(int level);

}  // namespace lvx::i3s
