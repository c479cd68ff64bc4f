/*
 * Renders a small surface with OpenGL from a ring of cameras and returns photos, depths, views,
 * pairs and mesh that agree with each other. Geometry is built and drawn in the scene's own frame,
 * and options.offset is added only to the mesh and to the views handed back, which keeps the
 * floats on the GPU precise. One pass per camera writes colour and depth to two textures, which
 * are read back into ordinary memory, so the result outlives the GL context. The written form goes
 * through the same steps and then saves the result into a folder.
 */
#include "testing/synthetic_scene.h"

#include <epoxy/gl.h>

#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "core/path_utils.h"
#include "data/image_file.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"

namespace lvx::testing {
namespace {

using KVT::Vec3;
using KVT::operator+;
using KVT::operator-;
using KVT::operator*;

constexpr double kPi = 3.14159265358979323846;
// The fragment shader spells this out as 12 and sizes waves as 36 = 3 * 12, so all three change
// together.
constexpr int kWaves = 12;

// depthRow is the third row of the projection, so depth is the distance along the optical axis
// rather than the depth buffer's nonlinear value. local carries the scene position, which ties the
// texture to the surface and makes all cameras see the same pattern.
const char* const kSceneVertex = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
uniform vec4 depthRow;
out vec3 local;
out float depth;
void main() {
  gl_Position = gl_ProjectionMatrix * vec4(position, 1.0);
  local = position;
  depth = dot(depthRow, vec4(position, 1.0));
}
)";

// Three sums of plane waves of random directions, frequencies and phases: a texture that
// never repeats and holds detail at a few pixels.
const char* const kSceneFragment = R"(#version 450 compatibility
in vec3 local;
in float depth;
uniform vec4 waves[36];
layout(location = 0) out vec4 color;
layout(location = 1) out float depthOut;
void main() {
  vec3 c = vec3(0.5);
  for (int channel = 0; channel < 3; ++channel)
    for (int k = 0; k < 12; ++k) {
      vec4 w = waves[channel * 12 + k];
      c[channel] += 0.08 * sin(dot(w.xyz, local) + w.w);
    }
  color = vec4(clamp(c, 0.0, 1.0), 1.0);
  depthOut = depth;
}
)";

// Appends (n + 1)^2 vertices and 2 n^2 triangles, counting from the vertices already there, so
// grids and boxes can share a mesh: n = 8 adds 81 and 128.
void addGrid(KVT::Mesh& mesh, uint32_t n, double half, double (*height)(double, double)) {
  const uint32_t first = uint32_t(mesh.positions.size());
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) {
      const double x = -half + 2 * half * i / n, y = -half + 2 * half * j / n;
      mesh.positions.push_back({x, y, height(x, y)});
    }
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      // a is a cell's low corner and n + 1 the row stride. With n = 8 the first cell gives (0, 1,
      // 10) and (0, 10, 9), counterclockwise from above.
      const uint32_t a = first + j * (n + 1) + i;
      mesh.faces.push_back({a, a + 1, a + n + 2});
      mesh.faces.push_back({a, a + n + 2, a + n + 1});
    }
}

// Bits 0, 1 and 2 of a corner's number choose high over low along x, y and z, so corner 5 is high
// x, low y, high z. The face table depends on that numbering.
void addBox(KVT::Mesh& mesh, const Vec3& low, const Vec3& high) {
  const uint32_t first = uint32_t(mesh.positions.size());
  for (int k = 0; k < 8; ++k)
    mesh.positions.push_back(
        {k & 1 ? high[0] : low[0], k & 2 ? high[1] : low[1], k & 4 ? high[2] : low[2]});
  // Four sides and the top, outward.
  const uint32_t faces[5][4] = {
      {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}, {4, 5, 7, 6}};
  for (const auto& f : faces) {
    mesh.faces.push_back({first + f[0], first + f[1], first + f[2]});
    mesh.faces.push_back({first + f[0], first + f[2], first + f[3]});
  }
}

double flat(double, double) { return 0; }
double slanted(double x, double y) { return 0.3 * x + 0.2 * y; }
double waves(double x, double y) { return 0.15 * std::sin(2 * x) * std::cos(3 * y); }

// Camera i of n on a ring above the scene, looking at its centre with some roll.
KVT::View makeView(int i, int n, const SyntheticSceneOptions& options) {
  // Dividing by n rather than n - 1 keeps the last camera off the first on a full ring: 4 cameras
  // stand at 0, 90, 180 and 270 degrees.
  const double theta = options.arc * i / n, tilt = options.tilt;
  const double r = 3.0;
  const Vec3 centre{r * std::sin(tilt) * std::cos(theta), r * std::sin(tilt) * std::sin(theta),
                    r * std::cos(tilt)};
  const Vec3 forward = (-1.0 / r) * centre;
  // A camera straight above would make this product zero and the next line divide by zero; check()
  // rules that out by asking for a tilt above 0.
  Vec3 right = KVT::cross(forward, {0, 0, 1});
  right = (1.0 / KVT::norm(right)) * right;
  const Vec3 down = KVT::cross(forward, right);
  const KVT::Matrix_3 rotation = KVT::Matrix_3::fromRows(
      right[0], right[1], right[2], down[0], down[1], down[2], forward[0], forward[1], forward[2]);
  // A width of 320 gives f = 288 and a principal point at 159.5, the middle of pixels centred on 0
  // to 319.
  const double f = 0.9 * options.width;
  const KVT::Matrix_3 k = KVT::Matrix_3::fromRows(f, 0, options.width / 2.0 - 0.5, 0, f * 1.01,
                                                  options.height / 2.0 - 0.5, 0, 0, 1);
  const Vec3 world = centre + options.offset;
  const Vec3 t = rotation * world;
  KVT::View view;
  view.id = i;
  view.imageRectangle = KVT::Box2i(0, 0, options.width - 1, options.height - 1);
  view.nearDepth = 1.5;
  view.farDepth = 4.5;
  view.setProjection(k * KVT::Affine_3(rotation, {-t[0], -t[1], -t[2]}));
  return view;
}

// The view's projection in the scene's own frame (offset removed), where floats are precise.
KVT::GPUView localView(const KVT::View& view, const Vec3& offset) {
  KVT::GPUView local(view);
  KVT::Affine_3 p = view.camera.projection;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p(r, 3) += p(r, c) * offset[c];
  local.setProjection(p);
  return local;
}

}  // namespace

void SyntheticSceneOptions::check() const {
  if (cameras < 3 || cameras > 8) throw std::invalid_argument("synthetic scene: 3 to 8 cameras");
  if (width < 16 || height < 16 || width > 4096 || height > 4096)
    throw std::invalid_argument("synthetic scene: 16 to 4096 pixels per side");
  // Written as negated ranges so that a NaN, which fails each comparison, throws as well.
  if (!(tilt > 0 && tilt < kPi / 2) || !(arc > 0 && arc <= 2 * kPi))
    throw std::invalid_argument("synthetic scene: a tilt or an arc out of range");
}

std::optional<double> SyntheticScene::surfaceHeight(double x, double y) const {
  switch (options.surface) {
    case SceneSurface::kPlane:
      return flat(x, y);
    case SceneSurface::kSlantedPlane:
      return slanted(x, y);
    case SceneSurface::kHeightfield:
      return waves(x, y);
    case SceneSurface::kBox:
    case SceneSurface::kPillar:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<StandingBlock> standingBlock(SceneSurface surface) {
  switch (surface) {
    case SceneSurface::kBox:
      return StandingBlock{0.4, 0.3, 0.5};
    case SceneSurface::kPillar:
      return StandingBlock{0.06, 0.06, 0.6};
    default:
      return std::nullopt;
  }
}

std::optional<SyntheticScene> renderSyntheticScene(const SyntheticSceneOptions& options) {
  options.check();
  KVT::GPUContext& context = KVT::GPUContext::instance();
  if (!context.initialize() || !context.makeCurrent()) {
    std::cerr << "Error: No GPU context for the synthetic scene" << std::endl;
    return std::nullopt;
  }
  SyntheticScene scene;
  scene.options = options;
  KVT::Mesh& mesh = scene.mesh;
  mesh.doublePrecision = true;
  switch (options.surface) {
    case SceneSurface::kPlane:
      addGrid(mesh, 8, 1.2, flat);
      break;
    case SceneSurface::kSlantedPlane:
      addGrid(mesh, 8, 1.2, slanted);
      break;
    case SceneSurface::kHeightfield:
      // The grid step is 2.4 / 96 = 0.025, so flat triangles miss the curve by roughly 1.35 *
      // 0.025^2 / 8, about 1e-4.
      addGrid(mesh, 96, 1.2, waves);
      break;
    case SceneSurface::kBox:
    case SceneSurface::kPillar: {
      const StandingBlock b = *standingBlock(options.surface);
      addGrid(mesh, 8, 1.5, flat);
      addBox(mesh, {-b.hx, -b.hy, 0}, {b.hx, b.hy, b.top});
      break;
    }
  }
  // Drawn in the scene's own frame, where floats are precise.
  std::vector<float> vertices;
  // Vertices are written out per triangle, without indices, and must be copied before the next
  // loop moves the mesh to world coordinates.
  for (const auto& face : mesh.faces)
    for (uint32_t v : face)
      for (double x : mesh.positions[v]) vertices.push_back(static_cast<float>(x));
  for (Vec3& v : mesh.positions) v = v + options.offset;

  KVT::GLSLProgram program;
  KVT::VertexShader vertex;
  KVT::FragmentShader fragment;
  if (!vertex.compile(kSceneVertex, "sceneVShader") ||
      !fragment.compile(kSceneFragment, "sceneFShader") ||
      !program.combineShaders2(vertex, fragment, "sceneProgram"))
    return std::nullopt;
  // One generator feeds all the waves in a fixed order of draws, so a seed repeats its texture;
  // adding a draw in between changes every later wave.
  std::mt19937 random(options.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int w = 0; w < 3 * kWaves; ++w) {
    // The wave vector's length is 8 to 40 radians per unit. Taking acos of a uniform value in -1
    // to 1 spreads the directions evenly over the sphere, where a uniform angle would crowd the
    // poles.
    const double frequency = 8 + 32 * unit(random), a = 2 * kPi * unit(random),
                 b = std::acos(2 * unit(random) - 1);
    program.setUniformf_4("waves[" + std::to_string(w) + "]",
                          float(frequency * std::sin(b) * std::cos(a)),
                          float(frequency * std::sin(b) * std::sin(a)),
                          float(frequency * std::cos(b)), float(2 * kPi * unit(random)));
  }

  const int w = options.width, h = options.height;
  GLuint targets[2] = {0, 0};
  glGenTextures(2, targets);
  KVT::allocateFloatTexture(targets[0], w, h, GL_RGBA, GL_RGBA8);
  KVT::allocateFloatTexture(targets[1], w, h, GL_RED, GL_R32F);
  GLuint depthBuffer = 0;
  glGenRenderbuffers(1, &depthBuffer);
  KVT::setRenderbufferStorage(depthBuffer, w, h, GL_DEPTH_COMPONENT32F);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targets[0], 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, targets[1], 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
  // A new framebuffer draws to attachment 0 alone, so the depth output at location 1 needs this
  // list.
  const GLenum drawBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, drawBuffers);
  glViewport(0, 0, w, h);
  glEnable(GL_DEPTH_TEST);
  KVT::GLBuffer buffer;
  glGenBuffers(1, &buffer.name);
  bool ok = buffer.setData(vertices.data(), uint32_t(vertices.size() / 3), 3, GL_STATIC_DRAW);

  // A failure ends the loop instead of returning, so the clean-up below still runs.
  for (int i = 0; ok && i < options.cameras; ++i) {
    KVT::View view = makeView(i, options.cameras, options);
    KVT::GPUView local = localView(view, options.offset);
    local.createMatrixLists(1.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glCallList(local.projectionList);
    local.deleteMatrixLists();
    const KVT::Affine_3& p = local.camera.projection;
    program.setUniformf_4("depthRow", float(p(2, 0)), float(p(2, 1)), float(p(2, 2)),
                          float(p(2, 3)));
    // The attachments are cleared apart because 0 in the second one means no surface at that
    // pixel.
    const float black[4] = {0, 0, 0, 1}, none[4] = {0, 0, 0, 0};
    glClearBufferfv(GL_COLOR, 0, black);
    glClearBufferfv(GL_COLOR, 1, none);
    glClear(GL_DEPTH_BUFFER_BIT);
    program.use();
    buffer.draw(GL_TRIANGLES, 0);
    program.unuse();

    glReadBuffer(GL_COLOR_ATTACHMENT0);
    KVT::Image<KVT::RGBA<float>> rgba(w, h);
    KVT::Image<float> depth(w, h);
    ok = KVT::readRGBAFloatFramebuffer(rgba);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    ok = ok && KVT::readFloatFramebuffer(depth, GL_RED);
    KVT::Image<KVT::RGB<unsigned char>> photo(w, h);
    auto byte = [](float x) { return static_cast<unsigned char>(std::lround(x * 255.0f)); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const KVT::RGBA<float>& c = rgba(x, y);
        photo(x, y) = {byte(c.r), byte(c.g), byte(c.b)};
      }
    view.colorImage = photo;
    scene.views.insert(view);
    scene.depths.push_back(depth);
  }
  for (int i = 0; i < options.cameras; ++i)
    for (int j = i + 1; j < options.cameras; ++j) scene.pairs.insert({i, j});

  glDisable(GL_DEPTH_TEST);
  buffer.release();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &depthBuffer);
  glDeleteTextures(2, targets);
  program.release();
  if (!ok) return std::nullopt;
  return scene;
}

bool writeSyntheticScene(const SyntheticScene& scene, const std::filesystem::path& folder) {
  if (!KVT::makeDirectories(folder / "photos")) return false;
  KVT::Views views;
  for (const KVT::View& view : scene.views) {
    KVT::View stored = view;
    stored.imageName = "photos/view_" + std::to_string(view.id) + ".png";
    stored.baseDirectory = folder;
    stored.source = KVT::PhotoCorrection();
    if (!KVT::saveImage(view.colorImage, folder / stored.imageName, 95)) return false;
    stored.colorImage.release();
    views.insert(stored);
  }
  std::ostringstream progress;
  return views.save(folder / "views.bin", progress) &&
         scene.pairs.save(folder / "pairs.txt", progress) &&
         scene.mesh.save(folder / "ground_truth.ply");
}

std::unique_ptr<TempDir> writtenSyntheticScene(const SyntheticSceneOptions& options) {
  auto folder = std::make_unique<TempDir>();
  const std::optional<SyntheticScene> scene = renderSyntheticScene(options);
  // Released before the result is looked at, so a failed rendering gives the context back too; the
  // scene's images and mesh do not need it any more.
  KVT::GPUContext::instance().release();
  if (!scene || !writeSyntheticScene(*scene, folder->path())) return nullptr;
  return folder;
}

}  // namespace lvx::testing
