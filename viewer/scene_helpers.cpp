/*
 * Turns model data into pieces of an OpenSceneGraph scene: colours, placement matrices, labels,
 * axes, control point sprites and the tie-point cloud. Builders that take a mapper send positions
 * through its fromTarget in doubles and narrow them to float afterwards. Both axis builders go
 * through createLabelledAxis, which joins a line and a createLabel text in one geode. Nothing is
 * kept between calls, but the sprites hold plain pointers into the block, so these are good only
 * while its list of points stays in place.
 */
#include "viewer/scene_helpers.h"

#include <osg/Point>
#include <osgDB/ReadFile>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/environment.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/reconstruction.h"
#include "viewer/geometry_builders.h"

namespace lvx::viewer {
namespace {

// Debian has no Arial; Liberation Sans has its metrics.
constexpr const char* kLabelFont =
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

// Near 4.2 million, the size of an earth-centred coordinate, neighbouring floats are 0.5 apart, so
// the scene origin has to be subtracted before a point comes here.
osg::Vec3 toVec3(const KVT::Vec3& p) { return osg::Vec3(float(p[0]), float(p[1]), float(p[2])); }

// Within one enclosing bin, lower numbers are drawn first, so the axis labels in 13 come after the
// points and sprites in 12.
void useRenderBin(osg::StateSet& state, int bin, const char* name) {
  state.setRenderBinDetails(bin, name, osg::StateSet::USE_RENDERBIN_DETAILS);
}

}  // namespace

void hexToColor(std::vector<float>& colour, const std::string& text) {
  if (colour.size() < 3) return;
  // White goes in before the checks, so the early returns below leave white and not the caller's
  // old values.
  colour[0] = colour[1] = colour[2] = 1.0f;
  if (text.size() < 5 || text.size() % 2 != 0) return;
  // strtoll would accept blanks, a sign or a 0x prefix and stop at the first bad character, so the
  // digits are checked here. The cast matters because isxdigit is undefined for negative char
  // values.
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return;
  // The value as a 32-bit long would hold it: larger values saturate.
  const long long parsed = std::strtoll(text.c_str(), nullptr, 16);
  // "80000000" is one above the limit and becomes 0x7FFFFFFF, whose low three bytes are FF: white.
  // A plain cast would leave those bytes at 0, which is black.
  const std::int32_t value = parsed > std::numeric_limits<std::int32_t>::max()
                                 ? std::numeric_limits<std::int32_t>::max()
                                 : std::int32_t(parsed);
  if (value == 0 || value == -1) return;
  colour[0] = float(double((value >> 16) & 0xFF) / 255.0);
  colour[1] = float(double((value >> 8) & 0xFF) / 255.0);
  colour[2] = float(double(value & 0xFF) / 255.0);
}

osg::Vec4 colourOf(const std::string& text, float alpha) {
  std::vector<float> colour(3);
  hexToColor(colour, text);
  return osg::Vec4(colour[0], colour[1], colour[2], alpha);
}

// A display list would go on showing old vertices after an edit. DYNAMIC makes a threaded viewer
// finish drawing the object before the next update. Code that edits an array must still call
// dirty() on it to have it uploaded again.
osg::ref_ptr<osg::Geometry> createDynamicGeometry() {
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  geometry->setDataVariance(osg::Object::DYNAMIC);
  geometry->setUseVertexBufferObjects(true);
  geometry->setUseDisplayList(false);
  return geometry;
}

// With this order of factors, a triangle that runs counterclockwise seen from +z gets a normal
// towards -z.
void triangleNormal(osg::Vec3& normal, const osg::Vec3& a, const osg::Vec3& b, const osg::Vec3& c) {
  normal = (c - a) ^ (b - a);
  normal.normalize();
}

namespace {

// With R given column by column, the matrix takes x to R^T x + t (rows of vectors, as the
// library multiplies them).
void setPlacement(const double* rotation, const KVT::Vec3& t, osg::MatrixTransform& transform) {
  osg::Matrixd matrix;
  if (rotation) {
    const double* r = rotation;
    // Row i of the matrix is row i of R, picked from the column-wise array in steps of three. A
    // row vector times these rows is R^T x, and the fourth row adds t.
    matrix.set(r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, t[0], t[1], t[2], 1);
  } else {
    matrix.makeTranslate(t[0], t[1], t[2]);
  }
  transform.setMatrix(matrix);
}

}  // namespace

void setMatrixFromPose(const KVT::Vec3& centre, const std::optional<KVT::Matrix_3>& rotation,
                       osg::MatrixTransform& transform) {
  setPlacement(rotation ? rotation->data() : nullptr, centre, transform);
}

void setMatrixFromRigidTransform(const std::array<double, 12>& values,
                                 osg::MatrixTransform& transform) {
  // Used as a matrix, nine zeros would squash the whole subtree onto one point, so they select the
  // plain translation.
  bool zero = true;
  for (int i = 0; i < 9; ++i) zero = zero && values[i] == 0.0;
  setPlacement(zero ? nullptr : values.data(), {values[9], values[10], values[11]}, transform);
}

osg::ref_ptr<osgText::Text> createLabel(const std::string& text, const osg::Vec3& position) {
  osg::ref_ptr<osgText::Text> label = new osgText::Text;
  label->setFontResolution(64, 64);
  label->setCharacterSize(32);
  label->setCharacterSizeMode(osgText::Text::SCREEN_COORDS);
  label->setAxisAlignment(osgText::Text::SCREEN);
  label->setFont(kLabelFont);
  label->setColor(osg::Vec4(1, 1, 1, 1));
  label->setBackdropType(osgText::Text::OUTLINE);
  label->setBackdropColor(osg::Vec4(0, 0, 0, 1));
  label->setAlignment(osgText::Text::CENTER_CENTER);
  label->setPosition(position);
  // Without the encoding the library would take each byte as a character and garble accented
  // names.
  label->setText(text, osgText::String::ENCODING_UTF8);
  return label;
}

osg::ref_ptr<osg::Geode> createLabelledAxis(const osg::Vec3& origin, const osg::Vec3& end,
                                            const osg::Vec4& colour, const std::string& text,
                                            osg::StateSet* labelState) {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(createLineGeometry(origin, end, colour).get());
  osg::ref_ptr<osgText::Text> label = createLabel(text, end);
  // The text keeps its own state (its program, glyph texture and blending), else its glyphs
  // show as solid squares; the caller's settings are added to a copy of it.
  if (labelState) {
    // The shallow copy has its own lists of modes and attributes but shares the attribute objects,
    // so merge alters this label's lists and not the state the text came with.
    osg::ref_ptr<osg::StateSet> state =
        label->getStateSet() ? new osg::StateSet(*label->getStateSet(), osg::CopyOp::SHALLOW_COPY)
                             : new osg::StateSet;
    state->merge(*labelState);
    label->setStateSet(state.get());
  }
  geode->addDrawable(label.get());
  return geode;
}

osg::ref_ptr<osg::Group> createBoxAxes(const osg::BoundingBox& box) {
  const osg::Vec3 lo = box._min, hi = box._max;
  const float d = (hi - lo).length() / 10;
  osg::ref_ptr<osg::StateSet> labels = new osg::StateSet;
  useRenderBin(*labels, 13, "DepthSortedBin");
  osg::ref_ptr<osg::Group> axes = new osg::Group;
  axes->addChild(
      createLabelledAxis(lo, {hi.x() + d, lo.y(), lo.z()}, {1, 0, 0, 1}, "X", labels.get()));
  axes->addChild(
      createLabelledAxis(lo, {lo.x(), hi.y() + d, lo.z()}, {0, 1, 0, 1}, "Y", labels.get()));
  axes->addChild(
      createLabelledAxis(lo, {lo.x(), lo.y(), hi.z() + d}, {0, 0, 1, 1}, "Z", labels.get()));
  return axes;
}

osg::ref_ptr<osg::Group> createSrsAxes(const MasterKernel::Reconstruction& reconstruction,
                                       const MasterKernel::OptionalBox& box,
                                       const SceneCoordMapper& mapper) {
  osg::ref_ptr<osg::Group> axes = new osg::Group;
  if (!box.XMin || !box.XMax || !box.YMin || !box.YMax || !box.ZMin || !box.ZMax) return axes;
  const double dx = *box.XMax - *box.XMin, dy = *box.YMax - *box.YMin, dz = *box.ZMax - *box.ZMin;
  // The start moves by a thousandth of the extent, down in x and y and up in z, and the ends move
  // along with it, so each axis is 1.1 extents long. For x from 0 to 10 it runs from -0.01 to
  // 10.99.
  const KVT::Vec3 o{*box.XMin - 0.001 * dx, *box.YMin - 0.001 * dy, *box.ZMin + 0.001 * dz};
  const KVT::Vec3 ends[3] = {{*box.XMax + 0.1 * dx - 0.001 * dx, o[1], o[2]},
                             {o[0], *box.YMax + 0.1 * dy - 0.001 * dy, o[2]},
                             {o[0], o[1], *box.ZMax + 0.1 * dz + 0.001 * dz}};
  const std::optional<KVT::Vec3> origin = mapper.fromTarget(o);
  std::optional<KVT::Vec3> mapped[3];
  for (int k = 0; k < 3; ++k) mapped[k] = mapper.fromTarget(ends[k]);
  // Checked before the first child is added, so the group has three axes or none.
  if (!origin || !mapped[0] || !mapped[1] || !mapped[2]) return axes;
  osg::ref_ptr<osg::StateSet> labels = new osg::StateSet;
  useRenderBin(*labels, 13, "DepthSortedBin");
  const std::string names[3] = {reconstruction.srsXAxisName().substr(0, 3),
                                reconstruction.srsYAxisName().substr(0, 3),
                                reconstruction.srsZAxisName().substr(0, 1)};
  const osg::Vec4 colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  for (int k = 0; k < 3; ++k)
    axes->addChild(createLabelledAxis(toVec3(*origin), toVec3(*mapped[k]), colours[k], names[k],
                                      labels.get()));
  return axes;
}

osg::ref_ptr<osg::Group> createControlPointSprites(MasterKernel::Block& block,
                                                   const SceneCoordMapper& mapper) {
  osg::ref_ptr<osg::Group> sprites = new osg::Group;
  useRenderBin(*sprites->getOrCreateStateSet(), 12, "RenderBin");
  // Read once per call and shared by the sprites: they all look the same.
  osg::ref_ptr<osg::Image> images[2];
  // This has to be a reference: the address goes into the sprite's user data, and a copy would
  // leave it pointing at a dead local.
  for (MasterKernel::ControlPoint& point : block.controlPoints().points) {
    const std::optional<KVT::Vec3> position = mapper.fromTarget(block.controlPointToECEF(point));
    if (!position) continue;
    const int kind = point.measurements.empty() ? 1 : 0;
    // Loaded at the first point of its kind. A failed read leaves the slot null and is tried again
    // at the next such point.
    if (!images[kind]) {
      const char* name = kind == 0 ? "controlPoint.png" : "controlPointInvalid.png";
      images[kind] = osgDB::readRefImageFile(KVT::resourcePath(name).string());
    }
    sprites->addChild(createScreenIcon(images[kind], 16, 16, true, toVec3(*position),
                                       new UserDataInfo<MasterKernel::ControlPoint>(&point)));
  }
  return sprites;
}

osg::ref_ptr<osg::Group> createTiePointCloud(const KVT::Calib& at, const SceneCoordMapper& mapper) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = at.tiePoints.size();
  osg::ref_ptr<osg::Group> cloud = new osg::Group;
  cloud->getOrCreateStateSet()->setAttribute(new osg::Point(5));
  if (n == 0) return cloud;

  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  osg::StateSet* state = geode->getOrCreateStateSet();
  useRenderBin(*state, 12, "RenderBin");
  state->setAttribute(new osg::Point(5));
  state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  osg::ref_ptr<osg::Geometry> points = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(n);
  osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(n);
  // Mapped first, then stored as floats: the scene origin is gone before precision is lost.
  for (std::size_t i = 0; i < n; ++i) {
    // A point that cannot be mapped falls back to its unmapped position, so vertex i stays tie
    // point i and the draw count n holds.
    const KVT::CalibPoint& point = at.tiePoints[i];
    (*vertices)[i] = toVec3(mapper.fromTarget(point.position).value_or(point.position));
    (*colours)[i] =
        osg::Vec4(point.flags[0] / 255.0f, point.flags[1] / 255.0f, point.flags[2] / 255.0f, 1.0f);
  }
  points->setVertexArray(vertices.get());
  const osg::Vec3 up(0, 0, 1);
  points->setNormalArray(new osg::Vec3Array(1, &up), osg::Array::BIND_OVERALL);
  points->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
  points->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, GLsizei(n)));
  points->dirtyBound();
  geode->addDrawable(points.get());
  cloud->addChild(geode.get());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  MasterKernel::KernelCallbacks::log(
      2, ("3D points created in " + std::to_string(elapsed) + "ms").c_str());
  return cloud;
}

osg::Node* findInternalTileNode(const osg::NodePath& path) {
  // A path runs from the root to the picked leaf, so the outermost match wins. The cast gives null
  // for missing user data and for a UserDataInfo of another type. The type alone decides: a null
  // tile pointer inside still counts.
  for (osg::Node* node : path)
    if (node && dynamic_cast<UserDataInfo<MasterKernel::InternalTile>*>(node->getUserData()))
      return node;
  return nullptr;
}

}  // namespace lvx::viewer
