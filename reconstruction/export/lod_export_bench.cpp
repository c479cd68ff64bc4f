// The nodes of the deepest level of a Quadtree export of a terrain tile, written through the
// scene-graph driver as the export hands them over (produceTiles, which optimizes several nodes
// side by side), beside a plain program that writes the same triangles of every node as one
// geometry with osgDB::writeNodeFile; the time of each and the ratio (reach <= 1.3). Untextured
// first, then with one texture map per node, which the plain program saves through the library's
// JPEG writer and has the file taken into the node. The optimizer pass the format asks for before
// each write is also timed alone on one thread, on the driver's own geometry of each node, to tell
// its share, and within it the reordering of triangles for the vertex cache.
#include <epoxy/gl.h>
// epoxy before the scene-graph headers, which include the system GL header
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/Options>
#include <osgDB/WriteFile>
#include <osgUtil/Optimizer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unordered_map>

#include <omp.h>

#include "core/affine3.h"
#include "core/gpu_context.h"
#include "core/matrix3.h"
#include "core/stream_redirect.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/formats/scene_file.h"
#include "kernel/production/formats/tile_scene.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/export/export_mesh_tool.h"
#include "reconstruction/export/facet_pixel_factor.h"
#include "reconstruction/export/lod_export.h"
#include "testing/software_gl.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A camera at (x, y, 30) looking straight down: 10 pixels per unit at the ground.
KVT::View downView(int id, double x, double y) {
  KVT::View view;
  view.id = id;
  view.imageRectangle = KVT::Box2i(0, 0, 1999, 1999);
  view.nearDepth = 10;
  view.farDepth = 60;
  const KVT::Matrix_3 rotation = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
  const KVT::Vec3 t = rotation * KVT::Vec3{-x, -y, -30};
  view.setProjection(KVT::Matrix_3::fromRows(300, 0, 1000, 0, 300, 1000, 0, 0, 1) *
                     KVT::Affine_3(rotation, t));
  return view;
}

// The node's triangles as one plain geometry.
osg::ref_ptr<osg::Node> plainNode(const std::vector<KVT::TileFacet>& facets) {
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  for (const KVT::TileFacet& f : facets)
    for (const auto& corner : KVT::facetCorners(f))
      vertices->push_back(osg::Vec3(float(corner->point().x()), float(corner->point().y()),
                                    float(corner->point().z())));
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  geometry->setVertexArray(vertices);
  geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, GLsizei(vertices->size())));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(geometry);
  return geode;
}

// The side in texels of each node's texture map.
constexpr int kMapSize = 1024;

// A node's texture map: one texture over the box of its facets in x and y, and a picture of
// smooth bands and fine noise, which JPEG does not shrink to nothing.
struct NodeTexture {
  KVT::TextureTable table;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> images;
};

NodeTexture nodeTexture(const std::vector<KVT::TileFacet>& facets, unsigned seed) {
  NodeTexture texture;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const KVT::TileFacet& f : facets)
    for (const auto& corner : KVT::facetCorners(f)) {
      x0 = std::min(x0, corner->point().x()), x1 = std::max(x1, corner->point().x());
      y0 = std::min(y0, corner->point().y()), y1 = std::max(y1, corner->point().y());
    }
  texture.table.textureMaps = {{kMapSize, kMapSize}};
  std::unordered_map<const void*, std::uint32_t> uvOfVertex;
  for (const KVT::TileFacet& f : facets) {
    KVT::FacetTexture record;
    record.facet = f;
    record.texture = 0;
    int c = 0;
    // One texture coordinate per vertex, as in a chart of an atlas.
    for (const auto& corner : KVT::facetCorners(f)) {
      const auto [at, added] =
          uvOfVertex.emplace(&*corner, std::uint32_t(texture.table.uvs.size()));
      if (added)
        texture.table.uvs.push_back({float((corner->point().x() - x0) / (x1 - x0)),
                                     float((corner->point().y() - y0) / (y1 - y0))});
      record.uvs[c++] = at->second;
    }
    texture.table.facetTextures.push_back(record);
  }
  KVT::Image<KVT::RGB<unsigned char>> image(kMapSize, kMapSize);
  unsigned state = seed;
  for (int y = 0; y < kMapSize; ++y)
    for (int x = 0; x < kMapSize; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = int(state >> 28);
      image(x, y) = {(unsigned char)(128 + 100 * std::sin(x / 37.0) + noise),
                     (unsigned char)(128 + 100 * std::cos(y / 23.0) - noise),
                     (unsigned char)((x + y + noise) & 0xFF)};
    }
  texture.images.push_back(image);
  return texture;
}

// The node's triangles with their texture coordinates and map, the map saved beside `file` by
// the library's JPEG writer and named by that file.
osg::ref_ptr<osg::Node> plainTexturedNode(const std::vector<KVT::TileFacet>& facets,
                                          const NodeTexture& texture, const std::string& file) {
  osg::ref_ptr<osg::Geode> geode = plainNode(facets)->asGeode();
  osg::ref_ptr<osg::Vec2Array> uvs = new osg::Vec2Array;
  for (const KVT::FacetTexture& record : texture.table.facetTextures)
    for (std::uint32_t uv : record.uvs)
      uvs->push_back(osg::Vec2(texture.table.uvs[uv][0], texture.table.uvs[uv][1]));
  geode->getDrawable(0)->asGeometry()->setTexCoordArray(0, uvs);
  const KVT::Image<KVT::RGB<unsigned char>>& map = texture.images[0];
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(map.width(), map.height(), 1, GL_RGB, GL_UNSIGNED_BYTE);
  for (int y = 0; y < map.height(); ++y)
    for (int x = 0; x < map.width(); ++x) {
      unsigned char* p = image->data(x, y);
      p[0] = map(x, y).r, p[1] = map(x, y).g, p[2] = map(x, y).b;
    }
  const std::string name = std::filesystem::path(file).stem().string() + "_0.jpg";
  const std::string path = (std::filesystem::path(file).parent_path() / name).string();
  if (!osgDB::writeImageFile(*image, path, new osgDB::Options("JPEG_QUALITY 80"))) return nullptr;
  image->setFileName(name);
  osg::ref_ptr<osg::Texture2D> texture2D = new osg::Texture2D(image);
  geode->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture2D);
  return geode;
}

}  // namespace

int main() {
  KVT::registerModelFormats();
  if (!KVT::GPUContext::instance().initialize()) return 1;
  lvx::testing::TempDir dir;
  KVT::ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(
      mesh,
      lvx::testing::gridMesh(
          301, [](double x, double y) { return 2 * std::sin(x / 9) * std::cos(y / 13); }, 1, 0.5));
  KVT::Views views;
  views.insert(downView(0, 40, 40));
  views.insert(downView(1, 110, 40));
  views.insert(downView(2, 40, 110));
  views.insert(downView(3, 110, 110));

  const MasterKernel::MeshProductionDriver* driver =
      MasterKernel::ProductionDriverManager::instance().driver("OSGB")->driver()->asMeshDriver();
  KVT::LODTreeParams params;
  params.type = MasterKernel::kLodTreeQuadtree;
  params.roi.kind = KVT::Region::Full;
  params.rootRegion = params.roi;
  params.rootRegion.kind = KVT::Region::None;
  params.lodSize = 1;
  params.outputPath = dir.path() / "Tile.osgb";
  params.driver = driver;
  std::optional<std::vector<KVT::FacetTolerance>> records;
  {
    const KVT::StreamRedirect quiet(std::cout);
    records = lvx::reconstruction::estimateFacetTolerances(views, mesh, 0.5);
  }
  KVT::LODTree tree;
  if (!records || !tree.build(params, *records)) return 1;
  const KVT::LODTree::Levels levels = tree.levels();
  const std::vector<lvx::reconstruction::LevelNode> nodes =
      lvx::reconstruction::levelNodes(tree, params.roi, mesh, levels.maxLevel);
  std::printf("%zu facets, level %d: %zu nodes\n", mesh.size_of_facets(), levels.maxLevel,
              nodes.size());

  const KVT::TextureTable table;
  const std::vector<KVT::Image<KVT::RGB<unsigned char>>> images;
  const lvx::kernel::I3SNodeFrame frame;
  KVT::TileExportOptions options;
  options.compression = 0;
  std::vector<KVT::TileModel> models;
  models.reserve(nodes.size());
  for (const auto& node : nodes)
    models.push_back({node.facets, table, images, *node.node, frame, options});
  std::vector<const KVT::TileModel*> set;
  for (const KVT::TileModel& model : models) set.push_back(&model);
  // Both sides write with the library's format plug-ins and their serializers loaded, which the
  // first write of the process would otherwise pay for.
  if (!osgDB::writeNodeFile(*plainNode(nodes.front().facets),
                            (dir.path() / "warm_up.osgb").string()))
    return 1;
  const auto start = Clock::now();
  std::size_t written = 0;
  {
    const KVT::StreamRedirect quiet(std::cout);
    written = driver->produceTiles(set);
  }
  const double ours = since(start);
  if (written != set.size()) return 1;
  double plain = 0, pass = 0, reorder = 0;
  for (const auto& node : nodes) {
    const auto plainStart = Clock::now();
    const osg::ref_ptr<osg::Node> geode = plainNode(node.facets);
    const std::string file =
        (dir.path() / ("plain_" + node.node->outputPath.filename().string())).string();
    if (!osgDB::writeNodeFile(*geode, file)) return 1;
    plain += since(plainStart);
    const osg::ref_ptr<osg::Geode> own = KVT::makeUntexturedGeode(node.facets, false, nullptr);
    const auto passStart = Clock::now();
    osgUtil::Optimizer().optimize(own.get(), KVT::kUncompressedSceneOptimizations);
    pass += since(passStart);
    // The triangle reordering for the vertex cache alone, on a fresh copy of the geometry.
    const osg::ref_ptr<osg::Geode> fresh = KVT::makeUntexturedGeode(node.facets, false, nullptr);
    const auto reorderStart = Clock::now();
    osgUtil::Optimizer().optimize(fresh.get(), osgUtil::Optimizer::VERTEX_POSTTRANSFORM);
    reorder += since(reorderStart);
  }
  std::printf(
      "node writes: produceTiles %.3f s on %d threads, plain osgDB writes %.3f s, ratio %.2f "
      "(reach <= 1.3)\n",
      ours, omp_get_max_threads(), plain, ours / plain);
  std::printf("the format's optimizer pass on one thread %.3f s, %.2f times the plain writes\n",
              pass, pass / plain);
  std::printf("the pass's vertex cache reordering alone %.3f s (%.0f %% of the pass)\n", reorder,
              100 * reorder / pass);

  // The same nodes, each with its texture map.
  std::vector<NodeTexture> textures;
  textures.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    textures.push_back(nodeTexture(nodes[i].facets, unsigned(i) + 1));
  std::vector<KVT::TileModel> texturedModels;
  texturedModels.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    texturedModels.push_back(
        {nodes[i].facets, textures[i].table, textures[i].images, *nodes[i].node, frame, options});
  std::vector<const KVT::TileModel*> texturedSet;
  for (const KVT::TileModel& model : texturedModels) texturedSet.push_back(&model);
  const auto texturedStart = Clock::now();
  {
    const KVT::StreamRedirect quiet(std::cout);
    written = driver->produceTiles(texturedSet);
  }
  const double texturedOurs = since(texturedStart);
  if (written != texturedSet.size()) return 1;
  double texturedPlain = 0;
  osg::ref_ptr<osgDB::Options> include = new osgDB::Options;
  include->setPluginStringData("WriteImageHint", "IncludeFile");
  include->getDatabasePathList().push_back(dir.path().string());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto plainStart = Clock::now();
    const std::string file =
        (dir.path() / ("plain_" + nodes[i].node->outputPath.filename().string())).string();
    const osg::ref_ptr<osg::Node> geode = plainTexturedNode(nodes[i].facets, textures[i], file);
    if (!geode || !osgDB::writeNodeFile(*geode, file, include.get())) return 1;
    texturedPlain += since(plainStart);
  }
  std::printf(
      "textured node writes (%d x %d map each): produceTiles %.3f s, plain osgDB writes %.3f s, "
      "ratio %.2f (reach <= 1.3)\n",
      kMapSize, kMapSize, texturedOurs, texturedPlain, texturedOurs / texturedPlain);
  KVT::GPUContext::instance().release();
  return 0;
}
