/*
 * Checks mesh cropping, the pruning and compaction of the texture table, vertex normals and the
 * parsing of compression words on small hand-made meshes. The cases build a polyhedron from point
 * and triangle lists, run one step or a chain of them, and compare what remains with values worked
 * out by hand. A crop or an erased facet comes before pruning, and pruning before compaction,
 * because each step works on what the previous one left. The boolean results of pruning and
 * compaction are tested as well: a repeated call that finds nothing to do must return false.
 */
#include "reconstruction/texture/export_mesh.h"

#include <gtest/gtest.h>

#include "reconstruction/core/mesh_testing.h"

namespace KVT {
namespace {

using lvx::testing::MeshLists;

Region box3D(double lo, double hi) {
  Region region;
  region.kind = Region::Box3D;
  region.cuboid = Box3(lo, lo, lo, hi, hi, hi);
  region.rectangle = Box2(lo, lo, hi, hi);
  return region;
}

// Separate triangles (no shared vertices), one per case.
MeshLists triangles(const std::vector<std::array<std::array<double, 3>, 3>>& corners) {
  MeshLists m;
  for (const auto& t : corners) {
    // Taken before the corners are pushed, so the indices point at this triangle's own points: the
    // second triangle gets {3, 4, 5}.
    const int base = int(m.points.size());
    for (const auto& p : t) m.points.push_back(p);
    m.triangles.push_back({base, base + 1, base + 2});
  }
  return m;
}

// Identifies the surviving facets by the x of the vertex their first halfedge points to. The
// expected lists count on that being the first corner given for the triangle, so test triangles
// need distinct first x values.
std::vector<double> firstXOfFacets(const ExportMeshPolyhedron& mesh) {
  std::vector<double> xs;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f)
    xs.push_back(f->halfedge()->vertex()->point().x());
  return xs;
}

TEST(ExportMesh, CropKeepsEveryFacetThatMeetsTheRegionWhole) {
  ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(mesh, triangles({
                                    {{{1, 1, 1}, {2, 1, 1}, {2, 2, 1}}},  // corner on the box
                                    {{{3, 3, 3}, {4, 3, 3}, {4, 4, 3}}},  // outside
                                    {{{0.5, 0.5, 0.5}, {5, 0.5, 0.5}, {5, 5, 0.5}}},   // crossing
                                    {{{-2, 0.5, 0.5}, {-1, 0.5, 0.5}, {-1, 1, 0.5}}},  // outside
                                }));
  CropPolyhedron crop(box3D(0, 1));
  mesh.delegate(crop);
  // The first triangle only touches the box, at (1, 1, 1), and the third has a single corner
  // inside; both must survive uncut.
  EXPECT_EQ(firstXOfFacets(mesh), (std::vector<double>{1, 0.5}));
  EXPECT_EQ(mesh.size_of_vertices(), 6u);  // the kept facets' corners, outside ones included
  EXPECT_TRUE(mesh.is_valid());

  // A 2D box keeps facets whatever their height.
  ExportMeshPolyhedron high;
  lvx::testing::buildMesh(high, triangles({{{{0.2, 0.2, 500}, {0.4, 0.2, 500}, {0.4, 0.4, 500}}},
                                           {{{3, 3, 0.5}, {4, 3, 0.5}, {4, 4, 0.5}}}}));
  Region rectangle;
  rectangle.kind = Region::Box2D;
  rectangle.rectangle = Box2(0, 0, 1, 1);
  // At z = 500 the first facet lies far outside this cuboid, so its survival shows that a Box2D
  // region is judged by the rectangle alone.
  rectangle.cuboid = Box3(0, 0, 0, 1, 1, 1);
  CropPolyhedron flat(rectangle);
  high.delegate(flat);
  EXPECT_EQ(firstXOfFacets(high), (std::vector<double>{0.2}));
}

TEST(ExportMesh, CropPruneAndCompactOfAWholeRemoval) {
  ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(mesh, triangles({{{{3, 3, 3}, {4, 3, 3}, {4, 4, 3}}}}));
  TextureTable table;
  table.textureMaps = {{64, 64}};
  table.uvs = {{0, 0}, {1, 0}, {1, 1}};
  // The record holds a handle to the very facet the crop erases, so pruning has to empty the
  // table.
  table.facetTextures.push_back({mesh.facets_begin(), 0, {0, 1, 2}});
  CropPolyhedron crop(box3D(0, 1));
  mesh.delegate(crop);
  EXPECT_EQ(mesh.size_of_facets(), 0u);
  EXPECT_EQ(mesh.size_of_vertices(), 0u);
  EXPECT_TRUE(pruneFacetTextures(table, mesh));
  EXPECT_TRUE(table.facetTextures.empty());
  EXPECT_TRUE(compactTextureCoordinates(table));
  EXPECT_TRUE(table.uvs.empty());
  EXPECT_FALSE(pruneFacetTextures(table, mesh));
}

TEST(ExportMesh, CompactionKeepsUsedCoordinatesOnceInOrderOfFirstUse) {
  // A strip of three facets; the middle one goes.
  MeshLists lists;
  lists.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  lists.triangles = {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}};
  ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  std::vector<ExportMeshPolyhedron::Facet_handle> facets;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) facets.push_back(f);
  TextureTable table;
  table.textureMaps = {{8, 8}};
  // The u of each coordinate equals its index, so the compacted list shows directly which old
  // entries were kept.
  for (int k = 0; k < 9; ++k) table.uvs.push_back({float(k), 0});
  table.facetTextures = {
      {facets[0], 0, {5, 2, 7}}, {facets[1], 0, {0, 1, 8}}, {facets[2], 0, {2, 6, 5}}};
  // An untextured record with stale indices is kept as it is.
  table.facetTextures.push_back({facets[2], -1, {4, 4, 4}});
  mesh.erase_facet(facets[1]->halfedge());
  EXPECT_TRUE(pruneFacetTextures(table, mesh));
  ASSERT_EQ(table.facetTextures.size(), 3u);
  EXPECT_TRUE(compactTextureCoordinates(table));
  // First uses run 5, 2, 7 and then 6, since 2 and 5 are already placed. Entries 0, 1 and 8 went
  // with the erased facet, and 4 is named only by the untextured record, which does not keep it
  // alive.
  EXPECT_EQ(table.uvs, (std::vector<std::array<float, 2>>{{5, 0}, {2, 0}, {7, 0}, {6, 0}}));
  EXPECT_EQ(table.facetTextures[0].uvs, (std::array<std::uint32_t, 3>{0, 1, 2}));
  EXPECT_EQ(table.facetTextures[1].uvs, (std::array<std::uint32_t, 3>{1, 3, 0}));
  EXPECT_EQ(table.facetTextures[2].uvs, (std::array<std::uint32_t, 3>{4, 4, 4}));
  EXPECT_FALSE(compactTextureCoordinates(table));
}

TEST(ExportMesh, VertexNormalsAreAreaWeightedAndZeroWhereUndefined) {
  // A unit square in z = 0, a triangle three times larger turned up against it along the edge
  // 0-1, and a triangle of zero area.
  MeshLists lists;
  lists.points = {{0, 0, 0},  {1, 0, 0},  {1, 1, 0},  {0, 1, 0},  // square
                  {1, -3, 3}, {10, 0, 0}, {11, 0, 0}, {12, 0, 0}};
  lists.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 4, 1}, {5, 6, 7}};
  ExportMeshPolyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  computeVertexNormals(mesh);
  std::vector<GeoKernel::Vector_3> normals;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) normals.push_back(v->normal);
  EXPECT_NEAR(normals[2].z(), 1, 1e-12);
  EXPECT_NEAR(normals[3].z(), 1, 1e-12);
  // Vertex 1: (0, 0, 1) from the square's half plus (0, 3, 3) from the larger facet.
  EXPECT_NEAR(normals[1].x(), 0, 1e-12);
  // The sum (0, 3, 4) has length 5, which gives 0.6 and 0.8.
  EXPECT_NEAR(normals[1].y(), 0.6, 1e-12);
  EXPECT_NEAR(normals[1].z(), 0.8, 1e-12);
  // These vertices belong only to the zero-area triangle. The exact comparison also rules out NaN
  // from dividing by a zero length.
  for (int k = 5; k < 8; ++k) EXPECT_EQ(normals[std::size_t(k)], CGAL::NULL_VECTOR);
}

TEST(ExportMesh, MeshCompressionWords) {
  EXPECT_EQ(parseMeshCompression("none"), MeshCompression::None);
  EXPECT_EQ(parseMeshCompression("lossless"), MeshCompression::Lossless);
  EXPECT_EQ(parseMeshCompression("lossy"), MeshCompression::Lossy);
  // Words are case-sensitive, and an empty one is not taken as a default.
  EXPECT_FALSE(parseMeshCompression("Lossy"));
  EXPECT_FALSE(parseMeshCompression(""));
}

}  // namespace
}  // namespace KVT
