#include "reconstruction/refine/refine_shaders.h"

#include <map>
#include <stdexcept>

namespace lvx::reconstruction {
namespace {

// One vertex stage for every pass that must reproduce the depth of another exactly. The facet
// buffer holds three corners per facet, so a vertex's corner is its index modulo 3: the facet pass
// gets its barycentric coordinates without a geometry stage, which a software rasteriser runs on
// its draw thread.
const std::string kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 modelViewProj;
out vec3 worldPosition;
out vec3 barycentric;
invariant gl_Position;
void main() {
  worldPosition = position;
  int corner = gl_VertexID % 3;
  barycentric = vec3(corner == 0 ? 1.0 : 0.0, corner == 1 ? 1.0 : 0.0, corner == 2 ? 1.0 : 0.0);
  gl_Position = modelViewProj * vec4(position, 1.0);
}
)";

// Drawn with the depth map: a front face still hides what lies behind it, but shows no facet.
const std::string kFacetFragment = R"(#version 330 core
in vec3 barycentric;
layout(location = 0) out vec4 result;
void main() {
  result = gl_FrontFacing ? vec4(-1.0, 0.0, 0.0, 0.0)
                          : vec4(intBitsToFloat(gl_PrimitiveID + 0x3F800000), barycentric);
}
)";

// Shared part of the re-projection, one fragment per pixel of the reference view: the surface
// point the facet pass found there (its facet's corners weighted by the barycentric coordinates),
// the image of the second view seen through it, its visibility (mask times shadow test), and the
// derivative of what is seen with respect to a shift of the surface along its facet's normal.
// Drawing the facets again for every pair would repeat their set-up and shade many partly covered
// pixel blocks on a software rasteriser. Neighbouring pixels may lie on other facets or on none,
// so the second image's footprint (its mipmap level) comes from the rays of the next pixels met on
// the facet's own plane, as it would inside a drawn facet.
const std::string kReprojectionHead = R"(#version 330 core
uniform vec3 center1;
uniform vec3 depthRow1;  // depth along the reference camera's axis, per world unit
uniform vec3 rayU1;      // change of the reference ray (at unit depth) per pixel in x
uniform vec3 rayV1;      // and in y
uniform mat4 camera2;
uniform sampler2D facets;
uniform samplerBuffer corners;
uniform sampler2D image2;
uniform sampler2DShadow depth2;
layout(location = 0) out vec4 reprojected;
layout(location = 1) out vec4 variation;

vec3 toSecond(vec3 x) {
  vec4 t = camera2 * vec4(x, 1.0);
  return t.xyz / t.w;
}

// The point of the plane through x of normal n that the ray through centre1 along r meets, in the
// second view.
vec2 onPlane(vec3 x, vec3 n, vec3 r) {
  float across = dot(n, r);
  if (abs(across) < 1e-12) return toSecond(x).xy;
  return toSecond(center1 + r * (dot(n, x - center1) / across)).xy;
}

bool reproject(out vec3 at, out vec2 along, out float scale, out float visible, out vec2 du,
               out vec2 dv) {
  du = vec2(0.0);
  dv = vec2(0.0);
  at = vec3(0.0);
  along = vec2(0.0);
  scale = 0.0;
  visible = 0.0;
  vec4 f = texelFetch(facets, ivec2(gl_FragCoord.xy), 0);
  int j = floatBitsToInt(f.x) - 0x3F800000;
  if (j < 0) return false;
  vec3 c0 = texelFetch(corners, 3 * j).xyz;
  vec3 c1 = texelFetch(corners, 3 * j + 1).xyz;
  vec3 c2 = texelFetch(corners, 3 * j + 2).xyz;
  vec3 worldPosition = f.y * c0 + f.z * c1 + f.w * c2;
  vec3 ray = worldPosition - center1;
  float distance = length(ray);
  vec3 direction = ray / distance;
  vec3 normal = cross(c1 - c0, c2 - c0);
  float area = length(normal);
  at = toSecond(worldPosition);
  if (area <= 0.0 || at.z <= 0.0 || at.z >= 1.0) return false;
  normal /= area;
  float cosine = dot(normal, direction);
  if (abs(cosine) < 0.1) return false;
  float epsilon = distance * 1e-3;
  vec3 moved = toSecond(worldPosition + direction * (epsilon / cosine));
  vec2 size = vec2(textureSize(image2, 0));
  vec2 pixels = (moved.xy - at.xy) * size / epsilon;
  float speed = length(pixels);
  if (!(speed > 0.0)) return false;
  along = pixels / speed / size;
  scale = 0.5 * speed;
  visible = texture(depth2, at);
  vec3 r = ray / dot(depthRow1, ray);
  du = onPlane(worldPosition, normal, r + rayU1) - at.xy;
  dv = onPlane(worldPosition, normal, r + rayV1) - at.xy;
  return true;
}
)";

const std::string kReprojectionGray = kReprojectionHead + R"(
void main() {
  vec3 at;
  vec2 along;
  vec2 du, dv;
  float scale, visible;
  if (!reproject(at, along, scale, visible, du, dv)) {
    reprojected = vec4(0.0);
    variation = vec4(0.0);
    return;
  }
  vec4 c = textureGrad(image2, at.xy, du, dv);
  float plus = textureGrad(image2, at.xy + along, du, dv).r;
  float minus = textureGrad(image2, at.xy - along, du, dv).r;
  reprojected = vec4(c.r, c.g * visible, 0.0, 0.0);
  variation = vec4((plus - minus) * scale, 0.0, 0.0, 0.0);
}
)";

const std::string kReprojectionColour = kReprojectionHead + R"(
void main() {
  vec3 at;
  vec2 along;
  vec2 du, dv;
  float scale, visible;
  if (!reproject(at, along, scale, visible, du, dv)) {
    reprojected = vec4(0.0);
    variation = vec4(0.0);
    return;
  }
  vec4 c = textureGrad(image2, at.xy, du, dv);
  vec3 plus = textureGrad(image2, at.xy + along, du, dv).rgb;
  vec3 minus = textureGrad(image2, at.xy - along, du, dv).rgb;
  reprojected = vec4(c.rgb, c.a * visible);
  variation = vec4((plus - minus) * scale, 0.0);
}
)";

const std::string kRectangleVertex = R"(#version 330 core
layout(location = 0) in vec2 corner;
void main() {
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// Windowed normalised cross-correlation between the reference image and the re-projected one,
// the variances raised by robustness^2 so that flat windows do not dominate. The derivative of
// -NCC with respect to the centre value uses the window statistics of the centre, the usual
// stand-in for the sum over the windows that hold the pixel. The half-size is a constant of the
// source (MATCHING_SIZE, defined when it is compiled): a software rasteriser then unrolls the
// window instead of looping over it.
const std::string kCorrelationHead = R"(#version 330 core
const int matching_size = MATCHING_SIZE;
uniform float matching_robustness;
uniform sampler2D image1;
uniform sampler2D image2;
uniform sampler2D variation;
layout(location = 0) out vec4 result;

ivec2 clampTo(ivec2 p, sampler2D s) {
  return clamp(p, ivec2(0), textureSize(s, 0) - 1);
}
)";

const std::string kCorrelationGray = kCorrelationHead + R"(
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec2 centre1 = texelFetch(image1, clampTo(p, image1), 0).rg;
  vec2 centre2 = texelFetch(image2, clampTo(p, image2), 0).rg;
  float weight = centre1.g * centre2.g;
  if (weight <= 0.0) {
    result = vec4(0.0);
    return;
  }
  float n = 0.0, s1 = 0.0, s2 = 0.0, s11 = 0.0, s22 = 0.0, s12 = 0.0;
  for (int dy = -matching_size; dy <= matching_size; ++dy) {
    for (int dx = -matching_size; dx <= matching_size; ++dx) {
      ivec2 q = p + ivec2(dx, dy);
      vec2 a = texelFetch(image1, clampTo(q, image1), 0).rg;
      vec2 b = texelFetch(image2, clampTo(q, image2), 0).rg;
      float w = a.g * b.g;
      n += w;
      s1 += w * a.r;
      s2 += w * b.r;
      s11 += w * a.r * a.r;
      s22 += w * b.r * b.r;
      s12 += w * a.r * b.r;
    }
  }
  float side = float(2 * matching_size + 1);
  if (n < 0.5 * side * side) {
    result = vec4(0.0);
    return;
  }
  float m1 = s1 / n, m2 = s2 / n;
  float r2 = matching_robustness * matching_robustness;
  float v1 = max(s11 / n - m1 * m1, 0.0) + r2;
  float v2 = max(s22 / n - m2 * m2, 0.0) + r2;
  float ncc = (s12 / n - m1 * m2) / sqrt(v1 * v2);
  float dncc = (centre1.r - m1) / sqrt(v1 * v2) - ncc * (centre2.r - m2) / v2;
  float derivative = -dncc * texelFetch(variation, clampTo(p, variation), 0).r;
  result = vec4(derivative * weight, weight, 0.0, 0.0);
}
)";

const std::string kCorrelationColour = kCorrelationHead + R"(
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 centre1 = texelFetch(image1, clampTo(p, image1), 0);
  vec4 centre2 = texelFetch(image2, clampTo(p, image2), 0);
  float weight = centre1.a * centre2.a;
  if (weight <= 0.0) {
    result = vec4(0.0);
    return;
  }
  float n = 0.0;
  vec3 s1 = vec3(0.0), s2 = vec3(0.0), s11 = vec3(0.0), s22 = vec3(0.0), s12 = vec3(0.0);
  for (int dy = -matching_size; dy <= matching_size; ++dy) {
    for (int dx = -matching_size; dx <= matching_size; ++dx) {
      ivec2 q = p + ivec2(dx, dy);
      vec4 a = texelFetch(image1, clampTo(q, image1), 0);
      vec4 b = texelFetch(image2, clampTo(q, image2), 0);
      float w = a.a * b.a;
      n += w;
      s1 += w * a.rgb;
      s2 += w * b.rgb;
      s11 += w * a.rgb * a.rgb;
      s22 += w * b.rgb * b.rgb;
      s12 += w * a.rgb * b.rgb;
    }
  }
  float side = float(2 * matching_size + 1);
  if (n < 0.5 * side * side) {
    result = vec4(0.0);
    return;
  }
  vec3 m1 = s1 / n, m2 = s2 / n;
  float r2 = matching_robustness * matching_robustness;
  vec3 v1 = max(s11 / n - m1 * m1, vec3(0.0)) + r2;
  vec3 v2 = max(s22 / n - m2 * m2, vec3(0.0)) + r2;
  vec3 ncc = (s12 / n - m1 * m2) / sqrt(v1 * v2);
  vec3 dncc = (centre1.rgb - m1) / sqrt(v1 * v2) - ncc * (centre2.rgb - m2) / v2;
  vec3 change = texelFetch(variation, clampTo(p, variation), 0).rgb;
  float derivative = -dot(dncc, change) / 3.0;
  result = vec4(derivative * weight, weight, 0.0, 0.0);
}
)";

const std::string kFacetSimpleFragment = R"(#version 330 core
layout(location = 0) out int facet;
void main() {
  facet = gl_PrimitiveID;
}
)";

}  // namespace

std::string refineShaderSource(const std::string& name, bool gray, int window) {
  static const std::map<std::string, const std::string*> sources = {
      {"facetVShader", &kMeshVertex},
      {"facetFShader", &kFacetFragment},
      {"rectangleVShader", &kRectangleVertex},
      {"facetSimpleFShader", &kFacetSimpleFragment},
  };
  if (name == "reprojFShader") return gray ? kReprojectionGray : kReprojectionColour;
  if (name == "correlationFShader") {
    std::string source = gray ? kCorrelationGray : kCorrelationColour;
    const size_t versionEnd = source.find('\n') + 1;
    return source.insert(versionEnd, "#define MATCHING_SIZE " + std::to_string(window) + "\n");
  }
  const auto found = sources.find(name);
  if (found == sources.end()) throw std::invalid_argument("no refinement shader " + name);
  return *found->second;
}

}  // namespace lvx::reconstruction
