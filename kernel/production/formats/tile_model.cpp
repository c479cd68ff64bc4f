#include "kernel/production/formats/tile_model.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>

#include "core/run_log.h"
#include "data/jpeg_file.h"
#include "data/mesh.h"

namespace KVT {

std::array<TileVertexHandle, 3> facetCorners(TileFacet facet) {
  const auto h = facet->halfedge();
  return {h->vertex(), h->next()->vertex(), h->next()->next()->vertex()};
}

Triangle3 facetTriangle(TileFacet facet) {
  const auto c = facetCorners(facet);
  return Triangle3(c[0]->point(), c[1]->point(), c[2]->point());
}

LODNode& LODNode::addChild() {
  children.push_back(std::make_unique<LODNode>());
  LODNode& child = *children.back();
  child.level = level + 1;
  child.parent = this;
  return child;
}

const LODNode& LODNode::root() const {
  const LODNode* node = this;
  while (node->parent) node = node->parent;
  return *node;
}

bool TileExportOptions::option(const char* key, bool byDefault) const {
  std::optional<bool> value;
  readChild(driverOptions, key, value);
  return value.value_or(byDefault);
}

int TileExportOptions::textureQuality() const {
  std::optional<int> value;
  readChild(driverOptions, "TextureCompressionQuality", value);
  return value.value_or(80);
}

std::optional<RGB<std::uint8_t>> TileExportOptions::untexturedColor() const {
  if (!option("KeepUntexturedFaces", false)) return std::nullopt;
  std::optional<std::string> text;
  readChild(driverOptions, "UntexturedFacesColor", text);
  std::istringstream in(text.value_or("128 128 128"));
  in.imbue(std::locale::classic());
  long long r = 0, g = 0, b = 0;
  if (!(in >> r >> g >> b)) return std::nullopt;
  const auto low8 = [](long long v) { return static_cast<std::uint8_t>(v & 0xFF); };
  return RGB<std::uint8_t>{low8(r), low8(g), low8(b)};
}

std::vector<std::uint8_t> encodeTextureImage(const Image<RGB<unsigned char>>& image, int quality) {
  const double start = processClock();
  std::vector<std::uint8_t> jpeg;
  const int w = image.width(), h = image.height();
  if (image.isContiguous()) {
    encodeRgbJpeg(reinterpret_cast<const std::uint8_t*>(image.data()), w, h, std::size_t(w) * 3,
                  quality, jpeg);
  } else {
    Image<RGB<unsigned char>> rows(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rows(x, y) = image(x, y);
    encodeRgbJpeg(reinterpret_cast<const std::uint8_t*>(rows.data()), w, h, std::size_t(w) * 3,
                  quality, jpeg);
  }
  addProfileTime(kWritingImages, processClock() - start);
  return jpeg;
}

namespace {

// One texture map's message and file; false, without "OK", when it has no bytes or its file
// cannot be written whole.
bool saveTextureImage(const Image<RGB<unsigned char>>& image, const std::vector<std::uint8_t>& jpeg,
                      const std::filesystem::path& name) {
  std::cout << "Saving a " << image.width() << "x" << image.height() << " texture map to \""
            << name.u8string() << "\"... " << std::flush;
  if (jpeg.empty()) return false;
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    std::cerr << "Can't open " << name.string() << std::endl;
    return false;
  }
  file.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  file.close();
  if (file.fail()) {
    std::cerr << "Can't write " << name.string() << std::endl;
    return false;
  }
  std::cout << "OK" << std::endl;
  return true;
}

}  // namespace

bool saveTextureImages(const std::vector<Image<RGB<unsigned char>>>& images,
                       const std::filesystem::path& basePath, int quality) {
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::vector<std::uint8_t> jpeg = encodeTextureImage(images[i], quality);
    if (!saveTextureImage(images[i], jpeg, textureFileName(basePath, static_cast<int>(i))))
      return false;
  }
  return true;
}

bool saveTextureImages(const std::vector<Image<RGB<unsigned char>>>& images,
                       const std::vector<std::vector<std::uint8_t>>& jpegs,
                       const std::filesystem::path& basePath) {
  for (std::size_t i = 0; i < images.size(); ++i)
    if (i >= jpegs.size() ||
        !saveTextureImage(images[i], jpegs[i], textureFileName(basePath, static_cast<int>(i))))
      return false;
  return true;
}

void removeTextureFiles(std::size_t count, const std::filesystem::path& basePath) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path name = textureFileName(basePath, static_cast<int>(i));
    try {
      const auto status = std::filesystem::status(name);
      if (status.type() != std::filesystem::file_type::not_found) std::filesystem::remove(name);
    } catch (const std::filesystem::filesystem_error& e) {
      std::cerr << e.what() << std::endl;
    }
  }
}

void facetsInRegion(const std::vector<TileFacet>& facets, const Region& region,
                    std::vector<TileFacet>& out) {
  if (region.kind == Region::None) return;
  for (TileFacet facet : facets)
    if (region.intersects(facetTriangle(facet))) out.push_back(facet);
}

void facetsInRegions(const std::vector<TileFacet>& facets, const std::vector<Region>& regions,
                     std::vector<TileFacet>& out) {
  if (regions.empty()) return;
  for (TileFacet facet : facets) {
    const Triangle3 triangle = facetTriangle(facet);
    const bool accepted = std::any_of(regions.begin(), regions.end(), [&](const Region& region) {
      return region.intersects(triangle);
    });
    if (accepted) out.push_back(facet);
  }
}

Box3 facetsBoundingBox(const std::vector<TileFacet>& facets) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
  for (TileFacet facet : facets)
    for (const TileVertexHandle& v : facetCorners(facet))
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], v->point()[k]);
        hi[k] = std::max(hi[k], v->point()[k]);
      }
  return makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

}  // namespace KVT
