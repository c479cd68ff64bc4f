#include "reconstruction/job/point_cloud_export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "data/views.h"
#include "geodesy/epsg_codes.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/las_writer.h"
#include "reconstruction/texture/textured_polyhedron_file.h"

namespace lvx::reconstruction {

namespace {

namespace fs = std::filesystem;
using KVT::Vec3;

// Beyond this many subdivisions of an edge a facet is covered coarser rather than flooding the
// file (a spacing far below the facet's size).
constexpr int kMaxSubdivisions = 4096;

int fail(const std::string& line) {
  std::cerr << "Error: " << line << std::endl;
  return 1;
}

Vec3 toVec3(const KVT::Point3& p) { return {p.x(), p.y(), p.z()}; }

// The GeoTIFF keys naming the system by its EPSG codes, for readers of the point file: model
// type, raster type, the projected or geographic system and the vertical one. Nothing for a
// system without such codes (a custom or local one), which readers then take as unknown.
std::vector<LasGeoKey> lasGeoKeys(const KVT::SRS& srs) {
  const KVT::EpsgCodes codes = KVT::epsgCodes(srs);
  // The keys hold 16-bit values.
  const auto fits = [](const std::optional<int>& code) { return code && *code <= 65534; };
  std::vector<LasGeoKey> keys;
  if (!fits(codes.projected) && !fits(codes.geographic)) return keys;
  keys.push_back({1024, static_cast<std::uint16_t>(codes.projected ? 1 : 2)});  // model type
  keys.push_back({1025, 1});  // raster type: pixel is area
  if (codes.geographic) keys.push_back({2048, static_cast<std::uint16_t>(*codes.geographic)});
  if (codes.projected) keys.push_back({3072, static_cast<std::uint16_t>(*codes.projected)});
  if (fits(codes.vertical)) keys.push_back({4096, static_cast<std::uint16_t>(*codes.vertical)});
  return keys;
}

// The size of one pixel at the point in the view that sees it most closely; nothing when no
// view sees it.
std::optional<double> pixelSize(const KVT::Views& views, const Vec3& point) {
  std::optional<double> best;
  for (const KVT::View& view : views) {
    const Vec3 projected = view.camera.projection.apply(point);
    const double depth = projected[2];
    if (!(depth > 0) || !(view.camera.fx > 0)) continue;
    const double u = projected[0] / depth, v = projected[1] / depth;
    if (u < -0.5 || v < -0.5 || u > view.imageWidth() - 0.5 || v > view.imageHeight() - 0.5)
      continue;
    const double size = depth / view.camera.fx;
    if (!best || size < *best) best = size;
  }
  return best;
}

// Texture coordinates have v upwards from the image's bottom row, as the mesh files' readers
// take them.
std::array<std::uint8_t, 3> texel(const KVT::TextureImage& image, std::array<float, 2> uv) {
  const int width = static_cast<int>(image.width()), height = static_cast<int>(image.height());
  const int x = std::clamp(static_cast<int>(std::floor(uv[0] * width)), 0, width - 1);
  const int y = std::clamp(static_cast<int>(std::floor((1 - uv[1]) * height)), 0, height - 1);
  const auto& c = image(x, y);
  return {c.r, c.g, c.b};
}

}  // namespace

int exportPointCloud(const fs::path& meshFile, bool textured, const fs::path& viewsFile,
                     const fs::path& outputFile, const PointSamplingOptions& sampling,
                     const PointCloudExportSettings& settings) {
  const double distance = sampling.pointSamplingDistance;
  if (!(distance > 0) || !std::isfinite(distance))
    return fail("The point sampling distance must be a positive number");

  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  std::vector<KVT::TextureImage> images;
  if (!KVT::loadExportMesh(meshFile, !textured, mesh, table, images))
    return fail("Failed to read the mesh of the point cloud");
  KVT::Views views;
  if (sampling.samplingInPixels && !views.load(viewsFile, 0, {}))
    return fail("Failed to read the views of the point cloud");

  // The mesh lies in the local frame; the points go to the target system.
  std::optional<KVT::SRSTransformation> toTarget;
  std::vector<LasGeoKey> geoKeys;
  bool geographic = false;
  if (!settings.localOrigin.empty() && !settings.targetSRS.empty()) {
    std::istringstream origin(settings.localOrigin);
    origin.imbue(std::locale::classic());
    double latitude = 0, longitude = 0;
    KVT::SRS local, target;
    toTarget.emplace();
    if (!(origin >> latitude >> longitude) || !local.setLocalENU(latitude, longitude) ||
        !target.setDefinition(settings.targetSRS) || !toTarget->set(local, target))
      return fail("Failed to define the transformation from the local frame to \"" +
                  settings.targetSRS + "\"");
    geographic = target.axisX == "Longitude";  // degrees: finer integer steps
    geoKeys = lasGeoKeys(target);
  }

  const std::size_t uvCount = table.uvs.size();
  std::map<KVT::TileFacet, const KVT::FacetTexture*> records;
  for (const KVT::FacetTexture& record : table.facetTextures) records[record.facet] = &record;

  std::optional<LasPointWriter> writer;
  const bool withColour = textured || sampling.untexturedColour.has_value();
  for (auto facet = mesh.facets_begin(); facet != mesh.facets_end(); ++facet) {
    const auto corners = KVT::facetCorners(facet);
    const Vec3 a = toVec3(corners[0]->point()), b = toVec3(corners[1]->point()),
               c = toVec3(corners[2]->point());
    // Which colour the facet's points take, if any.
    const KVT::FacetTexture* record = nullptr;
    if (textured) {
      const auto found = records.find(facet);
      if (found != records.end() && found->second->texture >= 0 &&
          static_cast<std::size_t>(found->second->texture) < images.size() &&
          std::all_of(found->second->uvs.begin(), found->second->uvs.end(),
                      [&](std::uint32_t i) { return i < uvCount; }))
        record = found->second;
      else if (!sampling.untexturedColour)
        continue;
    }

    double longest = 0;
    for (const auto& [p, q] : {std::pair{a, b}, {b, c}, {c, a}})
      longest = std::max(longest, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
    double spacing = distance;
    if (sampling.samplingInPixels) {
      const Vec3 centre = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3,
                           (a[2] + b[2] + c[2]) / 3};
      const auto size = pixelSize(views, centre);
      spacing = size ? distance * *size : longest;  // unseen: its centre only
    }
    const double steps = std::ceil(longest / spacing);
    const int n = steps >= kMaxSubdivisions ? kMaxSubdivisions : std::max(1, int(steps));

    // The centres of the n² triangles of an n-fold subdivision: no point is shared with a
    // neighbouring facet.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; i + j < n; ++j) {
        for (int half = 0; half < (i + j < n - 1 ? 2 : 1); ++half) {
          const double u = (3.0 * i + 1 + half) / (3.0 * n);
          const double v = (3.0 * j + 1 + half) / (3.0 * n);
          const double w = 1 - u - v;
          const Vec3 p = {w * a[0] + u * b[0] + v * c[0], w * a[1] + u * b[1] + v * c[1],
                          w * a[2] + u * b[2] + v * c[2]};
          if (!settings.tightRegion.contains(KVT::Point3(p[0], p[1], p[2]))) continue;
          std::array<std::uint8_t, 3> colour{};
          if (record) {
            const auto& ta = table.uvs[record->uvs[0]];
            const auto& tb = table.uvs[record->uvs[1]];
            const auto& tc = table.uvs[record->uvs[2]];
            colour = texel(images[static_cast<std::size_t>(record->texture)],
                           {static_cast<float>(w * ta[0] + u * tb[0] + v * tc[0]),
                            static_cast<float>(w * ta[1] + u * tb[1] + v * tc[1])});
          } else if (sampling.untexturedColour) {
            colour = *sampling.untexturedColour;
          }
          Vec3 q = p;
          if (toTarget) {
            const auto moved = toTarget->transform(p);
            if (!moved)
              return fail("Failed to transform a point into \"" + settings.targetSRS + "\"");
            q = *moved;
          }
          if (!writer) {
            // Whole units near the first point keep the stored integers small.
            const LasPointWriter::Point scale = {geographic ? 1e-7 : 1e-3, geographic ? 1e-7 : 1e-3,
                                                 1e-3};
            writer.emplace(
                outputFile, withColour, scale,
                LasPointWriter::Point{std::floor(q[0]), std::floor(q[1]), std::floor(q[2])});
            if (!writer->open(geoKeys)) return 1;
          }
          if (!writer->add({q[0], q[1], q[2]}, colour)) return 1;
        }
      }
    }
  }
  if (!writer) {
    writer.emplace(outputFile, withColour, LasPointWriter::Point{1e-3, 1e-3, 1e-3},
                   LasPointWriter::Point{0, 0, 0});
    if (!writer->open(geoKeys)) return 1;
  }
  if (!writer->finish()) return 1;
  std::cout << writer->count() << " points written" << std::endl;
  return 0;
}

}  // namespace lvx::reconstruction
