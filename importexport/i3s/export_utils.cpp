/*
 * Supplies the small computations behind the scene layer export: coordinate system checks, naming
 * and paths, Base64, bounding spheres, tile scales and the packing of points as little-endian
 * floats. Nothing is kept between calls except the layer name, built on first use. Packing
 * advances the caller's offset, so successive calls lay arrays end to end in a buffer sized
 * beforehand.
 */
#include "importexport/i3s/export_utils.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "core/identity.h"
#include "core/little_endian.h"
#include "geodesy/srs_transformation.h"

namespace lvx::i3s {

bool checkI3SEPSG(std::int32_t code) {
  if (code == 4326 || code == 3857 || code == 32662 || (code >= 32601 && code <= 32660) ||
      (code >= 32701 && code <= 32760))
    return true;
  // Accepted with a warning only, so the export can go on.
  if (code == 2154) {
    std::cerr << "Warning: EPSG:" << code << " is not within I3S specifications." << std::endl;
    return true;
  }
  std::cerr << "Error: EPSG:" << code << " is not allowed for Indexed I3S scene." << std::endl;
  return false;
}

const std::string& i3sLayerName() {
  static const std::string name = std::string(KVT::lvxAbbreviation()) + "Model";
  return name;
}

// Makes one directory level per byte, each byte raised by one: "012" gives 1/2/3. A '.' would
// become '/' and 0xff would become zero, so both throw.
std::filesystem::path i3sNodePath(const std::string& name) {
  std::filesystem::path path;
  for (const char byte : name) {
    const char component = static_cast<char>(static_cast<unsigned char>(byte) + 1);
    if (component == '/' || component == '\0')
      throw std::invalid_argument("node identifier byte that makes no path component");
    path /= std::string(1, component);
  }
  return path;
}

std::string encodeBase64(const std::uint8_t* bytes, std::uint32_t count) {
  if (!bytes || count == 0) return {};
  const char* alphabet = KVT::base64Alphabet().data();
  // Prefilled with '=', so the tail below needs no padding step: 5 bytes give 8 characters, the
  // last left as '='. Widening first keeps count + 2 from wrapping.
  std::string text((size_t(count) + 2) / 3 * 4, '=');
  char* out = text.data();
  std::uint32_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const std::uint32_t group =
        (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[(group >> 12) & 63];
    *out++ = alphabet[(group >> 6) & 63];
    *out++ = alphabet[group & 63];
  }
  if (i < count) {
    const bool two = i + 1 < count;
    const std::uint32_t group =
        (std::uint32_t(bytes[i]) << 16) | (two ? std::uint32_t(bytes[i + 1]) << 8 : 0);
    *out++ = alphabet[group >> 18];
    *out++ = alphabet[(group >> 12) & 63];
    if (two) *out = alphabet[(group >> 6) & 63];
  }
  return text;
}

// Only the centre is transformed; the radius is half the diagonal in the box's own units, so sides
// 6, 8 and 0 give 5.
I3SSphere boundingSphere(const KVT::Box3& box, const KVT::SRSTransformation& transformation) {
  const KVT::Vec3 centre{(box.xmin() + box.xmax()) * 0.5, (box.ymin() + box.ymax()) * 0.5,
                         (box.zmin() + box.zmax()) * 0.5};
  const KVT::Vec3 mapped = transformation.transformOrKeep(centre);
  const double dx = box.xmax() - box.xmin(), dy = box.ymax() - box.ymin(),
               dz = box.zmax() - box.zmin();
  return {mapped[0], mapped[1], mapped[2], 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz)};
}

void appendFloat32Triples(std::uint32_t& offset, const std::vector<KVT::Vec3>& points,
                          std::vector<std::uint8_t>& buffer) {
  // The first test keeps the subtraction from wrapping, and dividing avoids an overflowing
  // product: 128 bytes with offset 48 leave room for 6 points.
  if (offset > buffer.size() || (buffer.size() - offset) / 12 < points.size())
    throw std::out_of_range("geometry buffer too short for the points");
  unsigned char* out = buffer.data() + offset;
  for (const KVT::Vec3& p : points)
    for (const double coordinate : p) {
      KVT::encodeLittleEndian(static_cast<float>(coordinate), out);
      out += 4;
    }
  offset += static_cast<std::uint32_t>(12 * points.size());
}

// Halves with each level: 65536 at level 0, 1 at 16, 0.25 at 18.
double levelScale(int level) { return std::ldexp(1.0, 16 - level); }

}  // namespace lvx::i3s
