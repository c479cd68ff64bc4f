#include "reconstruction/export/lod_export.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/IO/OBJ.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>
#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "core/affine3.h"
#include "core/child_process.h"
#include "core/gpu_context.h"
#include "core/matrix3.h"
#include "data/image_file.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/herz_jesus_facade_testing.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "reconstruction/core/view_cropping.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/export/export_mesh_tool.h"
#include "reconstruction/refine/mesh_simplification.h"
#include "reconstruction/refine/surface_distance_testing.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/scene_graph_mesh_testing.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/software_gl.h"
#include "testing/surveyed_view.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using Point = KVT::PolyhedronKernel::Point_3;

double terrain(double x, double y) { return 0.05 * std::sin(3 * x) * std::cos(2 * y); }

// A camera at (x, y, 3) looking straight down at z = 0: 100 pixels per unit there.
KVT::View downView(int id, double x, double y) {
  KVT::View view;
  view.id = id;
  view.imageRectangle = KVT::Box2i(0, 0, 319, 239);
  view.nearDepth = 1;
  view.farDepth = 6;
  const KVT::Matrix_3 rotation = KVT::Matrix_3::fromRows(1, 0, 0, 0, -1, 0, 0, 0, -1);
  const KVT::Vec3 t = rotation * KVT::Vec3{-x, -y, -3};
  view.setProjection(KVT::Matrix_3::fromRows(300, 0, 160, 0, 300, 120, 0, 0, 1) *
                     KVT::Affine_3(rotation, t));
  return view;
}

KVT::Views groundViews() {
  KVT::Views views;
  views.insert(downView(0, 0.5, 0.5));
  views.insert(downView(1, 1.5, 0.5));
  views.insert(downView(2, 0.5, 1.5));
  views.insert(downView(3, 1.5, 1.5));
  return views;
}

testing::MeshLists readObj(const std::filesystem::path& path) {
  std::vector<Point> points;
  std::vector<std::vector<std::size_t>> faces;
  testing::MeshLists lists;
  if (!CGAL::IO::read_OBJ(path.string(), points, faces)) return lists;
  for (const Point& p : points) lists.points.push_back({p.x(), p.y(), p.z()});
  for (const auto& f : faces) lists.triangles.push_back({int(f[0]), int(f[1]), int(f[2])});
  return lists;
}

// The largest distance from points sampled on `from` to the triangles of `to`.
double oneSidedDistance(const testing::MeshLists& from, const testing::MeshLists& to) {
  using Triangle = KVT::PolyhedronKernel::Triangle_3;
  std::vector<Triangle> triangles;
  const auto point = [&](int i) {
    return Point(to.points[i][0], to.points[i][1], to.points[i][2]);
  };
  for (const auto& t : to.triangles) triangles.emplace_back(point(t[0]), point(t[1]), point(t[2]));
  using Primitive =
      CGAL::AABB_triangle_primitive<KVT::PolyhedronKernel, std::vector<Triangle>::const_iterator>;
  CGAL::AABB_tree<CGAL::AABB_traits<KVT::PolyhedronKernel, Primitive>> tree(triangles.begin(),
                                                                            triangles.end());
  tree.accelerate_distance_queries();
  double largest = 0;
  for (const Point& p : testing::samplePoints(from, 2000, 3))
    largest = std::max(largest, std::sqrt(tree.squared_distance(p)));
  return largest;
}

double longestEdge(const testing::MeshLists& lists) {
  double longest = 0;
  for (const auto& t : lists.triangles)
    for (int k = 0; k < 3; ++k) {
      const auto& a = lists.points[t[k]];
      const auto& b = lists.points[t[(k + 1) % 3]];
      longest = std::max(longest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
  return longest;
}

// Loads the file and, recursively, every file its paged level-of-detail nodes name; the number of
// files read, 0 when one cannot be read.
int loadPagedTree(const std::filesystem::path& file) {
  const osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file.string());
  if (!node) return 0;
  struct Children : osg::NodeVisitor {
    Children() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& lod) override {
      for (unsigned i = 0; i < lod.getNumFileNames(); ++i)
        if (!lod.getFileName(i).empty()) names.push_back(lod.getFileName(i));
      traverse(lod);
    }
    std::vector<std::string> names;
  } children;
  node->accept(children);
  int files = 1;
  for (const std::string& name : children.names) {
    const int below = loadPagedTree(file.parent_path() / name);
    if (below == 0) return 0;
    files += below;
  }
  return files;
}

// The node files "Tile_L<level>[_<digits>].obj" of the folder, merged per level.
std::map<int, testing::MeshLists> levelMeshes(const std::filesystem::path& folder) {
  std::map<int, testing::MeshLists> levels;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (!std::regex_match(name, match, std::regex("Tile_L(\\d\\d)(_[0-3]+)?\\.obj"))) {
      ADD_FAILURE() << name;
      continue;
    }
    const testing::MeshLists node = readObj(entry.path());
    testing::MeshLists& merged = levels[std::stoi(match[1])];
    const int base = int(merged.points.size());
    merged.points.insert(merged.points.end(), node.points.begin(), node.points.end());
    for (auto t : node.triangles)
      merged.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return levels;
}

// Deepest level first: no more facets at each coarser level and fewer at the root, no edge made
// longer than min(q, 256 texels) (edges of the finest mesh below q stay as they are), within two
// texels of the finest mesh both ways.
void expectCoarserLevels(const std::map<int, testing::MeshLists>& levels,
                         const testing::MeshLists& finest, double q) {
  std::size_t finer = SIZE_MAX;
  const double finestEdge = longestEdge(finest);
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const testing::MeshLists& lists = level->second;
    const double texel = std::ldexp(1.0, 16 - level->first);
    EXPECT_LE(lists.triangles.size(), finer) << level->first;
    finer = lists.triangles.size();
    EXPECT_LE(longestEdge(lists),
              std::max(std::min(q, 256 * texel), std::min(q, finestEdge)) * 1.01)
        << level->first;
    EXPECT_LE(oneSidedDistance(lists, finest), 2 * texel) << level->first;
    EXPECT_LE(oneSidedDistance(finest, lists), 2 * texel) << level->first;
  }
  ASSERT_FALSE(levels.empty());
  EXPECT_LT(levels.begin()->second.triangles.size(), levels.rbegin()->second.triangles.size());
}

// A tile's untextured mesh, its views and the export tool set up to write it into a fresh folder.
struct TileExport {
  testing::TempDir dir;
  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> images;
  KVT::Views views;
  ExportMesh::Options tool;
  ExportMesh::Inputs inputs;

  TileExport(const testing::MeshLists& lists, KVT::Views tileViews, const std::string& driver,
             const std::string& type, const std::string& file = "Tile.obj")
      : views(std::move(tileViews)) {
    testing::buildMesh(mesh, lists);
    inputs.views = &views;
    inputs.mesh = &mesh;
    inputs.textureTable = &table;
    inputs.textureImages = &images;
    tool.outputPath = dir.path() / file;
    tool.driverName = driver;
    tool.driverOptions.put("LODType", type);
  }
  bool exportMesh() { return ExportMesh::run(inputs, tool); }
  testing::Printed run() {
    return testing::capture([&] { return exportMesh(); });
  }
};

class LODExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KVT::registerModelFormats();
    ASSERT_TRUE(KVT::GPUContext::instance().initialize());
  }
};

TEST_F(LODExportTest, QuadtreeOfAnUntexturedTerrainThroughTheObjDriver) {
  const testing::MeshLists finest = testing::gridMesh(41, terrain, 1, 0.05);  // 2 x 2, 3200 facets
  TileExport tile(finest, groundViews(), "OBJ", "Quadtree");
  tile.tool.driverOptions.put("LODSize", "0.1");
  const testing::Printed printed = tile.run();
  ASSERT_TRUE(printed.ok) << printed.err;
  // 100 pixels per unit, tolerance 0.5: 0.005, reached at level 24; root extent 2 -> level 21
  EXPECT_NE(printed.out.find("level 21 to 24, 85 nodes, 64 leaf nodes\n"), std::string::npos)
      << printed.out;
  EXPECT_NE(
      printed.out.find("Generating 64 node(s): "
                       "................................................................ OK\n"),
      std::string::npos);
  EXPECT_TRUE(std::regex_search(printed.out, std::regex("^GPU: .*, OpenGL Version: ")));

  const std::map<int, testing::MeshLists> levels = levelMeshes(tile.dir.path());
  ASSERT_EQ(levels.size(), 4u);
  expectCoarserLevels(levels, finest, std::sqrt(8.0 + 0.01) / 5);  // heights within 0.1
  EXPECT_GE(levels.at(24).triangles.size(), 3200u);
}

// The crests of the terrain lie nearer than every view's range, as the ground at the photos' feet
// lies nearer than the tie points: where the dense cloud reached them the finest level holds them
// as the rest.
TEST_F(LODExportTest, TheSurfaceNearerThanTheRangesKeepsItsDetailWhereTheDenseCloudReachedIt) {
  const testing::MeshLists finest = testing::gridMesh(41, terrain, 1, 0.05);
  KVT::Views views = groundViews();
  for (KVT::View& v : views) v.nearDepth = 3;
  KVT::Tracks cloud;
  for (const auto& p : finest.points) {
    KVT::Track t;
    t.position = {p[0], p[1], p[2]};
    cloud.push_back(t);
  }
  TileExport tile(finest, views, "OBJ", "Quadtree");
  tile.inputs.denseCloud = &cloud;
  tile.tool.driverOptions.put("LODSize", "0.1");
  const testing::Printed printed = tile.run();
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_NE(printed.out.find("level 21 to 24, 85 nodes, 64 leaf nodes\n"), std::string::npos)
      << printed.out;
  const std::map<int, testing::MeshLists> levels = levelMeshes(tile.dir.path());
  ASSERT_EQ(levels.size(), 4u);
  expectCoarserLevels(levels, finest, std::sqrt(8.0 + 0.01) / 5);
  EXPECT_GE(levels.at(24).triangles.size(), 3200u);
}

TEST_F(LODExportTest, FacadeOfRealPhotosCoarsensWithinItsTexelsAtEveryLevel) {
  const auto datasets = testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are not here";
  testing::HerzJesusFacade facade;
  ASSERT_EQ(facade.build(*datasets / "herz-jesus-p8"), "");
  const testing::MeshLists finest = testing::meshLists(facade.polyhedron);
  KVT::Views views;
  for (std::size_t k = 0; k < facade.cameras.size(); ++k)
    views.insert(surveyedView(int(k), facade.cameras[k]));
  TileExport tile(finest, views, "OBJ", "Quadtree");
  const testing::Printed printed = tile.run();
  ASSERT_TRUE(printed.ok) << printed.err;
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(
      printed.out, summary, std::regex("level (\\d+) to (\\d+), (\\d+) nodes, (\\d+) leaf nodes")))
      << printed.out;
  const std::map<int, testing::MeshLists> levels = levelMeshes(tile.dir.path());
  EXPECT_EQ(int(levels.size()), std::stoi(summary[2]) - std::stoi(summary[1]) + 1);
  EXPECT_GE(levels.size(), 3u);
  KVT::Box3 box = KVT::facetsBoundingBox(facade.facets);
  const double diagonal = std::sqrt(CGAL::squared_distance(box.min(), box.max()));
  expectCoarserLevels(levels, finest, diagonal / 5);
  // The same tree through the scene-graph and own-format drivers loads whole.
  for (const char* driver : {"OSGB", "LVX"}) {
    const std::string root = std::string("Tile.") + (driver[0] == 'O' ? "osgb" : "lvx");
    TileExport other(finest, views, driver, "Quadtree", root);
    const testing::Printed written = other.run();
    ASSERT_TRUE(written.ok) << driver << written.err;
    EXPECT_NE(written.out.find(summary[0].str()), std::string::npos) << driver;
    EXPECT_EQ(loadPagedTree(other.dir.path() / root), std::stoi(summary[3])) << driver;
  }
}

// The covered pixels of `rendered`, at least 2 pixels from an uncovered one of either rendering,
// that are black where `reference` is not dark (the noise of dark areas can reach black).
int blackWhereCovered(const KVT::Image<KVT::RGBA<unsigned char>>& rendered,
                      const KVT::Image<KVT::RGBA<unsigned char>>& reference) {
  int black = 0;
  for (int y = 2; y < rendered.height() - 2; ++y)
    for (int x = 2; x < rendered.width() - 2; ++x) {
      bool inside = true;
      for (int j = -2; j <= 2 && inside; ++j)
        for (int i = -2; i <= 2 && inside; ++i)
          inside = rendered(x + i, y + j).a != 0 && reference(x + i, y + j).a != 0;
      const auto r = rendered(x, y), q = reference(x, y);
      black += inside && r.r + r.g + r.b <= 6 && q.r + q.g + q.b > 150;
    }
  return black;
}

// The image averaged over blocks of 2^shift pixels, as a view downsampled by that shift sees it;
// a block with an uncovered pixel is uncovered.
KVT::Image<KVT::RGBA<unsigned char>> boxDownsampled(
    const KVT::Image<KVT::RGBA<unsigned char>>& image, int shift) {
  const int n = 1 << shift;
  KVT::Image<KVT::RGBA<unsigned char>> out(image.width() / n, image.height() / n);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      int sum[3] = {0, 0, 0};
      bool covered = true;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const auto p = image(x * n + i, y * n + j);
          covered = covered && p.a != 0;
          sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
        }
      const auto mean = [&](int c) {
        return static_cast<unsigned char>((sum[c] + n * n / 2) / (n * n));
      };
      out(x, y) = {mean(0), mean(1), mean(2), static_cast<unsigned char>(covered ? 255 : 0)};
    }
  return out;
}

KVT::Image<KVT::RGB<unsigned char>> opaque(const KVT::Image<KVT::RGBA<unsigned char>>& image) {
  KVT::Image<KVT::RGB<unsigned char>> out(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      out(x, y) = {image(x, y).r, image(x, y).g, image(x, y).b};
  return out;
}

// The textured façade of real photos, exported as a tree through the scene-graph driver and read
// back by that library's readers: rendered from every photo's camera, the root agrees with the
// finest nodes at the root's texel size, and the finest nodes with the textured input mesh at
// theirs; no texel drawn black where the input shows colour.
TEST_F(LODExportTest, TexturedFacadeOfRealPhotosRendersAlikeAtTheRootAndTheFinestLevel) {
  const auto datasets = testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the photo sets are not here";
  testing::HerzJesusFacade facade;
  ASSERT_EQ(facade.build(*datasets / "herz-jesus-p8"), "");
  KVT::Views views;
  for (std::size_t k = 0; k < facade.cameras.size(); ++k) {
    KVT::View view = surveyedView(int(k), facade.cameras[k]);
    view.baseDirectory = *datasets / "herz-jesus-p8" / "images";
    views.insert(view);
  }
  const KVT::Box3 box = KVT::facetsBoundingBox(facade.facets);
  const KVT::Vec3 centre{(box.xmin() + box.xmax()) / 2, (box.ymin() + box.ymax()) / 2,
                         (box.zmin() + box.zmax()) / 2};
  // The level shift of camera k's view whose pixels are about `texel` wide at the façade.
  const auto shiftFor = [&](std::size_t k, double texel) {
    const KVT::View& view = views[k];
    double depth = 0;
    view.isVisible(centre, &depth);
    const double footprint = depth / std::max(view.camera.fx, view.camera.fy);
    return std::clamp(int(std::lround(std::log2(texel / footprint))), 0, 8);
  };
  // The input as each camera sees it at every shift, rendered before the export empties its
  // textures.
  std::map<std::pair<std::size_t, int>, KVT::Image<KVT::RGBA<unsigned char>>> input;
  for (std::size_t k = 0; k < views.size(); ++k)
    for (int shift = 0; shift <= 8; ++shift) {
      auto picture =
          KVT::renderTexturedMesh(views[k].downsampled(shift), facade.facets, facade.textured,
                                  facade.images, KVT::UntexturedFacets::kHidden);
      ASSERT_TRUE(picture) << "camera " << k << ", shift " << shift;
      input[{k, shift}] = std::move(*picture);
    }

  const testing::TempDir dir;
  KVT::Views exported = views;
  ExportMesh::Options tool;
  ExportMesh::Inputs inputs;
  inputs.views = &exported;
  inputs.mesh = &facade.polyhedron;
  inputs.textureTable = &facade.textured;
  inputs.textureImages = &facade.images;
  tool.outputPath = dir.path() / "Tile.osgb";
  tool.driverName = "OSGB";
  tool.driverOptions.put("LODType", "Quadtree");
  const testing::Printed printed = testing::capture([&] { return ExportMesh::run(inputs, tool); });
  ASSERT_TRUE(printed.ok) << printed.err;
  std::smatch summary;
  ASSERT_TRUE(
      std::regex_search(printed.out, summary, std::regex("level (\\d+) to (\\d+), (\\d+) nodes")))
      << printed.out;
  const int rootLevel = std::stoi(summary[1]);
  EXPECT_GE(std::stoi(summary[2]), rootLevel + 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp_texture_Tile"));
  EXPECT_EQ(loadPagedTree(dir.path() / "Tile.osgb"), std::stoi(summary[3]));

  // The root, and the finest nodes: those no file of the next level refines.
  std::map<std::pair<int, std::string>, std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (name == "Tile.osgb")
      files[{rootLevel, ""}] = entry.path();
    else if (std::regex_match(name, match, std::regex("Tile_L(\\d\\d)(?:_([0-3]+))?\\.osgb")))
      files[{std::stoi(match[1]), match[2]}] = entry.path();
    else
      ADD_FAILURE() << name;
  }
  testing::LoadedNodes root, finest;
  int finestLevel = rootLevel;
  ASSERT_TRUE(root.add(files.at({rootLevel, ""})));
  for (const auto& [key, file] : files) {
    bool refined = false;
    for (char digit = '0'; digit <= '3' && !refined; ++digit)
      refined = files.count({key.first + 1, key.second + digit}) != 0;
    refined = refined || files.count({key.first + 1, key.second}) != 0;
    if (refined) continue;
    ASSERT_TRUE(finest.add(file)) << file;
    finestLevel = std::max(finestLevel, key.first);
  }
  root.build();
  finest.build();
  ASSERT_FALSE(root.maps.empty());
  ASSERT_FALSE(finest.maps.empty());
  EXPECT_LT(root.facets.size(), finest.facets.size());

  const double rootTexel = KVT::texelSizeOfLevel(rootLevel);
  const double finestTexel = KVT::texelSizeOfLevel(finestLevel);
  ASSERT_TRUE(KVT::GPUContext::instance().initialize());
  int compared = 0;
  double rootSum = 0;
  for (std::size_t k = 0; k < views.size(); ++k) {
    // At the finest texel size, the finest nodes beside the textured input.
    const int fine = shiftFor(k, finestTexel);
    const auto finestImage =
        KVT::renderTexturedMesh(views[k].downsampled(fine), finest.facets, finest.table,
                                finest.maps, KVT::UntexturedFacets::kHidden);
    // At the root's texel size (the pyramid level the export draws the root's maps from), the
    // root beside the finest nodes averaged down to it (drawn there directly, their fine maps
    // would alias).
    const int coarse = std::max(fine, shiftFor(k, rootTexel));
    const auto rootImage =
        KVT::renderTexturedMesh(views[k].downsampled(coarse), root.facets, root.table, root.maps,
                                KVT::UntexturedFacets::kHidden);
    ASSERT_TRUE(finestImage && rootImage) << "camera " << k;
    long long covered = 0;
    const double rootPsnr = testing::coveredPsnr(
        *rootImage, opaque(boxDownsampled(*finestImage, coarse - fine)), 2, &covered);
    long long coveredFine = 0;
    const double finestPsnr =
        testing::coveredPsnr(*finestImage, opaque(input.at({k, fine})), 2, &coveredFine);
    std::cout << "camera " << k << ": root " << rootPsnr << " dB over " << covered
              << " pixels (shift " << coarse << "), finest " << finestPsnr << " dB over "
              << coveredFine << " pixels (shift " << fine << ")" << std::endl;
    if (covered < 200) continue;  // the camera hardly sees the façade
    ++compared;
    rootSum += rootPsnr;
    // The root's maps are drawn from its source view at the pyramid level nearest the root's
    // texel size, halves downward, on that view's own grid, which starts at the corner of its
    // crop. Seen through a camera's grid (the source's own at another phase), one texel's detail
    // is resampled; and a camera whose own nearest level is finer sees the blur of pixels up to
    // 1.41 times the texel. Here every root facet comes from view 1 at level 6 (55 source pixels
    // per texel): the source's own camera scores 27 dB, cameras 5 to 7, compared at level 5,
    // 26-28 dB. Drawn from the level below, every camera scores 31 dB or more. Hence a floor per
    // camera, and the aim for their mean.
    EXPECT_GE(rootPsnr, 25.0) << "camera " << k;
    EXPECT_GE(finestPsnr, 35.0) << "camera " << k;
    EXPECT_EQ(blackWhereCovered(*rootImage, input.at({k, coarse})), 0) << "camera " << k;
    EXPECT_EQ(blackWhereCovered(*finestImage, input.at({k, fine})), 0) << "camera " << k;
  }
  ASSERT_GE(compared, 2);
  EXPECT_GE(rootSum / compared, 28.0);
}

TEST_F(LODExportTest, EveryNodeGoesThroughTheSceneGraphAndOwnFormatDrivers) {
  const std::pair<const char*, const char*> drivers[] = {{"OSGB", "Tile.osgb"},
                                                         {"LVX", "Tile.lvx"}};
  for (const auto& [driver, root] : drivers) {
    TileExport tile(testing::gridMesh(21, terrain, 1, 0.1), groundViews(), driver, "Quadtree",
                    std::string("Tile.") + (driver[1] == 'S' ? "osgb" : "lvx"));
    tile.tool.driverOptions.put("LODSize", "0.1");
    const testing::Printed printed = tile.run();
    ASSERT_TRUE(printed.ok) << driver << printed.err;
    EXPECT_NE(printed.out.find("85 nodes"), std::string::npos) << driver;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tile.dir.path()))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 85u) << driver;
    EXPECT_TRUE(std::filesystem::exists(tile.dir.path() / root)) << driver;
    // The own format's nodes load through its plug-in.
    EXPECT_EQ(loadPagedTree(tile.dir.path() / root), 85) << driver;
  }
}

TEST_F(LODExportTest, UnaryAndAdaptiveTreesComplete) {
  for (const char* type : {"Unary", "Adaptive", "Octree"}) {
    TileExport tile(testing::gridMesh(21, terrain, 1, 0.1), groundViews(), "OBJ", type);
    const testing::Printed printed = tile.run();
    ASSERT_TRUE(printed.ok) << type << printed.err;
    EXPECT_FALSE(std::filesystem::is_empty(tile.dir.path())) << type;
    // the standard output works again after the silenced node writes
    EXPECT_EQ(printed.out.substr(printed.out.size() - 4), " OK\n") << type;
  }
}

TEST_F(LODExportTest, BingMapsTreeOnAPlainRoiFailsAndReleasesTheContext) {
  TileExport tile(testing::gridMesh(5, terrain, 1, 0.5), groundViews(), "OBJ", "BingMaps");
  const testing::Printed printed = tile.run();
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("Error: for a Bing Maps LOD tree, the root region and ROI must have "
                             "a Bing Maps SRS\n"),
            std::string::npos);
  EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
  EXPECT_TRUE(std::filesystem::is_empty(tile.dir.path()));
}

// In the pixels of Bing Maps level 15 the root is the 256-pixel cell around the region's centre;
// every other node file is named by its quadrant digits, each node's beginning with its parent's.
TEST_F(LODExportTest, BingMapsTreeCompletesInItsCells) {
  TileExport tile(testing::gridMesh(21, terrain, 1, 0.1), groundViews(), "OBJ", "BingMaps");
  const auto bing = std::make_shared<KVT::SRSTransformation>("BINGMAPS:15", "BINGMAPS:15");
  KVT::Region roi;
  roi.kind = KVT::Region::Box3D;
  roi.cuboid = KVT::makeBox3(-1, -1, -1, 3, 3, 1);
  roi.shareTransformations(bing, bing);
  KVT::Region root;
  root.shareTransformations(bing, bing);
  tile.tool.roi = roi;
  tile.tool.rootRegion = root;
  const testing::Printed printed = tile.run();
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_EQ(printed.out.substr(printed.out.size() - 4), " OK\n");
  // Every node file is a quadrant path of the root cell, and together they hold the whole mesh.
  testing::MeshLists all;
  std::vector<std::string> keys;
  int nodes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tile.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".obj") continue;
    ++nodes;
    EXPECT_TRUE(std::regex_match(name, std::regex("Tile[0-3]*\\.obj"))) << name;
    keys.push_back(entry.path().stem().string().substr(4));
    const testing::MeshLists node = readObj(entry.path());
    const int base = int(all.points.size());
    all.points.insert(all.points.end(), node.points.begin(), node.points.end());
    for (auto t : node.triangles) all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  EXPECT_GT(nodes, 1);
  // "Tile.obj" is the root cell; every other node's parent has its file too.
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key.substr(0, key.size() - 1))) << key;
  }
  EXPECT_LE(oneSidedDistance(testing::gridMesh(21, terrain, 1, 0.1), all), 0.01);
}

// A 256 x 256 view looking down +z from (x, y, 0) with f = 256, its photo plain green.
KVT::View photoView(const std::filesystem::path& folder, int32_t id, double x, double y) {
  KVT::Image<KVT::RGB<unsigned char>> photo(256, 256);
  for (int v = 0; v < 256; ++v)
    for (int u = 0; u < 256; ++u) photo(u, v) = {0, 200, 0};
  const std::string name = "photo_" + std::to_string(id) + ".png";
  EXPECT_TRUE(KVT::saveImage(photo, folder / name, 95));
  KVT::View view;
  view.id = id;
  view.baseDirectory = folder;
  view.imageName = name;
  view.imageRectangle = KVT::Box2i(0, 0, 255, 255);
  view.nearDepth = 1;
  view.farDepth = 8;
  view.setProjection(KVT::Matrix_3::fromRows(256, 0, 128, 0, 256, 128, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {-x, -y, 0}));
  return view;
}

// Tile "A" or "B" of two side by side, as one worker exports it into `folder`: the square
// [-1, 1]^2 (B moved by 2 along x) at depth 4, facing two views of their own photos, textured
// from one map of colour bands, so that each tile renders views into a temporary folder.
testing::Printed exportSideTile(const std::string& name, const std::filesystem::path& folder) {
  const double dx = name == "B" ? 2 : 0;
  testing::MeshLists lists = testing::gridMesh(
      11, [](double, double) { return 4.0; }, 1, 0.2);
  for (auto& p : lists.points) p[0] += dx - 1, p[1] -= 1;
  for (auto& t : lists.triangles) std::swap(t[1], t[2]);  // facing -z, towards the views
  const testing::TempDir photos;
  KVT::Views views;
  views.insert(photoView(photos.path(), 0, dx - 0.5, 0));
  views.insert(photoView(photos.path(), 1, dx + 0.5, 0));
  TileExport tile(lists, views, "OSGB", "Quadtree", "Tile" + name + ".osgb");
  tile.tool.outputPath = folder / ("Tile" + name + ".osgb");
  tile.tool.driverOptions.put("LODSize", "0.1");
  tile.images.assign(1, KVT::Image<KVT::RGB<unsigned char>>(64, 64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      tile.images[0](x, y) = {static_cast<unsigned char>(40 + 48 * (x / 16)),
                              static_cast<unsigned char>(40 + 48 * (y / 16)), 90};
  tile.table.textureMaps.push_back({64, 64});
  for (auto f = tile.mesh.facets_begin(); f != tile.mesh.facets_end(); ++f) {
    KVT::FacetTexture record{f, 0, {}};
    int c = 0;
    for (const auto& v : KVT::facetCorners(f)) {
      record.uvs[c++] = std::uint32_t(tile.table.uvs.size());
      tile.table.uvs.push_back(
          {float((v->point().x() - dx + 1) / 2), float((v->point().y() + 1) / 2)});
    }
    tile.table.facetTextures.push_back(record);
  }
  return tile.run();
}

// The files of the folder whose names begin with `prefix`, with their contents.
std::map<std::string, std::string> filesOf(const std::filesystem::path& folder,
                                           const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) files[name] = testing::readFile(entry.path());
  }
  return files;
}

// One tile of the test below, exported in a process of its own: tile "A" or "B" (side by side)
// into the folder named by the environment. Run only by that test.
TEST_F(LODExportTest, DISABLED_OneTileOfTwoAtOnce) {
  const char* name = std::getenv("LVX_TEST_TILE");
  const char* folder = std::getenv("LVX_TEST_FOLDER");
  ASSERT_TRUE(name && folder);
  EXPECT_TRUE(exportSideTile(name, folder).ok);
}

// Two textured tiles of one production exporting at the same time into one folder, in two
// processes as two workers would: each writes its own nodes and renders its views into a
// temporary folder of its own, and both trees come out whole, byte for byte as when alone.
TEST_F(LODExportTest, TwoTilesExportIntoOneFolderAtOnce) {
  const testing::TempDir dir;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::unique_ptr<KVT::ChildProcess>> workers;
  ::setenv("LVX_TEST_FOLDER", dir.path().c_str(), 1);
  for (const char* name : {"A", "B"}) {
    ::setenv("LVX_TEST_TILE", name, 1);
    auto& worker = workers.emplace_back(std::make_unique<KVT::ChildProcess>());
    worker->createOutputFile(dir.path() / (std::string("worker") + name + ".log"));
    ASSERT_TRUE(worker->start(false,
                              {self, "--gtest_filter=LODExportTest.DISABLED_OneTileOfTwoAtOnce",
                               "--gtest_also_run_disabled_tests"},
                              {}));
  }
  ::unsetenv("LVX_TEST_TILE");
  ::unsetenv("LVX_TEST_FOLDER");
  for (const auto& worker : workers) EXPECT_EQ(worker->wait(), 0);
  // Nothing but the trees and the logs stays: both temporary folders are gone.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(entry.is_regular_file() &&
                (name.rfind("Tile", 0) == 0 || name.rfind("worker", 0) == 0))
        << name;
  }
  // Each tile as it comes out when exported alone: the same files with the same bytes.
  const testing::TempDir alone;
  for (const std::string name : {"A", "B"}) {
    ASSERT_TRUE(exportSideTile(name, alone.path()).ok) << name;
    const auto expected = filesOf(alone.path(), "Tile" + name);
    EXPECT_GT(expected.size(), 20u) << name;
    const auto written = filesOf(dir.path(), "Tile" + name);
    EXPECT_EQ(written.size(), expected.size()) << name;
    for (const auto& [file, bytes] : expected) {
      const auto found = written.find(file);
      EXPECT_TRUE(found != written.end() && found->second == bytes) << file;
    }
    EXPECT_EQ(loadPagedTree(dir.path() / ("Tile" + name + ".osgb")), int(expected.size())) << name;
  }
}

// A textured tile whose root cannot be written (a folder holds its name): the export fails after
// the deeper nodes, which stay, and the views it rendered are gone with their folder.
TEST_F(LODExportTest, AFailedNodeWriteOfATexturedTileRemovesItsRenderedViews) {
  const testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "TileA.osgb" / "taken");
  const testing::Printed printed = exportSideTile("A", dir.path());
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err.find("Error: failed to write the level-of-detail node " +
                             (dir.path() / "TileA.osgb").u8string() + "\n"),
            std::string::npos)
      << printed.err;
  EXPECT_NE(printed.out.find("Synthesizing views of the textured polyhedron... OK"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "tmp_texture_TileA"));
  EXPECT_GE(filesOf(dir.path(), "TileA_L").size(), 20u);
  EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
  // The standard output works again after the silenced node write that failed.
  const testing::Printed after = testing::capture([] { std::cout << "still here" << std::endl; });
  EXPECT_EQ(after.out, "still here\n");
}

TEST_F(LODExportTest, AFailedNodeWriteFailsTheExportAndGivesTheOutputBack) {
  TileExport tile(testing::gridMesh(5, terrain, 1, 0.5), groundViews(), "OBJ", "Unary");
  std::ofstream(tile.dir.path() / "blocked") << "a file where the folder should be";
  tile.tool.outputPath = tile.dir.path() / "blocked" / "Tile.obj";
  const testing::Printed printed = testing::capture([&] {
    const bool written = tile.exportMesh();
    std::cout << "still here" << std::endl;
    return written;
  });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.err, "");
  EXPECT_EQ(printed.out.substr(printed.out.size() - 11), "still here\n");
  EXPECT_TRUE(std::cout.good());
  EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
}

TEST_F(LODExportTest, EmptyTreeWritesNothing) {
  TileExport tile(testing::gridMesh(5, terrain, 1, 0.5), groundViews(), "OBJ", "Quadtree");
  KVT::Region away;
  away.kind = KVT::Region::Box3D;
  away.cuboid = KVT::makeBox3(50, 50, -1, 60, 60, 1);
  away.rectangle = KVT::makeBox2(50, 50, 60, 60);
  tile.tool.roi = away;
  const testing::Printed printed = tile.run();
  EXPECT_TRUE(printed.ok) << printed.err;
  EXPECT_NE(printed.out.find("The output 3D model is empty\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(tile.dir.path()));
}

// The square [-1, 1]^2 at depth 4 facing the views of photoView, 10 x 10 cells, textured by one
// red map.
struct RedSquare {
  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  std::vector<KVT::Image<KVT::RGB<unsigned char>>> images{
      1, KVT::Image<KVT::RGB<unsigned char>>(16, 16)};

  RedSquare() {
    testing::MeshLists lists = testing::gridMesh(
        11, [](double, double) { return 4.0; }, 1, 0.2);
    for (auto& p : lists.points) p[0] -= 1, p[1] -= 1;
    for (auto& t : lists.triangles) std::swap(t[1], t[2]);  // facing -z, towards the views
    testing::buildMesh(mesh, lists);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) images[0](x, y) = {220, 10, 10};
    table.textureMaps.push_back({16, 16});
    table.uvs = {{0.2f, 0.2f}, {0.8f, 0.2f}, {0.5f, 0.8f}};
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f)
      table.facetTextures.push_back({f, 0, {0, 1, 2}});
  }
  // Its quadtree export through the OBJ driver into the folder.
  testing::Printed exportTo(KVT::Views views, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    ExportMesh::Options tool;
    tool.outputPath = folder / "Tile.obj";
    tool.driverName = "OBJ";
    tool.driverOptions.put("LODType", "Quadtree");
    tool.driverOptions.put("LODSize", "0.1");
    return testing::capture([&] {
      return ExportMesh::run({&views, &mesh, &table, &images}, tool);
    });
  }
};

TEST_F(LODExportTest, TexturedNodesAreRetexturedFromTheRenderedViews) {
  const testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "photos");
  RedSquare square;
  KVT::Views views;
  views.insert(photoView(dir.path() / "photos", 0, -0.5, 0));
  views.insert(photoView(dir.path() / "photos", 1, 0.5, 0));
  const testing::Printed printed = square.exportTo(views, dir.path() / "out");
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_NE(printed.out.find("Synthesizing views of the textured polyhedron... OK"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "tmp_texture_Tile"));
  EXPECT_TRUE(square.images.empty());
  // The node maps show the red mesh; the green photo only in the gutters at the square's border.
  int textures = 0;
  double red = 0, green = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
    if (entry.path().extension() != ".jpg") continue;
    KVT::Image<KVT::RGB<unsigned char>> texture;
    ASSERT_TRUE(KVT::loadImage(texture, entry.path()));
    int reddish = 0;
    for (int y = 0; y < texture.height(); ++y)
      for (int x = 0; x < texture.width(); ++x) {
        red += texture(x, y).r;
        green += texture(x, y).g;
        reddish += texture(x, y).r > 150 && texture(x, y).g < 100;
      }
    EXPECT_GT(reddish, texture.width() * texture.height() / 5) << entry.path();
    ++textures;
  }
  EXPECT_GT(red, 3 * green);
  EXPECT_GE(textures, 21);
}

// The red square and its two views' photos with
// masks that hide the square's middle band in both: as given, or with each photo and mask cropped
// by hand beforehand to the window the export crops its view to. Both sets give the same nodes
// with the same textures, since every view the export renders from the textured mesh carries the
// part of its mask that matches its image.
TEST_F(LODExportTest, MaskedPhotosGiveTheNodesOfTheirMasksCroppedByHand) {
  const testing::TempDir dir;
  const std::filesystem::path photos = dir.path() / "photos";
  std::filesystem::create_directories(photos);
  KVT::Views given;
  for (const auto& [id, x] : {std::pair<int32_t, double>{0, -0.5}, {1, 0.5}}) {
    KVT::View view = photoView(photos, id, x, 0);
    // Columns of the square's band -0.25 < X < 0.25 at depth 4: u = 64 (X - x) + 128.
    KVT::Image<unsigned char> mask(256, 256);
    const int first = int(64 * (-0.25 - x) + 128), last = int(64 * (0.25 - x) + 128);
    for (int v = 0; v < 256; ++v)
      for (int u = 0; u < 256; ++u) mask(u, v) = u >= first && u < last ? 0 : 255;
    view.maskName = "mask_" + std::to_string(id) + ".png";
    ASSERT_TRUE(KVT::saveImage(mask, photos / view.maskName, 100));
    given.insert(view);
  }
  // The windows the export crops the views to, and the views whose files hold just that.
  KVT::Views windows = given;
  {
    RedSquare square;
    std::vector<KVT::TileFacet> facets;
    for (auto f = square.mesh.facets_begin(); f != square.mesh.facets_end(); ++f)
      facets.push_back(f);
    KVT::cropViewsToMesh(windows, facets.begin(), facets.end(), 1);
  }
  ASSERT_EQ(windows.size(), 2u);
  KVT::Views byHand;
  for (const KVT::View& cropped : windows) {
    const KVT::Box2i& w = cropped.imageRectangle;
    ASSERT_GT(w.xmin, 0) << "the export must crop the view for the test to show anything";
    KVT::View view = cropped;
    ASSERT_TRUE(KVT::loadColorImage(view) && KVT::loadMask(view));
    view.imageName = "cropped_" + std::to_string(view.id) + ".png";
    view.maskName = "cropped_mask_" + std::to_string(view.id) + ".png";
    ASSERT_TRUE(KVT::saveImage(view.colorImage, photos / view.imageName, 100));
    ASSERT_TRUE(KVT::saveImage(view.maskImage, photos / view.maskName, 100));
    view.imageRectangle = KVT::Box2i(0, 0, w.xmax - w.xmin, w.ymax - w.ymin);
    KVT::releaseColorImage(view);
    KVT::releaseMask(view);
    byHand.insert(view);
  }
  const testing::Printed a = RedSquare().exportTo(given, dir.path() / "given");
  ASSERT_TRUE(a.ok) << a.err;
  const testing::Printed b = RedSquare().exportTo(byHand, dir.path() / "by hand");
  ASSERT_TRUE(b.ok) << b.err;
  std::size_t nodes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "by hand")) {
    const std::filesystem::path name = entry.path().filename();
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "given" / name));
    EXPECT_TRUE(lvx::testing::readFile(dir.path() / "given" / name) ==
                lvx::testing::readFile(entry.path()));
    nodes += name.extension() == ".obj";
  }
  EXPECT_GE(nodes, 5u);
}

}  // namespace
}  // namespace lvx::reconstruction
