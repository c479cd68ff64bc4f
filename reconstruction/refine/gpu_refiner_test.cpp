#include "reconstruction/refine/gpu_refiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <random>

#include "core/gpu_context.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/core/view_images.h"
#include "reconstruction/refine/refine_shaders.h"
#include "testing/capture.h"
#include "testing/software_gl.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"

namespace lvx::reconstruction {
namespace {

using KVT::Vec3;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;
using Triangle = std::array<Vec3, 3>;

// Loaded views of a synthetic scene written to disk, as the refinement reads them.
struct SceneOnDisk {
  testing::TempDir folder;
  KVT::Views views;
  KVT::Pairs pairs;
};

std::unique_ptr<SceneOnDisk> writeScene(testing::SceneSurface surface, int width, int height,
                                        int cameras) {
  testing::SyntheticSceneOptions options;
  options.surface = surface;
  options.width = width;
  options.height = height;
  options.cameras = cameras;
  const std::optional<testing::SyntheticScene> scene = testing::renderSyntheticScene(options);
  if (!scene) return nullptr;
  auto disk = std::make_unique<SceneOnDisk>();
  if (!testing::writeSyntheticScene(*scene, disk->folder.path())) return nullptr;
  testing::Quiet quiet;
  if (!disk->views.load(disk->folder / "views.bin", 0, {})) return nullptr;
  disk->pairs = scene->pairs;
  return disk;
}

// Ray from the view's centre through pixel (u, v) against a triangle that faces the view: the
// distance along the unit ray, or nothing.
std::optional<double> hit(const Vec3& origin, const Vec3& direction, const Triangle& t) {
  const Vec3 e1 = t[1] - t[0], e2 = t[2] - t[0];
  const Vec3 normal = KVT::cross(e1, e2);
  if (KVT::dot(normal, direction) >= 0) return std::nullopt;  // seen from the back
  const Vec3 p = KVT::cross(direction, e2);
  const double det = KVT::dot(e1, p);
  if (std::abs(det) < 1e-15) return std::nullopt;
  const Vec3 s = origin - t[0];
  const double a = KVT::dot(s, p) / det;
  if (a < 0 || a > 1) return std::nullopt;
  const Vec3 q = KVT::cross(s, e1);
  const double b = KVT::dot(direction, q) / det;
  if (b < 0 || a + b > 1) return std::nullopt;
  const double distance = KVT::dot(e2, q) / det;
  if (distance <= 0) return std::nullopt;
  return distance;
}

std::optional<std::pair<double, size_t>> nearest(const Vec3& origin, const Vec3& direction,
                                                 const std::vector<Triangle>& triangles) {
  std::optional<std::pair<double, size_t>> best;
  for (size_t i = 0; i < triangles.size(); ++i) {
    const std::optional<double> d = hit(origin, direction, triangles[i]);
    if (d && (!best || *d < best->first)) best = std::make_pair(*d, i);
  }
  return best;
}

double bilinear(const KVT::Image<unsigned char>& image, double u, double v, double& inside) {
  inside = u >= -0.5 && v >= -0.5 && u <= image.width() - 0.5 && v <= image.height() - 0.5;
  const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
  const double fx = u - x0, fy = v - y0;
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, image.width() - 1);
    y = std::clamp(y, 0, image.height() - 1);
    return image(x, y) / 255.0;
  };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The NCC of the reference image and the other image seen through the surface over the window
// around (x, y), pixels clamped to the image and weighted by their weight, with the variances
// raised by 0.04^2 as the passes do; nothing when less than half the window has weight.
struct WindowNcc {
  double m1, m2;  // means of the reference and of the other image
  double v1, v2;  // their raised variances
  double ncc;
};
std::optional<WindowNcc> windowNcc(const KVT::Image<unsigned char>& ik,
                                   const std::vector<double>& value,
                                   const std::vector<double>& weight, int x, int y, int window) {
  const int w = ik.width(), h = ik.height();
  double n = 0, s1 = 0, s2 = 0, s11 = 0, s22 = 0, s12 = 0;
  for (int dy = -window; dy <= window; ++dy)
    for (int dx = -window; dx <= window; ++dx) {
      const int qx = std::clamp(x + dx, 0, w - 1), qy = std::clamp(y + dy, 0, h - 1);
      const double a = ik(qx, qy) / 255.0, b = value[size_t(qy * w + qx)];
      const double c = weight[size_t(qy * w + qx)];
      n += c, s1 += c * a, s2 += c * b, s11 += c * a * a, s22 += c * b * b, s12 += c * a * b;
    }
  const double side = 2 * window + 1, r2 = 0.04 * 0.04;
  if (n < 0.5 * side * side) return std::nullopt;
  WindowNcc r;
  r.m1 = s1 / n, r.m2 = s2 / n;
  r.v1 = std::max(s11 / n - r.m1 * r.m1, 0.0) + r2;
  r.v2 = std::max(s22 / n - r.m2 * r.m2, 0.0) + r2;
  r.ncc = (s12 / n - r.m1 * r.m2) / std::sqrt(r.v1 * r.v2);
  return r;
}

// The photo-consistency energy the GPU differentiates, on the CPU: over the pixels of the
// reference view, minus the windowed NCC (variances raised by 0.04^2) between the reference photo
// and the other photo seen through the triangles.
double cpuEnergy(const std::vector<Triangle>& triangles, const KVT::View& k,
                 const KVT::Image<unsigned char>& ik, const KVT::View& l,
                 const KVT::Image<unsigned char>& il, int window) {
  const int w = ik.width(), h = ik.height();
  std::vector<double> value(size_t(w * h), 0), weight(size_t(w * h), 0);
  const Vec3 ck = k.camera.center, cl = l.camera.center;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Vec3 ray = k.backProject(x, y, 1) - ck;
      ray = (1 / KVT::norm(ray)) * ray;
      const auto found = nearest(ck, ray, triangles);
      if (!found) continue;
      const Vec3 point = ck + found->first * ray;
      Vec3 back = point - cl;
      const double distance = KVT::norm(back);
      back = (1 / distance) * back;
      const auto seen = nearest(cl, back, triangles);
      if (!seen || seen->first < distance * (1 - 1e-4)) continue;
      double depth = 0;
      const auto pixel = KVT::projectPoint(l.camera.projection, point, &depth);
      double inside = 0;
      value[size_t(y * w + x)] = bilinear(il, pixel[0], pixel[1], inside);
      weight[size_t(y * w + x)] = inside;
    }
  double energy = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (weight[size_t(y * w + x)] <= 0) continue;
      if (const auto ncc = windowNcc(ik, value, weight, x, y, window))
        energy -= weight[size_t(y * w + x)] * ncc->ncc;
    }
  return energy;
}

std::vector<Triangle> trianglesOf(const RefinePolyhedron& mesh) {
  std::vector<Triangle> triangles;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    auto h = f->halfedge();
    Triangle t;
    for (int c = 0; c < 3; ++c, h = h->next())
      t[size_t(c)] = {h->vertex()->point().x(), h->vertex()->point().y(), h->vertex()->point().z()};
    triangles.push_back(t);
  }
  return triangles;
}

// Separate triangles (no shared corner) over the middle of the plane, each lifted by its own
// height, so that moving one facet changes nothing else.
testing::MeshLists looseTriangles(int cells, double half, double lift, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> height(0.5 * lift, lift);
  std::bernoulli_distribution below(0.5);
  testing::MeshLists lists;
  const double step = 2 * half / cells;
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      const double x0 = -half + i * step, y0 = -half + j * step;
      const std::array<std::array<double, 2>, 4> c = {
          {{x0, y0}, {x0 + step, y0}, {x0 + step, y0 + step}, {x0, y0 + step}}};
      for (const std::array<int, 3>& t : {std::array<int, 3>{0, 1, 2}, {0, 2, 3}}) {
        const double z = below(random) ? -height(random) : height(random);
        const int first = int(lists.points.size());
        for (int corner : t) lists.points.push_back({c[corner][0], c[corner][1], z});
        lists.triangles.push_back({first, first + 1, first + 2});
      }
    }
  return lists;
}

void prepareAllFacets(GPURefiner& refiner, RefinePolyhedron& mesh, const KVT::Views& views,
                      const KVT::Pairs& pairs) {
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) refiner.facets.push_back(f);
  for (const KVT::View& view : views) {
    refiner.views.insert(KVT::GPUView(view));
    refiner.workWidth = std::max(refiner.workWidth, view.imageWidth());
    refiner.workHeight = std::max(refiner.workHeight, view.imageHeight());
  }
  refiner.pairs = pairs;
  refiner.integralSize = int(std::ceil(std::sqrt(double(refiner.facets.size()))));
}

class GPURefinerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KVT::GPUContext& context = KVT::GPUContext::instance();
    ASSERT_TRUE(context.initialize() && context.makeCurrent());
  }
};

// A view's facet image lives from its draw until it is the reference: the views are drawn in
// order, each reference after its partners, those of the next reference while one is the
// reference, and no two live images share a texture.
TEST(FacetImageOrder, DrawsPartnersFirstAndCountsTheLiveImages) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    std::string pairs;
    std::vector<size_t> drawnBefore;
    size_t images;
  };
  const Case cases[] = {
      {"chain", {0, 1, 2, 3}, "0 1 1 2 2 3", {2, 3, 4, 4}, 3},
      {"reach of three", {0, 1, 2, 3}, "0 2 0 3 1 3", {4, 4, 4, 4}, 4},
      {"a view without a later partner", {0, 1, 2}, "0 1", {2, 2, 3}, 2},
      {"ids that are not positions", {5, 9, 12}, "12 5", {3, 3, 3}, 3},
      {"one view", {4}, "", {1}, 1},
  };
  for (const Case& c : cases) {
    KVT::IndexedVector<KVT::GPUView> views;
    for (const int32_t id : c.ids) {
      KVT::GPUView view;
      view.id = id;
      views.insert(view);
    }
    const std::optional<KVT::Pairs> pairs = KVT::Pairs::parseList(c.pairs);
    ASSERT_TRUE(pairs) << c.name;
    const FacetImageOrder order = facetImageOrder(views, *pairs);
    EXPECT_EQ(order.drawnBefore, c.drawnBefore) << c.name;
    EXPECT_EQ(order.images, c.images) << c.name;
    for (size_t k = 0; k < c.ids.size(); ++k) {
      const size_t live = order.drawnBefore[std::min(k + 1, c.ids.size() - 1)];
      for (size_t i = k; i < live; ++i)
        for (size_t j = i + 1; j < live; ++j)
          EXPECT_NE(i % order.images, j % order.images) << c.name << ": views " << i << ", " << j;
    }
  }
}

TEST_F(GPURefinerTest, ProgramsBuildInGreyAndColourAndRelease) {
  for (const bool gray : {true, false}) {
    GPURefiner refiner;
    const testing::Printed printed =
        testing::capture([&] { return refiner.createRefineShaders(3, gray, 1u << 30); });
    ASSERT_TRUE(printed.ok) << printed.err;
    EXPECT_NE(printed.out.find("Maximum texture size: "), std::string::npos);
    EXPECT_NE(printed.out.find("Maximum renderbuffer size: "), std::string::npos);
    EXPECT_GT(refiner.maxTextureSize, 0);
    for (const KVT::GLSLProgram* program :
         {&refiner.facetProgram, &refiner.reprojProgram, &refiner.correlationProgram,
          &refiner.facetSimpleProgram})
      EXPECT_TRUE(program->isLinked()) << program->name();
    EXPECT_EQ(refiner.quadBuffer.count, 4u);
    refiner.releaseGPU();
    EXPECT_EQ(refiner.framebuffer, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

TEST_F(GPURefinerTest, RegionWithoutViewsLoadsNothing) {
  GPURefiner refiner;
  EXPECT_TRUE(refiner.loadViews());
  EXPECT_TRUE(refiner.depthTextures.empty());
  EXPECT_EQ(refiner.renderTexture, 0u);
}

TEST_F(GPURefinerTest, FacetBufferHoldsCornersInHalfedgeOrder) {
  RefinePolyhedron mesh;
  testing::buildMesh(mesh, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 2}}, {}, {{0, 1, 2}}});
  const std::vector<RefineFacet> facets{mesh.facets_begin()};
  KVT::GLBuffer buffer;
  glGenBuffers(1, &buffer.name);
  ASSERT_TRUE(fillFacetVertexBuffer(facets, buffer, GL_STATIC_DRAW));
  EXPECT_EQ(buffer.count, 3u);
  float read[9] = {};
  glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(read), read);
  auto h = mesh.facets_begin()->halfedge();
  for (int c = 0; c < 3; ++c, h = h->next()) {
    EXPECT_EQ(read[3 * c], float(h->vertex()->point().x()));
    EXPECT_EQ(read[3 * c + 2], float(h->vertex()->point().z()));
  }
  ASSERT_TRUE(fillFacetVertexBuffer({}, buffer, GL_STATIC_DRAW));
  EXPECT_EQ(buffer.count, 0u);
  buffer.release();
}

// Moving any facet against its GPU derivative lowers the photo-consistency energy computed
// independently on the CPU: sign, corner order and normal orientation all agree.
TEST_F(GPURefinerTest, MovingFacetsAgainstTheDerivativeLowersTheEnergy) {
  const auto scene = writeScene(testing::SceneSurface::kPlane, 240, 180, 3);
  ASSERT_TRUE(scene);
  KVT::Views two;
  two.insert(scene->views[0]);
  two.insert(scene->views[1]);
  KVT::Pairs pairs;
  pairs.insert({0, 1});
  const double footprint = 3.0 / (0.9 * 240);
  RefinePolyhedron mesh;
  testing::buildMesh(mesh, looseTriangles(4, 0.5, 2 * footprint, 7));

  GPURefiner refiner;
  prepareAllFacets(refiner, mesh, two, pairs);
  testing::Quiet quiet;
  ASSERT_TRUE(refiner.createRefineShaders(3, true, 1u << 30));
  ASSERT_TRUE(refiner.loadViews());
  ASSERT_TRUE(refiner.computeFacetDerivatives());
  quiet.finish();

  KVT::Views cpu = two;
  for (KVT::View& view : cpu) ASSERT_TRUE(KVT::loadGreyImage(view));
  auto energy = [&](const std::vector<Triangle>& triangles) {
    return cpuEnergy(triangles, cpu[0], cpu[0].greyImage, cpu[1], cpu[1].greyImage, 3) +
           cpuEnergy(triangles, cpu[1], cpu[1].greyImage, cpu[0], cpu[0].greyImage, 3);
  };
  const std::vector<Triangle> start = trianglesOf(mesh);
  const double before = energy(start);

  // Facets whose move changes the energy by less than this are lost in the pixel coverage noise.
  const double noise = 1.0;
  int tested = 0, towardsTruth = 0;
  for (size_t j = 0; j < refiner.facets.size(); ++j) {
    const KVT::RGBA<float>& s = refiner.integralImage(int(j % size_t(refiner.integralSize)),
                                                      int(j / size_t(refiner.integralSize)));
    const double g[3] = {s.r, s.g, s.b};
    const double largest = std::max({std::abs(g[0]), std::abs(g[1]), std::abs(g[2])});
    if (s.a < 100 || largest < 1e-3 * s.a) continue;
    const Triangle& t = start[j];
    Vec3 normal = KVT::cross(t[1] - t[0], t[2] - t[0]);
    normal = (1 / KVT::norm(normal)) * normal;
    std::vector<Triangle> against = start, along = start;
    for (int c = 0; c < 3; ++c) {
      const Vec3 move = (0.25 * footprint * g[c] / largest) * normal;
      against[j][size_t(c)] = t[size_t(c)] - move;
      along[j][size_t(c)] = t[size_t(c)] + move;
    }
    const double lower = energy(against), higher = energy(along);
    if (std::abs(lower - before) < noise && std::abs(higher - before) < noise) continue;
    EXPECT_LT(lower, before) << "facet " << j;
    EXPECT_LT(lower, higher) << "facet " << j;
    // The plane z = 0 is the truth: the move goes towards it.
    towardsTruth += (g[0] + g[1] + g[2]) * normal[2] * t[0][2] > 0;
    ++tested;
  }
  EXPECT_GE(tested, 24);
  EXPECT_GE(towardsTruth, tested * 9 / 10);
  refiner.releaseViews();
  refiner.releaseGPU();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A bilinear sample of a grey image in [0, 1] as a texture with a transparent black border gives
// it: pixel centres at integers, 0 outside. `inside` gets the sample of the alpha channel (1
// inside the image).
double borderedSample(const KVT::Image<unsigned char>& image, double u, double v, double& inside) {
  const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
  const double fx = u - x0, fy = v - y0;
  double value = 0;
  inside = 0;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      const int x = x0 + dx, y = y0 + dy;
      if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
      const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      value += w * image(x, y) / 255.0;
      inside += w;
    }
  return value;
}

// What the grey passes give each facet from reference view k against view l, computed on the CPU
// from the two photos alone: for every pixel of k, the facet a ray meets first and its
// barycentric coordinates; the point seen in l, with l's shadow test of it (l's depth at the four
// texels around its image, each passed when the point, brought 0.05 % nearer as the passes bring
// it, lies in front, weighted bilinearly); the windowed NCC of the two images through the surface,
// and the change of what l sees as the facet moves along its normal. Per facet: the sum of each
// corner's barycentric weight times -dNCC/dshift times the pixel's weight, and the sum of the
// weights.
std::vector<std::array<double, 4>> cpuFacetSums(const std::vector<Triangle>& triangles,
                                                const KVT::View& k,
                                                const KVT::Image<unsigned char>& ik,
                                                const KVT::View& l,
                                                const KVT::Image<unsigned char>& il, int window) {
  const Vec3 ck = k.camera.center, cl = l.camera.center;
  // l's depth map: the depth along its axis of the first facet met through each texel centre.
  const int lw = il.width(), lh = il.height();
  std::vector<double> depthOfL(size_t(lw * lh), std::numeric_limits<double>::infinity());
  for (int y = 0; y < lh; ++y)
    for (int x = 0; x < lw; ++x) {
      Vec3 ray = l.backProject(x, y, 1) - cl;
      ray = (1 / KVT::norm(ray)) * ray;
      if (const auto found = nearest(cl, ray, triangles)) {
        double depth = 0;
        KVT::projectPoint(l.camera.projection, cl + found->first * ray, &depth);
        depthOfL[size_t(y * lw + x)] = depth;
      }
    }
  const auto shadowTest = [&](const std::array<double, 2>& at, double depth) {
    const int x0 = int(std::floor(at[0])), y0 = int(std::floor(at[1]));
    const double fx = at[0] - x0, fy = at[1] - y0;
    double passed = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const int x = x0 + dx, y = y0 + dy;
        // Outside the map the border's depth 0 hides everything.
        if (x < 0 || y < 0 || x >= lw || y >= lh) continue;
        if (0.9995 * depth < depthOfL[size_t(y * lw + x)])
          passed += (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      }
    return passed;
  };

  const int w = ik.width(), h = ik.height();
  const size_t n = size_t(w * h);
  std::vector<int> facet(n, -1);
  std::vector<Vec3> barycentric(n);
  std::vector<double> value(n, 0), weight(n, 0), change(n, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t p = size_t(y * w + x);
      Vec3 ray = k.backProject(x, y, 1) - ck;
      ray = (1 / KVT::norm(ray)) * ray;
      const auto found = nearest(ck, ray, triangles);
      if (!found) continue;
      const Triangle& t = triangles[found->second];
      const Vec3 point = ck + found->first * ray;
      Vec3 normal = KVT::cross(t[1] - t[0], t[2] - t[0]);
      const double area = KVT::norm(normal);
      normal = (1 / area) * normal;
      const double b1 = KVT::norm(KVT::cross(t[2] - t[0], point - t[0])) / area;
      const double b2 = KVT::norm(KVT::cross(t[1] - t[0], point - t[0])) / area;
      facet[p] = int(found->second);
      barycentric[p] = {1 - b1 - b2, b1, b2};
      const double cosine = KVT::dot(normal, ray);
      if (std::abs(cosine) < 0.1) continue;
      double depth = 0;
      const auto at = KVT::projectPoint(l.camera.projection, point, &depth);
      const double epsilon = found->first * 1e-3;
      double movedDepth = 0;
      const auto moved =
          KVT::projectPoint(l.camera.projection, point + (epsilon / cosine) * ray, &movedDepth);
      const double du = (moved[0] - at[0]) / epsilon, dv = (moved[1] - at[1]) / epsilon;
      const double speed = std::hypot(du, dv);
      if (!(speed > 0)) continue;
      double inside = 0, unused = 0;
      value[p] = borderedSample(il, at[0], at[1], inside);
      weight[p] = inside * shadowTest(at, depth);
      change[p] = 0.5 * speed *
                  (borderedSample(il, at[0] + du / speed, at[1] + dv / speed, unused) -
                   borderedSample(il, at[0] - du / speed, at[1] - dv / speed, unused));
    }
  std::vector<std::array<double, 4>> sums(triangles.size(), {0, 0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t p = size_t(y * w + x);
      if (facet[p] < 0 || weight[p] <= 0) continue;
      const auto n = windowNcc(ik, value, weight, x, y, window);
      if (!n) continue;
      // The derivative of -NCC with respect to the other image's centre value.
      const double dncc = (ik(x, y) / 255.0 - n->m1) / std::sqrt(n->v1 * n->v2) -
                          n->ncc * (value[p] - n->m2) / n->v2;
      const double derivative = -dncc * change[p] * weight[p];
      std::array<double, 4>& sum = sums[size_t(facet[p])];
      for (int c = 0; c < 3; ++c) sum[size_t(c)] += barycentric[p][c] * derivative;
      sum[3] += weight[p];
    }
  return sums;
}

// The per-facet sums the refiner gathers from the GPU's read-backs equal the sums computed on the
// CPU from the photos: pixel for pixel, both views as reference, each against the other.
TEST_F(GPURefinerTest, IntegralSumsMatchSumsComputedFromThePhotos) {
  const auto scene = writeScene(testing::SceneSurface::kPlane, 240, 180, 3);
  ASSERT_TRUE(scene);
  const double footprint = 3.0 / (0.9 * 240);
  RefinePolyhedron mesh;
  testing::buildMesh(mesh, looseTriangles(4, 0.5, 2 * footprint, 5));
  KVT::Views two;
  two.insert(scene->views[0]);
  two.insert(scene->views[1]);
  KVT::Pairs pairs;
  pairs.insert({0, 1});
  GPURefiner refiner;
  prepareAllFacets(refiner, mesh, two, pairs);
  testing::Quiet quiet;
  ASSERT_TRUE(refiner.createRefineShaders(3, true, 1u << 30));
  ASSERT_TRUE(refiner.loadViews());
  ASSERT_TRUE(refiner.computeFacetDerivatives());
  quiet.finish();

  KVT::Views cpu = two;
  for (KVT::View& view : cpu) ASSERT_TRUE(KVT::loadGreyImage(view));
  const std::vector<Triangle> triangles = trianglesOf(mesh);
  std::vector<std::array<double, 4>> expected =
      cpuFacetSums(triangles, cpu[0], cpu[0].greyImage, cpu[1], cpu[1].greyImage, 3);
  const auto other = cpuFacetSums(triangles, cpu[1], cpu[1].greyImage, cpu[0], cpu[0].greyImage, 3);
  for (size_t j = 0; j < expected.size(); ++j)
    for (size_t c = 0; c < 4; ++c) expected[j][c] += other[j][c];

  // Over all facets, and per facet for those with enough pixels: the GPU samples and sums in
  // single and half precision where the CPU works in double (measured: 0.9 % of a facet's weight
  // and 8 % of its largest derivative at most, 0.1 % and 0.5 % over all facets).
  double gradientDifference = 0, gradientTotal = 0, weightDifference = 0, weightTotal = 0;
  int compared = 0;
  for (size_t j = 0; j < expected.size(); ++j) {
    SCOPED_TRACE(j);
    const KVT::RGBA<float>& g = refiner.integralImage(int(j % size_t(refiner.integralSize)),
                                                      int(j / size_t(refiner.integralSize)));
    const double gpu[4] = {g.r, g.g, g.b, g.a};
    const std::array<double, 4>& e = expected[j];
    for (int c = 0; c < 3; ++c) {
      gradientDifference += std::abs(gpu[c] - e[size_t(c)]);
      gradientTotal += std::abs(e[size_t(c)]);
    }
    weightDifference += std::abs(gpu[3] - e[3]);
    weightTotal += e[3];
    if (e[3] < 100) continue;
    ++compared;
    EXPECT_NEAR(gpu[3], e[3], 0.03 * e[3]);
    const double scale = std::max({std::abs(e[0]), std::abs(e[1]), std::abs(e[2])});
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(gpu[c], e[size_t(c)], 0.2 * scale) << c;
  }
  std::cout << compared << " facets compared; differences " << weightDifference / weightTotal
            << " of the weights, " << gradientDifference / gradientTotal << " of the derivatives"
            << std::endl;
  EXPECT_GE(compared, 24);
  ASSERT_GT(gradientTotal, 0);
  EXPECT_LE(weightDifference, 0.01 * weightTotal);
  EXPECT_LE(gradientDifference, 0.03 * gradientTotal);
  refiner.releaseViews();
  refiner.releaseGPU();
}

// Colour matching differentiates the mean NCC of the three channels: its moves go towards the
// truth as the grey ones do.
TEST_F(GPURefinerTest, ColourDerivativesPointTowardsTheSurface) {
  const auto scene = writeScene(testing::SceneSurface::kPlane, 240, 180, 3);
  ASSERT_TRUE(scene);
  const double footprint = 3.0 / (0.9 * 240);
  RefinePolyhedron mesh;
  testing::buildMesh(mesh, looseTriangles(4, 0.5, 2 * footprint, 11));
  // Every matching window reaches the correlation pass and gives its own sums.
  std::vector<std::vector<float>> sums;
  for (const int window : {1, 3, 5}) {
    SCOPED_TRACE(window);
    GPURefiner refiner;
    prepareAllFacets(refiner, mesh, scene->views, scene->pairs);
    testing::Quiet quiet;
    ASSERT_TRUE(refiner.createRefineShaders(window, false, 1u << 30));
    ASSERT_TRUE(refiner.loadViews());
    ASSERT_TRUE(refiner.computeFacetDerivatives());
    quiet.finish();
    int tested = 0, towardsTruth = 0;
    sums.emplace_back();
    for (size_t j = 0; j < refiner.facets.size(); ++j) {
      const KVT::RGBA<float>& s = refiner.integralImage(int(j % size_t(refiner.integralSize)),
                                                        int(j / size_t(refiner.integralSize)));
      sums.back().insert(sums.back().end(), {s.r, s.g, s.b});
      if (s.a < 100) continue;
      const auto h = refiner.facets[j]->halfedge();
      const double z = h->vertex()->point().z();
      towardsTruth += (s.r + s.g + s.b) * z > 0;
      ++tested;
    }
    EXPECT_GE(tested, 28);
    EXPECT_GE(towardsTruth, tested * 9 / 10);
    refiner.releaseViews();
    refiner.releaseGPU();
  }
  EXPECT_NE(sums[0], sums[1]);
  EXPECT_NE(sums[1], sums[2]);
}

}  // namespace
}  // namespace lvx::reconstruction
