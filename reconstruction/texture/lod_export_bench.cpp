// The nodes of the deepest level of a Quadtree export of an untextured terrain tile, written
// through the scene-graph driver as the export hands them over (produceTiles, which optimizes
// several nodes side by side), beside a plain program that writes the same triangles of every
// node as one geometry with osgDB::writeNodeFile; the time of each and the ratio (reach <= 1.3).
// The optimizer pass the format asks for before each write is also timed alone on one thread,
// on the driver's own geometry of each node, to tell its share, and within it the reordering of
// triangles for the vertex cache.
#include <epoxy/gl.h>
// epoxy before the scene-graph headers, which include the system GL header
#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/WriteFile>
#include <osgUtil/Optimizer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <omp.h>

#include "core/affine3.h"
#include "core/gpu_context.h"
#include "core/matrix3.h"
#include "core/stream_redirect.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/formats/scene_file.h"
#include "kernel/production/formats/tile_scene.h"
#include "kernel/production/production_driver.h"
#include "reconstruction/refine/mesh_testing.h"
#include "reconstruction/texture/export_mesh_tool.h"
#include "reconstruction/texture/facet_pixel_factor.h"
#include "reconstruction/texture/lod_export.h"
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
  KVT::GPUContext::instance().release();
  return 0;
}
