/*
 * Turns one textured mesh into a node's geometry buffer, its views, its material and texture
 * records and the feature's position and box. Control runs through a check of every index that
 * will be followed, the sorting of corners into per-material runs, the JPEG encoding, the writing
 * of the buffer and last the filling of the caller's records. That order matters: the steps that
 * return false work on local data, so a refused mesh leaves the feature, shared resources and
 * registry as they were. The section order in the buffer and the offsets in the views must be
 * changed together.
 */
#include "importexport/i3s/geometry.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "core/little_endian.h"
#include "data/jpeg_file.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/i3s_node_frame.h"

namespace lvx::i3s {

namespace {

constexpr int kTextureQuality = 75;

// Returns false so that a failed check can print its reason and leave in one statement.
bool inputError(const char* what) {
  std::cerr << "Error in input file : " << what << std::endl;
  return false;
}

// Every index within its list, before anything is built.
bool checkMesh(const KVT::Mesh& mesh) {
  const size_t faceCount = mesh.faces.size();
  // The per-face lists must match the faces only when the mesh has texture coordinates; without
  // any, this comparison is skipped.
  if (!mesh.uvs.empty() &&
      (mesh.faceUVs.size() != faceCount || mesh.faceMaterials.size() != faceCount))
    return inputError("not the same number of vertex, uv and material index.");
  if (!mesh.normals.empty() && mesh.normals.size() != mesh.positions.size())
    return inputError("not the same number of vertex and normal.");
  // A mesh without materials is treated as one run, number 0, here and in the builder, so the same
  // limit serves both cases.
  const size_t runCount = mesh.materials.empty() ? 1 : mesh.materials.size();
  for (size_t f = 0; f < faceCount; ++f) {
    const std::vector<uint32_t>& face = mesh.faces[f];
    if (face.size() != 3) return inputError("a face is not a triangle.");
    for (const uint32_t v : face)
      if (v >= mesh.positions.size()) return inputError("vertex index out of range.");
    const size_t m = mesh.faceMaterials.empty() ? 0 : mesh.faceMaterials[f];
    if (m >= runCount) return inputError("material index out of range.");
    // Texture-coordinate indices are checked just for faces with a textured material, because the
    // builder reads them for no others.
    if (!mesh.materials.empty() && mesh.materials[m].hasTexture()) {
      if (f >= mesh.faceUVs.size() || mesh.faceUVs[f].size() != 3)
        return inputError("uv index out of range.");
      for (const uint32_t t : mesh.faceUVs[f])
        if (t >= mesh.uvs.size()) return inputError("uv index out of range.");
    }
  }
  return true;
}

// One encoded texture waiting to be registered. An empty name marks a material without a texture.
struct Texture {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> jpeg;
};

// The material's image as JPEG; rows that are not plain runs of pixels are packed first.
bool encodeTexture(const KVT::Mesh::Material& material, Texture& texture) {
  const KVT::Image<KVT::RGB<unsigned char>>& image = material.texture;
  // The size is kept here because the progress line and the image record use it after encoding.
  texture.width = image.width();
  texture.height = image.height();
  const int w = image.width(), h = image.height();
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(image.data());
  // An image without pixels still goes to the encoder, with a null pointer, so that the encoder
  // reports the failure and its result is passed on.
  if (image.empty() || !pixels)
    return KVT::encodeRgbJpeg(nullptr, w, h, 0, kTextureQuality, texture.jpeg);
  // Pixels that follow one another in a row can be read in place, even with padding at the row's
  // end. The stride counts pixels, so it is multiplied by 3 for bytes.
  if (image.elementStep() == 1 && image.rowStride() >= w)
    return KVT::encodeRgbJpeg(pixels, w, h, size_t(image.rowStride()) * 3, kTextureQuality,
                              texture.jpeg);
  std::vector<std::uint8_t> packed(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const KVT::RGB<unsigned char>& p = image(x, y);
      // Three bytes per pixel, rows without gaps: in an image 8 wide, pixel (2, 1) starts at (1 *
      // 8 + 2) * 3 = 30.
      std::uint8_t* out = &packed[(size_t(y) * size_t(w) + size_t(x)) * 3];
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
    }
  return KVT::encodeRgbJpeg(packed.data(), w, h, size_t(w) * 3, kTextureQuality, texture.jpeg);
}

// Carries a point into the layer's system and makes it relative to the origin. The subtraction is
// done in doubles, before the values become float32: near a northing of 5000000 neighbouring
// float32 values are 0.5 apart, which would spoil the shape.
KVT::Vec3 mapped(const KVT::SRSTransformation& transformation, const KVT::Vec3& origin,
                 const KVT::Vec3& p) {
  const KVT::Vec3 q = transformation.transformOrKeep(p);
  return {q[0] - origin[0], q[1] - origin[1], q[2] - origin[2]};
}

// Fills one view. Offsets are in bytes and counts in elements; the component indices stay empty
// unless the caller passes run starts.
I3SGeometryAttribute view(std::uint32_t byteOffset, std::uint32_t count, const char* valueType,
                          std::int16_t valuesPerElement,
                          std::vector<std::int32_t> componentIndices = {}) {
  I3SGeometryAttribute attribute;
  attribute.byteOffset = byteOffset;
  attribute.count = count;
  attribute.valueType = valueType;
  attribute.valuesPerElement = valuesPerElement;
  attribute.componentIndices = std::move(componentIndices);
  return attribute;
}

// The start of each run counted in elements: 0, then the running sum of the run lengths.
std::vector<std::int32_t> runStarts(const std::vector<std::vector<std::uint32_t>>& runs) {
  std::vector<std::int32_t> starts;
  std::int64_t start = 0;
  for (const auto& run : runs) {
    // The start is stored before the run is added, so there is one entry per run and no closing
    // total. Lengths 3, 0, 3 give 0, 3, 3. The builder's size limit keeps the sums within 32 bits.
    starts.push_back(static_cast<std::int32_t>(start));
    start += static_cast<std::int64_t>(run.size());
  }
  return starts;
}

}  // namespace

bool buildI3SGeometry(const KVT::Mesh& mesh, const KVT::SRSTransformation& transformation,
                      const KVT::Vec3& origin, I3SFeature& feature, I3SSharedResourceRecord& shared,
                      I3SAttachmentRegistry& registry) {
  if (!checkMesh(mesh)) return false;
  const bool withMaterials = !mesh.materials.empty();

  // Box of the vertices in mesh coordinates.
  KVT::Vec3 low{0, 0, 0}, high{0, 0, 0};
  // Starting from a real vertex keeps (0, 0, 0) out of the box. A mesh without vertices keeps the
  // zero box.
  if (!mesh.positions.empty()) low = high = mesh.positions.front();
  for (const auto& p : mesh.positions)
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], p[a]);
      high[a] = std::max(high[a], p[a]);
    }

  // Index runs, one per material; corners of untextured faces point at coordinate 0, which is a
  // dummy (-1, -1) when the mesh has none.
  const size_t runCount = withMaterials ? mesh.materials.size() : 1;
  std::vector<std::vector<std::uint32_t>> positionRuns(runCount), uvRuns(runCount);
  // A copy, since the mesh is const and a dummy coordinate may have to be added.
  std::vector<std::array<float, 2>> uvs = mesh.uvs;
  for (size_t f = 0; f < mesh.faces.size(); ++f) {
    const size_t m = mesh.faceMaterials.empty() ? 0 : mesh.faceMaterials[f];
    const bool textured = withMaterials && mesh.materials[m].hasTexture();
    for (size_t c = 0; c < mesh.faces[f].size(); ++c) {
      positionRuns[m].push_back(mesh.faces[f][c]);
      if (textured) {
        uvRuns[m].push_back(mesh.faceUVs[f][c]);
      } else {
        uvRuns[m].push_back(0);
        // Fires at most once, because the list is no longer empty afterwards.
        if (uvs.empty()) uvs.push_back({-1.0f, -1.0f});
      }
    }
  }

  // The coordinates are counted after the loop above so that a dummy is included. The sums are
  // 64-bit, so the limit below sees the true size and not a wrapped one.
  const std::uint64_t nP = mesh.positions.size(), nN = mesh.normals.size(), nT = uvs.size();
  std::uint64_t indexCount = 0;
  for (const auto& run : positionRuns) indexCount += run.size();
  const std::uint64_t vertexBytes = 12 * nP + 12 * nN + 8 * nT;
  // Each corner takes two uint32, one in each index section. Four vertices with normals and
  // coordinates and two triangles give 48 + 48 + 32 + 8 * 6 = 176 bytes.
  const std::uint64_t bufferBytes = vertexBytes + 8 * indexCount;
  if (bufferBytes > std::numeric_limits<std::uint32_t>::max())
    return inputError("geometry larger than 4 GiB.");

  // Textures first: one that cannot be encoded leaves everything as it was.
  std::vector<Texture> textures(runCount);
  if (withMaterials)
    for (size_t k = 0; k < mesh.materials.size(); ++k) {
      if (!mesh.materials[k].hasTexture()) continue;
      char name[16];
      std::snprintf(name, sizeof name, "%d_%d", int(k & 0xFF), 0);
      textures[k].name = name;
      if (!encodeTexture(mesh.materials[k], textures[k])) return false;
      std::cout << textures[k].width << "x" << textures[k].height << " texture map. " << std::flush;
    }

  // The buffer, section by section; the working copies go as soon as they are written.
  std::vector<std::uint8_t> buffer(bufferBytes);
  std::uint32_t offset = 0;
  {
    std::vector<KVT::Vec3> positions(mesh.positions.size());
    for (size_t j = 0; j < positions.size(); ++j)
      positions[j] = mapped(transformation, origin, mesh.positions[j]);
    std::vector<KVT::Vec3> normals(mesh.normals.size());
    for (size_t j = 0; j < normals.size(); ++j) {
      const KVT::Vec3& p = mesh.positions[j];
      const auto& n = mesh.normals[j];
      // The tip of the normal is carried like a point and the carried vertex subtracted, so the
      // normal turns with the map. The origin cancels out in the difference.
      const KVT::Vec3 q = mapped(transformation, origin, {p[0] + n[0], p[1] + n[1], p[2] + n[2]});
      KVT::Vec3 d{q[0] - positions[j][0], q[1] - positions[j][1], q[2] - positions[j][2]};
      const double squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      // A zero normal stays zero instead of being divided by its length.
      if (squared != 0.0) {
        const double length = std::sqrt(squared);
        for (double& v : d) v /= length;
      }
      normals[j] = d;
    }
    appendFloat32Triples(offset, positions, buffer);
    appendFloat32Triples(offset, normals, buffer);
  }
  // The offset now stands behind positions and normals. The buffer already has its full size, so
  // this pointer stays valid through the writes below.
  unsigned char* out = buffer.data() + offset;
  for (const auto& uv : uvs) {
    KVT::encodeLittleEndian(uv[0], out);
    KVT::encodeLittleEndian(uv[1], out + 4);
    out += 8;
  }
  // The starts must be taken before the loop below, which empties the runs as it goes.
  const std::vector<std::int32_t> positionStarts = runStarts(positionRuns);
  const std::vector<std::int32_t> uvStarts = runStarts(uvRuns);
  // Position indices go first and texture-coordinate indices second, as the face views expect.
  for (auto* runs : {&positionRuns, &uvRuns}) {
    for (const auto& run : *runs)
      for (const std::uint32_t index : run) {
        KVT::encodeLittleEndian(index, out);
        out += 4;
      }
    std::vector<std::vector<std::uint32_t>>().swap(*runs);
  }

  // Views of the buffer.
  const auto F = static_cast<std::uint32_t>(vertexBytes);
  const auto I = static_cast<std::uint32_t>(indexCount);
  const auto p32 = static_cast<std::uint32_t>(nP);
  I3SGeometry geometry;
  geometry.vertexAttributes.position = view(0, p32, "Float32", 3);
  // Without normals the normal view points at the positions, so it still describes existing data
  // of the right type and count.
  geometry.vertexAttributes.normal = nN > 0 ? view(static_cast<std::uint32_t>(12 * nP),
                                                   static_cast<std::uint32_t>(nN), "Float32", 3)
                                            : view(0, p32, "Float32", 3);
  geometry.vertexAttributes.uv0 = view(static_cast<std::uint32_t>(12 * nP + 12 * nN),
                                       static_cast<std::uint32_t>(nT), "Float32", 2);
  geometry.faces.position = view(F, I, "UInt32", 1, positionStarts);
  geometry.faces.normal = view(F, I, "UInt32", 1);
  geometry.faces.uv0 = view(F + 4 * I, I, "UInt32", 1, uvStarts);

  // Nothing failed: fill the records.
  const std::string node = std::to_string(registry.nodeId);
  I3SAttachment& geometryBuffer = registry.attachments["nodes_" + node + "_geometries_0"];
  geometryBuffer.data = std::move(buffer);
  geometryBuffer.name = "0";

  if (!withMaterials) {
    I3SMaterialDefinition& material = shared.materialDefinitions["UntexturedMaterial"];
    material = I3SMaterialDefinition();
    material.diffuse = {0.5, 0.5, 0.5};
    geometry.components.push_back({0, "UntexturedMaterial", std::nullopt});
  }
  for (size_t k = 0; withMaterials && k < mesh.materials.size(); ++k) {
    // Untextured materials share one grey definition; writing it again for the next one changes
    // nothing. Each still gets its own component, numbered by material.
    if (textures[k].name.empty()) {
      I3SMaterialDefinition& material = shared.materialDefinitions["UntexturedMaterial"];
      material = I3SMaterialDefinition();
      material.diffuse = {0.5, 0.5, 0.5};
      geometry.components.push_back({std::int32_t(k), "UntexturedMaterial", std::nullopt});
      continue;
    }
    Texture& texture = textures[k];
    I3STextureImage image;
    // For node 12 and material 0 the image id is 120, the file name "0_0" and the texture id
    // "12_1": the name counts from 0, the texture id from 1.
    image.id = shared.nodeId * 10 + std::int64_t(k);
    image.size = texture.width;
    image.href = "../textures/" + texture.name;
    // The length has to be read before the bytes are moved into the attachment.
    image.length = static_cast<std::uint32_t>(texture.jpeg.size());
    I3SAttachment& attachment = registry.attachments["nodes_" + node + "_textures_" + texture.name];
    attachment.data = std::move(texture.jpeg);
    attachment.name = texture.name;
    shared.materialDefinitions["TexturedMaterial"] = I3SMaterialDefinition();
    const std::string textureId = std::to_string(shared.nodeId) + "_" + std::to_string(k + 1);
    I3STextureDefinition& definition = shared.textureDefinitions[textureId];
    definition = I3STextureDefinition();
    definition.images.push_back(image);
    geometry.components.push_back({std::int32_t(k), "TexturedMaterial", textureId});
  }

  // The feature sits at the box centre, its box spans the carried corners (no origin shift).
  const KVT::Vec3 centre = transformation.transformOrKeep(
      {(low[0] + high[0]) * 0.5, (low[1] + high[1]) * 0.5, (low[2] + high[2]) * 0.5});
  const KVT::Vec3 first = transformation.transformOrKeep(low);
  const KVT::Vec3 second = transformation.transformOrKeep(high);
  feature.position = {centre[0], centre[1]};
  feature.mbb = {first[0], first[1], first[2], second[0], second[1], second[2]};
  // The geometry is moved away here, so its components must be complete by now.
  feature.geometries.push_back(std::move(geometry));
  feature.attributes.push_back({"OID", "0"});
  return true;
}

bool buildI3SGeometry(const KVT::Mesh& mesh, const kernel::I3SNodeFrame& frame, I3SFeature& feature,
                      I3SSharedResourceRecord& shared, I3SAttachmentRegistry& registry) {
  return buildI3SGeometry(mesh, frame.transformation(), frame.origin(), feature, shared, registry);
}

}  // namespace lvx::i3s
