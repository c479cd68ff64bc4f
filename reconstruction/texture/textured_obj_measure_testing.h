#pragma once

// Textured models written by other programs, measured as our own: a textured PLY (the layout the
// reference texturing program writes) rewritten as OBJ, and an OBJ read back by the scene-graph
// library and rendered into every photo.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/views.h"
#include "reconstruction/texture/least_squares_texture_testing.h"
#include "reconstruction/texture/textured_facade_testing.h"

namespace lvx::testing {

// The reference's textured PLY (binary, vertices of three floats, faces with their corner
// indices, texture coordinates with v up as in OBJ and, with several maps, a map number)
// rewritten as an OBJ file with its material library, so that both sides are read back by the
// same reader. False, with why on the standard output, for any other layout.
inline bool texturedPlyToObj(const std::filesystem::path& ply, const std::filesystem::path& obj) {
  std::ifstream in(ply, std::ios::binary);
  std::string line, word;
  std::vector<std::string> textures;
  std::size_t vertexCount = 0, faceCount = 0;
  std::vector<std::string> vertexProperties, faceProperties;
  std::string element;
  while (std::getline(in, line) && line != "end_header") {
    std::istringstream words(line);
    words >> word;
    if (word == "comment") {
      words >> word;
      if (word == "TextureFile") {
        words >> word;
        textures.push_back(word);
      }
    } else if (word == "element") {
      words >> element;
      (element == "vertex" ? vertexCount : faceCount) = [&] {
        std::size_t n = 0;
        words >> n;
        return n;
      }();
    } else if (word == "property") {
      (element == "vertex" ? vertexProperties : faceProperties).push_back(line);
    } else if (word == "format") {
      words >> word;
      if (word != "binary_little_endian") {
        std::printf("Error: %s is not binary little-endian\n", ply.c_str());
        return false;
      }
    }
  }
  const std::vector<std::string> expectedVertex = {"property float32 x", "property float32 y",
                                                   "property float32 z"};
  const bool numbered = faceProperties.size() == 3;
  if (vertexProperties != expectedVertex || faceProperties.size() < 2 ||
      faceProperties[0] != "property list uint8 uint32 vertex_indices" ||
      faceProperties[1] != "property list uint8 float32 texcoord" ||
      (numbered && faceProperties[2] != "property int32 texnumber") || faceProperties.size() > 3 ||
      textures.empty()) {
    std::printf("Error: unexpected layout of %s\n", ply.c_str());
    return false;
  }
  std::ofstream out(obj), mtl(std::filesystem::path(obj).replace_extension(".mtl"));
  out.imbue(std::locale::classic());
  mtl.imbue(std::locale::classic());
  out << "mtllib " << std::filesystem::path(obj).replace_extension(".mtl").filename().string()
      << "\n";
  for (std::size_t t = 0; t < textures.size(); ++t)
    mtl << "newmtl map" << t << "\nKa 1 1 1\nKd 1 1 1\nmap_Kd " << textures[t] << "\n";
  for (std::size_t v = 0; v < vertexCount; ++v) {
    float p[3];
    in.read(reinterpret_cast<char*>(p), sizeof p);
    out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
  }
  std::vector<std::vector<std::array<std::uint32_t, 3>>> corners(textures.size());
  std::vector<std::vector<std::array<float, 6>>> uvs(textures.size());
  for (std::size_t f = 0; f < faceCount; ++f) {
    std::uint8_t n = 0, m = 0;
    std::array<std::uint32_t, 3> c{};
    std::array<float, 6> t{};
    in.read(reinterpret_cast<char*>(&n), 1);
    if (n != 3) break;
    in.read(reinterpret_cast<char*>(c.data()), 12);
    in.read(reinterpret_cast<char*>(&m), 1);
    if (m != 6) break;
    in.read(reinterpret_cast<char*>(t.data()), 24);
    std::int32_t map = 0;
    if (numbered) in.read(reinterpret_cast<char*>(&map), 4);
    if (map < 0 || std::size_t(map) >= textures.size()) break;
    corners[std::size_t(map)].push_back(c);
    uvs[std::size_t(map)].push_back(t);
  }
  if (!in) {
    std::printf("Error: %s is cut short or has faces of other shapes\n", ply.c_str());
    return false;
  }
  std::size_t written = 0;
  for (std::size_t map = 0; map < textures.size(); ++map) {
    out << "usemtl map" << map << "\n";
    for (std::size_t f = 0; f < corners[map].size(); ++f) {
      for (int c = 0; c < 3; ++c) {
        const float u = uvs[map][f][std::size_t(2 * c)], v = uvs[map][f][std::size_t(2 * c + 1)];
        out << "vt " << u << " " << v << "\n";
      }
      out << "f";
      for (std::size_t c = 0; c < 3; ++c)
        out << " " << corners[map][f][c] + 1 << "/" << written + c + 1;
      out << "\n";
      written += 3;
    }
  }
  out.close();
  mtl.close();
  return !out.fail() && !mtl.fail();
}

struct ObjFigures {
  double meanPsnr = 0, minPsnr = 0, fill = 0;
  // Over every photo's covered pixels together: the model's, and the best of any texture of its
  // geometry.
  double pooledPsnr = 0, bestPsnr = 0;
  std::size_t facets = 0, maps = 0;
};

// A model as the scene-graph library read it, rendered into every photo beside the best that any
// texture of its geometry can do; one line per photo on the standard output, named by `name`.
inline void measureModel(const LoadedNodes& model, const std::string& name, const KVT::Views& views,
                         const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos,
                         ObjFigures& f) {
  f = ObjFigures();
  f.facets = model.facets.size();
  f.maps = model.maps.size();
  f.fill = atlasFillRatio(model.table);
  f.minPsnr = 1e9;
  const LeastSquaresTexture best = leastSquaresTexture(views, photos, model.facets, 2);
  PooledPsnr pooled;
  for (std::size_t k = 0; k < views.size(); ++k) {
    long long covered = 0;
    const double psnr = renderedPsnr(model, views[k], photos[k], covered);
    std::printf(
        "  %s, photo %zu: PSNR %.2f dB over %lld pixels (the least-squares texture %.2f dB)\n",
        name.c_str(), k, psnr, covered, best.psnrs[k]);
    f.meanPsnr += psnr / double(views.size());
    f.minPsnr = std::min(f.minPsnr, psnr);
    pooled.add(psnr, covered);
  }
  f.pooledPsnr = pooled.psnr();
  f.bestPsnr = best.pooledPsnr;
}

// The same for an OBJ file read back by the scene-graph library.
inline bool measureObj(const std::filesystem::path& obj, const KVT::Views& views,
                       const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& photos,
                       ObjFigures& f) {
  LoadedNodes model;
  if (!model.add(obj, "noRotation")) return false;
  model.build();
  measureModel(model, obj.filename().string(), views, photos, f);
  return true;
}

}  // namespace lvx::testing
