/*
 * Draws the photos of a block as a scene graph and keeps it in step with hovering, selection and
 * edits. setBlock comes first, then setSceneBox if there is a box, then buildScene, which puts one
 * transform per drawn photo under one of two switches: main component or the rest. Photos of a
 * photogroup share symbol nodes, so a highlighted or selected photo is replaced by a copy with its
 * own symbol while its original waits outside the graph. User data leads from a transform to its
 * photo and from a symbol to its photogroup.
 */
#include "viewer/camera_draw.h"

#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/LineWidth>
#include <osg/Point>
#include <osg/PolygonOffset>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "viewer/scene_helpers.h"

namespace lvx::viewer {
namespace {

using KVT::operator+;
using KVT::operator-;
using PhotoData = UserDataInfo<MasterKernel::Photo>;
using GroupData = UserDataInfo<MasterKernel::Photogroup>;

// Upper end of the near symbol's pixel range, so a camera never disappears for being too large on
// screen.
constexpr float kMaxRange = 3.4028235e38f;

// Point palette and base palette (front, back) by row: main component, other, uniform.
const char* const kPointColours[3][3] = {
    {"FFFF00", "FF6600", "FF3300"}, {"FF831F", "AD5732", "63004C"}, {"E8E8E8", "E8E8E8", "E8E8E8"}};
// Indexed by row, then SymbolState, then face of the base, so the columns must follow the order of
// that enum, as in the point palette.
const char* const kBaseColours[3][3][2] = {
    {{"D6F5FA", "195C61"}, {"70C4D3", "052929"}, {"C9667F", "61192B"}},
    {{"D6B040", "B8911F"}, {"9C802D", "8A690A"}, {"FC7E3A", "FC6412"}},
    {{"B2B2B2", "999999"}, {"B2B2B2", "999999"}, {"B2B2B2", "999999"}}};
// Opacity by row and face of the base; the state does not change it.
const float kBaseAlpha[3][2] = {{0.8f, 0.5f}, {0.6f, 0.4f}, {0.6f, 0.4f}};
const osg::Vec4 kBaseOutline(0.35f, 0.3f, 0.3f, 0.4f);
const osg::Vec4 kAxisLine(0, 0, 0, 0.8f);
const osg::Vec4 kTopEdge(0, 0, 0, 0.4f);
const osg::Vec4 kFrustumFaces(0.5f, 1.0f, 0.0f, 0.2f);
const osg::Vec4 kFrustumEdges(0.7f, 1.0f, 0.0f, 0.5f);

// Only component 1 is the main one; component 0 and all others take the second row, the same split
// as in componentSwitch.
int componentRow(const MasterKernel::Photo& photo) { return photo.component == 1 ? 0 : 1; }

// The photo's image size: its own, else its photogroup's.
std::optional<MasterKernel::ImageSize> imageSizeOf(const MasterKernel::Photo& photo) {
  if (photo.imageDimensions) return photo.imageDimensions;
  return photo.owner ? photo.owner->imageDimensions : std::nullopt;
}

// One vertex at the local origin, which the transform above it moves to the photo's centre.
osg::ref_ptr<osg::Geometry> pointGeometry(const osg::Vec4& colour) {
  osg::ref_ptr<osg::Geometry> point = new osg::Geometry;
  const osg::Vec3 centre(0, 0, 0);
  point->setVertexArray(new osg::Vec3Array(1, &centre));
  point->setColorArray(new osg::Vec4Array(1, &colour), osg::Array::BIND_PER_PRIMITIVE_SET);
  static const GLuint kZero[1] = {0};
  point->addPrimitiveSet(new osg::DrawElementsUInt(GL_POINTS, 1, kZero));
  return point;
}

osg::ref_ptr<osg::DrawElementsUInt> elements(GLenum mode, std::initializer_list<GLuint> indices) {
  osg::ref_ptr<osg::DrawElementsUInt> set = new osg::DrawElementsUInt(mode);
  for (GLuint i : indices) set->push_back(i);
  return set;
}

}  // namespace

// Null for a null node and for a node whose user data is something else, such as a symbol, which
// carries its photogroup instead.
MasterKernel::Photo* photoOfNode(const osg::Node* node) {
  if (!node) return nullptr;
  const auto* data = dynamic_cast<const PhotoData*>(node->getUserData());
  return data ? data->object : nullptr;
}

// The first node with a photo wins. Symbols and the view pyramid below a switch carry no photo, so
// a hit on the pyramid alone finds nothing.
osg::MatrixTransform* photoNodeOnPath(const osg::NodePath& path) {
  for (osg::Node* node : path)
    if (photoOfNode(node)) return dynamic_cast<osg::MatrixTransform*>(node);
  return nullptr;
}

CameraDraw::CameraDraw(bool vertexBuffers) : vertexBuffers_(vertexBuffers) {}

void CameraDraw::setBlock(MasterKernel::Block* block, const SceneCoordMapper* mapper,
                          CameraDrawMode mode) {
  // Must come before the assignments, since reset clears the block and the mapper. It also drops
  // the scene box, so setSceneBox has to follow this call.
  reset();
  block_ = block;
  mapper_ = mapper;
  mode_ = mode;
}

void CameraDraw::reset() {
  cameraSymbols_.clear();
  hovered_ = highlightCopy_ = selected_ = selectionCopy_ = viewFrustum_ = nullptr;
  mainSwitch_ = otherSwitch_ = nullptr;
  // computeMinImageSize takes minima, so both start at the largest int. If no photogroup has a
  // size they stay there, and baseHalfExtents then enlarges nothing.
  minImageWidth_ = minImageHeight_ = INT_MAX;
  // A size that is not positive makes the next buildScene compute the default.
  cameraSize_ = -1.0;
  sceneBox_.reset();
  block_ = nullptr;
  mapper_ = nullptr;
}

// A box whose minimum exceeds its maximum, as in an empty osg::BoundingBox, counts as no box, and
// Uniform mode takes none at all. The box only affects the depth of the view pyramid, and one
// already drawn keeps its depth until it is refreshed.
void CameraDraw::setSceneBox(const std::optional<osg::BoundingBox>& box) {
  if (mode_ != Uniform && box && box->xMax() >= box->xMin() && box->yMax() >= box->yMin() &&
      box->zMax() >= box->zMin())
    sceneBox_ = box;
  else
    sceneBox_.reset();
}

// Also creates the state sets that makeCameraSymbol and makeViewFrustum attach, so it has to run
// before any symbol is made. Bins are drawn in rising order: axis and top edge in 12, the pyramid
// in 14, the sorted transparent bases in 20.
void CameraDraw::setUpStates(osg::Group& root) {
  osg::StateSet* state = root.getOrCreateStateSet();
  state->setMode(GL_BLEND, osg::StateAttribute::ON);
  state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
                                                 GL_ONE_MINUS_SRC_ALPHA));
  state->setRenderBinDetails(20, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
  // Pushes filled faces slightly back in depth so that the outlines lying in the same plane are
  // not broken up by them.
  state->setAttributeAndModes(new osg::PolygonOffset(1, 1));
  state->setAttribute(new osg::Point(3));
  osg::ref_ptr<osg::CullFace> cull = new osg::CullFace(osg::CullFace::BACK);
  state->setAttributeAndModes(cull.get(), osg::StateAttribute::ON);

  axisState_ = new osg::StateSet;
  axisState_->setRenderBinDetails(12, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
  // Without nesting the bin belongs to the render stage and not to the root's bin 20, so its
  // number really places it before that bin.
  axisState_->setNestRenderBins(false);
  topEdgeState_ = new osg::StateSet;
  topEdgeState_->setAttribute(new osg::LineWidth(2));
  topEdgeState_->setRenderBinDetails(12, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
  topEdgeState_->setNestRenderBins(false);
  frustumState_ = new osg::StateSet;
  frustumState_->setRenderBinDetails(14, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
  frustumState_->setNestRenderBins(false);
  // The pyramid is tested against depth but does not write it, so that its transparent faces do
  // not hide what is drawn after them.
  frustumState_->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false));
  // Overrides the culling set on the root: the pyramid's faces are seen from inside and outside.
  frustumState_->setAttributeAndModes(cull.get(), osg::StateAttribute::OFF);
}

// Without a block the result is an empty group. Camera size, states and smallest image size come
// first because the symbols made in the loop depend on all three.
osg::ref_ptr<osg::Group> CameraDraw::buildScene() {
  osg::ref_ptr<osg::Group> root = new osg::Group;
  if (!block_) return root;
  computeDefaultCameraSize();
  setUpStates(*root);
  computeMinImageSize();
  mainSwitch_ = new osg::Switch;
  otherSwitch_ = new osg::Switch;
  root->addChild(mainSwitch_.get());
  root->addChild(otherSwitch_.get());
  for (const auto& group : block_->photogroups().list()) {
    // Shared symbols: main/camera, main/point, other/camera, other/point.
    osg::ref_ptr<osg::Node> shared[2][2];
    for (const auto& photo : group->photos()) {
      // Uniform mode leaves out photos of component 0, while the other modes draw them with the
      // rest.
      if (mode_ == Uniform && photo->component == 0) continue;
      if (!photo->hasPoseCenter()) continue;
      osg::ref_ptr<osg::MatrixTransform> transform = makePhotoTransform(*photo);
      transform->setUserData(new PhotoData(photo.get()));
      const bool camera = drawsCamera(*photo);
      // One symbol serves all photos of the group with the same row and kind, so a group of 500
      // complete photos in the main component needs a single camera geometry and 500 transforms.
      osg::ref_ptr<osg::Node>& symbol = shared[componentRow(*photo)][camera ? 0 : 1];
      if (!symbol) symbol = makeSymbol(*photo, Normal);
      transform->addChild(symbol.get());
      componentSwitch(*photo)->addChild(transform.get(), true);
    }
  }
  return root;
}

// Block, mapper, scene box and a positive camera size survive, so an enlarged symbol size is kept.
// reset would lose them all.
osg::ref_ptr<osg::Group> CameraDraw::rebuildScene() {
  // The photo must be read before the copy is dropped; its node in the new graph is then found by
  // photo.
  MasterKernel::Photo* selected = photoOfNode(selectionCopy_.get());
  cameraSymbols_.clear();
  hovered_ = highlightCopy_ = selected_ = selectionCopy_ = viewFrustum_ = nullptr;
  mainSwitch_ = otherSwitch_ = nullptr;
  osg::ref_ptr<osg::Group> root = buildScene();
  if (selected) selectPhoto(selected);
  return root;
}

bool CameraDraw::drawsCamera(const MasterKernel::Photo& photo) const {
  // Without any image size there is no base to draw: a point stands for the camera.
  return photo.hasCompletePose() && imageSizeOf(photo).has_value();
}

osg::ref_ptr<osg::Node> CameraDraw::makeSymbol(const MasterKernel::Photo& photo,
                                               SymbolState state) {
  if (!drawsCamera(photo)) return makePositionSymbol(photo, state);
  osg::ref_ptr<osg::LOD> symbol = makeCameraSymbol(photo, state);
  // Listed so that applyCameraSize reaches it. Position symbols have no size and are not listed;
  // the copies from copyOf are reached through their own members.
  cameraSymbols_.push_back(symbol);
  return symbol;
}

// Sizes the symbols by the spread of the cameras in scene coordinates, from complete poses only.
// With a diagonal of 60, 100 photos give 60 / 30 = 2, and 3000 give 60 / (3000 / 5) = 0.1. A
// single photo has no spread and gets 1.
void CameraDraw::computeDefaultCameraSize() {
  // Keeps a size set by an earlier build or changed by the user.
  if (cameraSize_ > 0) return;
  osg::BoundingBoxd box;
  int count = 0;
  for (const auto& group : block_->photogroups().list())
    for (const auto& photo : group->photos()) {
      if (!photo->hasCompletePose()) continue;
      KVT::Vec3 centre = *photo->poseCenter;
      // Where the mapper has no answer, the block coordinates stand in.
      if (mapper_) centre = mapper_->fromTarget(centre).value_or(centre);
      box.expandBy(centre[0], centre[1], centre[2]);
      ++count;
    }
  const double diagonal = count > 0 ? (box._max - box._min).length() : 0;
  if (count == 0)
    cameraSize_ = 0;
  else if (count == 1)
    cameraSize_ = 1;
  else if (count <= 900)
    cameraSize_ = diagonal / 30;
  else
    cameraSize_ = diagonal / (count / 5.0);
}

// The two minima are independent and may come from different photogroups. Only the groups' own
// sizes count here, not those of single photos.
void CameraDraw::computeMinImageSize() {
  for (const auto& group : block_->photogroups().list())
    if (group->imageDimensions) {
      minImageWidth_ = std::min(minImageWidth_, int(group->imageDimensions->width));
      minImageHeight_ = std::min(minImageHeight_, int(group->imageDimensions->height));
    }
}

// Half width and half height of the base: the longer side gets the camera size and the other
// follows the image's proportions. Then larger images get larger symbols. With size 2, an image of
// 4000 x 3000 and minima of 2000 x 1500, this gives 2 and 1.5, then times 2, so 4 and 3.
std::pair<float, float> CameraDraw::baseHalfExtents(const MasterKernel::Photo& photo) const {
  const std::optional<MasterKernel::ImageSize> size = imageSizeOf(photo);
  if (!size || size->width <= 0 || size->height <= 0) return {0.0f, 0.0f};
  const double W = size->width, H = size->height, s = cameraSize_;
  double w = s, h = s;
  if (W < H)
    w = W / H * s;
  else
    h = H / W * s;
  if (W > minImageWidth_ && H > minImageHeight_) {
    // The smaller ratio is taken: 4000 x 3000 against minima of 2000 x 2000 grows by 1.5, not 2.
    // One factor for both sides keeps the proportions.
    const double factor = std::min(W / minImageWidth_, H / minImageHeight_);
    w *= factor;
    h *= factor;
  }
  return {float(w), float(h)};
}

// Places the local camera frame, with its origin at the projection centre, in the scene. A photo
// without rotation gets the identity, which is enough for a point.
osg::ref_ptr<osg::MatrixTransform> CameraDraw::makePhotoTransform(
    const MasterKernel::Photo& photo) const {
  osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
  const KVT::Vec3 centre = photo.poseCenter.value_or(KVT::Vec3{0, 0, 0});
  // Pose rotation R takes block directions to the camera frame; the placement is x -> R^T x + C.
  const KVT::Matrix_3 rotation = photo.poseRotation.value_or(KVT::Matrix_3::identity());
  // A frame may be missing even with a mapper; the pose is then placed directly in block
  // coordinates.
  const std::optional<KVT::RigidTransform> frame =
      mapper_ ? mapper_->frameAt(centre) : std::nullopt;
  std::array<double, 12> values{};
  if (frame) {
    // The frame F takes scene points to the block: F^-1(x) = Rf^T x + cf, so the camera frame
    // reaches the scene by (R Rf)^T p + Rf^T C + cf.
    const KVT::Matrix_3 combined = rotation * frame->rotation;
    // With an identity frame rotation and a frame centre of (100, 0, 0), a photo at (5, 0, 0)
    // lands at (105, 0, 0).
    const KVT::Vec3 t = frame->rotation.transposed() * centre + frame->center;
    std::copy(combined.data(), combined.data() + 9, values.begin());
    std::copy(t.begin(), t.end(), values.begin() + 9);
  } else {
    std::copy(rotation.data(), rotation.data() + 9, values.begin());
    std::copy(centre.begin(), centre.end(), values.begin() + 9);
  }
  setMatrixFromRigidTransform(values, *transform);
  return transform;
}

osg::ref_ptr<osg::Geode> CameraDraw::makePositionSymbol(const MasterKernel::Photo& photo,
                                                        SymbolState state) const {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  // A lone vertex has a bound without extent, which small feature culling could drop.
  geode->setCullingActive(false);
  // rebuildPhotoNode reads the photogroup from here to find a symbol it can share.
  geode->setUserData(new GroupData(photo.owner));
  geode->addDrawable(pointGeometry(colourOf(kPointColours[componentRow(photo)][state], 1)).get());
  return geode;
}

// Builds a symbol with two levels: a dot while it covers less than 10 pixels, and from there on a
// camera of base, axis and top edge. updateCameraGeometry relies on this order of children,
// drawables and vertices, so a change here has to be made there too.
osg::ref_ptr<osg::LOD> CameraDraw::makeCameraSymbol(const MasterKernel::Photo& photo,
                                                    SymbolState state) const {
  osg::ref_ptr<osg::LOD> symbol = new osg::LOD;
  symbol->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  symbol->setUserData(new GroupData(photo.owner));
  const int pointRow = mode_ == Uniform ? 2 : componentRow(photo);
  const int baseRow = mode_ == Uniform ? 2 : componentRow(photo);
  const osg::Vec4 pointColour = colourOf(kPointColours[pointRow][state], 1);

  osg::ref_ptr<osg::Geode> far = new osg::Geode;
  far->setCullingActive(false);
  far->addDrawable(pointGeometry(pointColour).get());
  symbol->addChild(far.get(), 0, 10);

  const auto [w, h] = baseHalfExtents(photo);
  const float d = float(0.65 * cameraSize_);
  // The projection centre is the origin and the base lies ahead of it on +z. The image's y axis
  // points down, so c0 and c1 at -h are the top corners. With w = 4, h = 3 and a camera size of 2,
  // c0 is (-4, -3, 1.3).
  const osg::Vec3 c0(-w, -h, d), c1(w, -h, d), c2(w, h, d), c3(-w, h, d);
  osg::Vec3 n = (c1 - c0) ^ (c3 - c0);
  n.normalize();
  const auto geometry = [this] {
    return vertexBuffers_ ? createDynamicGeometry()
                          : osg::ref_ptr<osg::Geometry>(new osg::Geometry);
  };

  osg::ref_ptr<osg::Geometry> base = geometry();
  osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
  for (const osg::Vec3& c : {c0, c1, c2, c3}) corners->push_back(c);
  base->setVertexArray(corners.get());
  // Normals and colours are bound per primitive set, so their entries must stay in the order in
  // which the two quads and the outline are added below.
  osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
  normals->push_back(-n);
  normals->push_back(n);
  normals->push_back(n);
  base->setNormalArray(normals.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
  osg::ref_ptr<osg::Vec4Array> baseColours = new osg::Vec4Array;
  baseColours->push_back(colourOf(kBaseColours[baseRow][state][0], kBaseAlpha[baseRow][0]));
  baseColours->push_back(colourOf(kBaseColours[baseRow][state][1], kBaseAlpha[baseRow][1]));
  baseColours->push_back(kBaseOutline);
  base->setColorArray(baseColours.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
  base->addPrimitiveSet(elements(GL_QUADS, {0, 1, 2, 3}).get());
  // The same corners wound the other way. With back faces culled, a viewer sees just one of the
  // two quads, and so each side of the base has its own colour.
  base->addPrimitiveSet(elements(GL_QUADS, {3, 2, 1, 0}).get());
  // Three sides only: the fourth, from corner 0 to 1, is the top edge, drawn apart with a wider
  // line to show which way up the photo is.
  base->addPrimitiveSet(elements(GL_LINE_STRIP, {1, 2, 3, 0}).get());

  osg::ref_ptr<osg::Geometry> axis = geometry();
  axis->setStateSet(axisState_.get());
  osg::ref_ptr<osg::Vec3Array> axisVertices = new osg::Vec3Array;
  axisVertices->push_back({0, 0, d});
  axisVertices->push_back({0, 0, 0});
  axis->setVertexArray(axisVertices.get());
  osg::ref_ptr<osg::Vec4Array> axisColours = new osg::Vec4Array;
  axisColours->push_back(pointColour);
  axisColours->push_back(kAxisLine);
  axis->setColorArray(axisColours.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
  axis->addPrimitiveSet(elements(GL_POINTS, {1}).get());
  // A selected camera goes without the axis line but keeps the dot. The second colour is then
  // simply not used.
  if (state != Selected) axis->addPrimitiveSet(elements(GL_LINES, {0, 1}).get());

  osg::ref_ptr<osg::Geometry> top = geometry();
  top->setStateSet(topEdgeState_.get());
  osg::ref_ptr<osg::Vec3Array> edge = new osg::Vec3Array;
  edge->push_back(c0);
  edge->push_back(c1);
  top->setVertexArray(edge.get());
  top->setColorArray(new osg::Vec4Array(1, &kTopEdge), osg::Array::BIND_PER_PRIMITIVE_SET);
  top->addPrimitiveSet(elements(GL_LINES, {0, 1}).get());

  osg::ref_ptr<osg::Geode> near = new osg::Geode;
  near->addDrawable(base.get());
  near->addDrawable(axis.get());
  near->addDrawable(top.get());
  symbol->addChild(near.get(), 10, kMaxRange);
  return symbol;
}

// Moves the vertices of an existing symbol in place, so the nodes that share it need no change. A
// symbol without the layout made by makeCameraSymbol is left alone.
void CameraDraw::updateCameraGeometry(osg::LOD& symbol) const {
  auto* data = dynamic_cast<GroupData*>(symbol.getUserData());
  auto* near =
      symbol.getNumChildren() > 1 ? dynamic_cast<osg::Geode*>(symbol.getChild(1)) : nullptr;
  if (!data || !near || near->getNumDrawables() != 3) return;
  osg::Geometry* base = near->getDrawable(0)->asGeometry();
  osg::Geometry* axis = near->getDrawable(1)->asGeometry();
  osg::Geometry* top = near->getDrawable(2)->asGeometry();
  if (!base || !axis || !top) return;
  // The shared symbol stands for every photo of its photogroup: any of them gives the size.
  const MasterKernel::Photogroup* group = data->object;
  if (!group || group->photos().empty()) return;
  const auto [w, h] = baseHalfExtents(*group->photos().front());
  const float d = float(0.65 * cameraSize_);
  auto* corners = dynamic_cast<osg::Vec3Array*>(base->getVertexArray());
  auto* axisVertices = dynamic_cast<osg::Vec3Array*>(axis->getVertexArray());
  auto* edge = dynamic_cast<osg::Vec3Array*>(top->getVertexArray());
  if (!corners || corners->size() != 4 || !axisVertices || !edge || edge->size() != 2) return;
  (*corners)[0] = {-w, -h, d};
  (*corners)[1] = {w, -h, d};
  (*corners)[2] = {w, h, d};
  (*corners)[3] = {-w, h, d};
  (*axisVertices)[0] = {0, 0, d};
  (*edge)[0] = {-w, -h, d};
  (*edge)[1] = {w, -h, d};
  // Marks the arrays as changed so that a vertex buffer is filled again.
  for (osg::Vec3Array* array : {corners, axisVertices, edge}) array->dirty();
  // The bounds decide both culling and the choice between dot and camera, which goes by size on
  // screen, so they must follow the new vertices.
  for (osg::Geometry* g : {base, axis, top}) g->dirtyBound();
}

// Shared symbols are updated once for all their photos. Originals outside the graph still hold
// these symbols, so they return at the right size. The copies have their own and are done
// separately; a copy showing a point has no LOD and is skipped.
void CameraDraw::applyCameraSize() {
  for (const auto& symbol : cameraSymbols_) updateCameraGeometry(*symbol);
  for (osg::MatrixTransform* copy : {highlightCopy_.get(), selectionCopy_.get()})
    if (copy && copy->getNumChildren() > 0)
      if (auto* lod = dynamic_cast<osg::LOD*>(copy->getChild(0))) updateCameraGeometry(*lod);
}

// Exact counterpart of reduceCameraSize. Before the first build the size is -1 and stays negative
// under scaling, so the default is still computed.
void CameraDraw::increaseCameraSize() {
  cameraSize_ *= 1.2;
  applyCameraSize();
}

void CameraDraw::reduceCameraSize() {
  cameraSize_ /= 1.2;
  applyCameraSize();
}

// Builds the pyramid of what the photo sees, in the camera frame with the apex at the origin;
// addViewFrustum places it by the photo's matrix. Null when image size, a positive focal length or
// the centre is missing.
osg::ref_ptr<osg::Geode> CameraDraw::makeViewFrustum(const MasterKernel::Photo& photo) const {
  const MasterKernel::Photogroup* group = photo.owner;
  const std::optional<MasterKernel::ImageSize> size = imageSizeOf(photo);
  const std::optional<double> focal = group ? group->focalLengthInPixels() : std::nullopt;
  if (!size || !focal || *focal <= 0 || !photo.poseCenter) return nullptr;
  const KVT::Vec3 centre = *photo.poseCenter;
  const KVT::Matrix_3 rotation = photo.poseRotation.value_or(KVT::Matrix_3::identity());
  const std::optional<KVT::RigidTransform> frame =
      mapper_ ? mapper_->frameAt(centre) : std::nullopt;
  // Scene point to block point, the inverse of the mapping used in makePhotoTransform. Poses are
  // in block coordinates, so the box has to be brought there before depths are measured.
  const auto toBlock = [&](const osg::Vec3& scene) {
    const KVT::Vec3 p{scene.x(), scene.y(), scene.z()};
    return frame ? frame->rotation * (p - frame->center) : p;
  };

  // Depth without a scene box: 100 camera sizes.
  double d = 100 * cameraSize_;
  if (sceneBox_) {
    const KVT::Vec3 b = toBlock(sceneBox_->center());
    // Distance of the box centre from the block's origin plus the whole box diagonal. A centre 30
    // away and a diagonal of 20 give 50: a far depth of 40 is used as it is, while one of 80 is
    // replaced by the depth of the box corners.
    const double bound = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) +
                         (sceneBox_->_max - sceneBox_->_min).length();
    const std::optional<double> far = photo.depthFar();
    if (far && *far <= bound) {
      d = *far;
    } else {
      double deepest = DBL_MIN;
      for (unsigned k = 0; k < 8; ++k) {
        // In the camera frame the third coordinate is the depth along the viewing axis, so corners
        // behind the camera do not count. A deepest corner at 50 gives a pyramid of 53, a little
        // beyond the box.
        const KVT::Vec3 corner = rotation * (toBlock(sceneBox_->corner(k)) - centre);
        if (corner[2] > DBL_MIN) deepest = std::max(deepest, corner[2]);
      }
      d = 1.06 * deepest;
    }
  }

  // `group` cannot be null here, since the focal length came from it.
  const KVT::Vec2 principal = group->principalPointOrCenter();
  const double f = *focal, W = size->width, H = size->height;
  // A pixel u lies at (u - principal) / f * d at depth d, with pixels running from 0 to W - 1. For
  // W = 4001, a principal point at 2000, f = 2000 and d = 10, x goes from -10 to 10.
  const float x0 = float(-principal[0] / f * d), y0 = float(-principal[1] / f * d);
  const float x1 = float((W - 1 - principal[0]) / f * d);
  const float y1 = float((H - 1 - principal[1]) / f * d);
  const osg::Vec3 o(0, 0, 0), k1(x0, y0, float(d)), k2(x1, y0, float(d)), k3(x1, y1, float(d)),
      k4(x0, y1, float(d));

  // Faces and edges apart: each face needs its own normal, which this library binds per vertex.
  osg::ref_ptr<osg::Geometry> faces = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
  osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
  // Four sides from the apex, then two triangles that close the base: 6 x 3 = 18 vertices, the
  // count drawn below.
  const std::array<std::array<osg::Vec3, 3>, 6> triangles = {
      {{o, k2, k1}, {o, k3, k2}, {o, k4, k3}, {o, k1, k4}, {k1, k3, k4}, {k1, k2, k3}}};
  for (int t = 0; t < 6; ++t) {
    // Side t: K(t+1) x K(t+2); both base triangles: (K3 - K1) x (K2 - K1).
    osg::Vec3 n = t < 4 ? triangles[t][2] ^ triangles[t][1] : (k3 - k1) ^ (k2 - k1);
    n.normalize();
    for (const osg::Vec3& v : triangles[t]) {
      corners->push_back(v);
      normals->push_back(n);
    }
  }
  faces->setVertexArray(corners.get());
  faces->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
  faces->setColorArray(new osg::Vec4Array(1, &kFrustumFaces), osg::Array::BIND_OVERALL);
  faces->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 18));

  osg::ref_ptr<osg::Geometry> edges = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  for (const osg::Vec3& v : {o, k1, k2, k3, k4}) vertices->push_back(v);
  edges->setVertexArray(vertices.get());
  edges->setColorArray(new osg::Vec4Array(1, &kFrustumEdges), osg::Array::BIND_OVERALL);
  edges->addPrimitiveSet(
      elements(GL_LINES, {0, 2, 0, 3, 0, 4, 0, 1, 1, 2, 2, 3, 3, 4, 4, 1}).get());
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->setStateSet(frustumState_.get());
  geode->addDrawable(faces.get());
  geode->addDrawable(edges.get());
  return geode;
}

// Keeps a single pyramid in viewFrustum_, so an older one has to be dropped before this call or it
// would stay in the graph. When makeViewFrustum yields nothing, nothing is added.
void CameraDraw::addViewFrustum(const MasterKernel::Photo& photo, const osg::Matrixd& matrix,
                                osg::Group& parent) {
  osg::ref_ptr<osg::Geode> pyramid = makeViewFrustum(photo);
  if (!pyramid) return;
  viewFrustum_ = new osg::MatrixTransform(matrix);
  // A traversal whose mask lacks this bit passes over the pyramid.
  viewFrustum_->setNodeMask(2);
  viewFrustum_->addChild(pyramid.get());
  parent.addChild(viewFrustum_.get());
}

void CameraDraw::dropViewFrustum() {
  if (!viewFrustum_) return;
  // getParents returns a copy of the list here, so removing the child does not disturb the loop.
  for (osg::Group* parent : viewFrustum_->getParents()) parent->removeChild(viewFrustum_.get());
  viewFrustum_ = nullptr;
}

// Builds the pyramid anew from the photo's present pose and calibration. Does nothing without a
// selection or when the pose is incomplete.
void CameraDraw::refreshViewFrustum() {
  MasterKernel::Photo* photo = photoOfNode(selectionCopy_.get());
  if (!photo || !photo->hasCompletePose()) return;
  dropViewFrustum();
  addViewFrustum(*photo, makePhotoTransform(*photo)->getMatrix(), *componentSwitch(*photo));
}

osg::Switch* CameraDraw::componentSwitch(const MasterKernel::Photo& photo) const {
  return photo.component == 1 ? mainSwitch_.get() : otherSwitch_.get();
}

// Looks only at the direct children, by the photo's address. A copy answers for its photo too,
// while an original that has been swapped out is not found.
osg::MatrixTransform* CameraDraw::findPhotoNode(const MasterKernel::Photo& photo,
                                                osg::Switch* group) const {
  if (!group) return nullptr;
  for (unsigned i = 0; i < group->getNumChildren(); ++i)
    if (photoOfNode(group->getChild(i)) == &photo)
      return dynamic_cast<osg::MatrixTransform*>(group->getChild(i));
  return nullptr;
}

// Same place and photo, but a symbol of its own: recolouring the shared one would change every
// photo that uses it. The node must carry a photo.
osg::ref_ptr<osg::MatrixTransform> CameraDraw::copyOf(const osg::MatrixTransform& node,
                                                      SymbolState state) const {
  MasterKernel::Photo* photo = photoOfNode(&node);
  osg::ref_ptr<osg::MatrixTransform> copy = new osg::MatrixTransform(node.getMatrix());
  copy->setUserData(new PhotoData(photo));
  copy->addChild(drawsCamera(*photo) ? osg::ref_ptr<osg::Node>(makeCameraSymbol(*photo, state))
                                     : osg::ref_ptr<osg::Node>(makePositionSymbol(*photo, state)));
  return copy;
}

// Swaps the hovered photo's node for a highlighted copy. Hovering over a copy already shown
// changes nothing, so the selected photo keeps its look.
void CameraDraw::highlightPath(const osg::NodePath& path) {
  osg::MatrixTransform* node = photoNodeOnPath(path);
  if (!node || node == highlightCopy_.get() || node == selectionCopy_.get()) return;
  clearHighlight();
  if (node->getNumParents() == 0) return;
  // The switch may hold the only reference, so the original needs one here to live on after its
  // removal.
  osg::ref_ptr<osg::MatrixTransform> keep = node;
  osg::Group* parent = node->getParent(0);
  osg::ref_ptr<osg::MatrixTransform> copy = copyOf(*node, Highlighted);
  if (!parent->addChild(copy.get())) return;
  highlightCopy_ = copy;
  hovered_ = keep;
  parent->removeChild(node);
}

// Puts the original back where the copy is, in whichever group that is now. A copy that has left
// the graph is just forgotten, along with its original.
void CameraDraw::clearHighlight() {
  if (!highlightCopy_ || !hovered_) return;
  if (highlightCopy_->getNumParents() > 0) {
    osg::Group* parent = highlightCopy_->getParent(0);
    parent->removeChild(highlightCopy_.get());
    parent->addChild(hovered_.get());
  }
  highlightCopy_ = hovered_ = nullptr;
}

// Returns true and sets `photo` only when the click hits a photo other than the selected one;
// otherwise `photo` is left untouched.
bool CameraDraw::selectPath(const osg::NodePath& path, MasterKernel::Photo*& photo) {
  osg::MatrixTransform* node = photoNodeOnPath(path);
  if (!node || node == selectionCopy_.get() || node->getNumParents() == 0) return false;
  // Taken from the clicked node before the exchange below, because a swapped-out original has no
  // parent to ask.
  osg::Group* parent = node->getParent(0);
  // The highlighted photo was clicked: its own node, out of the switch, is the one selected.
  if (node == highlightCopy_.get()) node = hovered_.get();
  photo = photoOfNode(node);
  selectNode(node, parent);
  return true;
}

// Ends the highlight and the old selection, which puts their originals back, then swaps this node
// for a selected copy and adds the pyramid if the photo is drawn as a camera.
void CameraDraw::selectNode(osg::MatrixTransform* node, osg::Group* parent) {
  // clearHighlight lets go of hovered_, so the node is held here for the rest of the method.
  osg::ref_ptr<osg::MatrixTransform> keep = node;
  if (node == highlightCopy_.get()) keep = hovered_;
  clearHighlight();
  clearSelection();
  MasterKernel::Photo* photo = photoOfNode(keep.get());
  osg::ref_ptr<osg::MatrixTransform> copy = copyOf(*keep, Selected);
  if (drawsCamera(*photo)) addViewFrustum(*photo, copy->getMatrix(), *parent);
  if (!parent->addChild(copy.get())) return;
  selectionCopy_ = copy;
  selected_ = keep;
  parent->removeChild(keep.get());
  // Remembered so that updatePhotoRepresentation notices when an edit turns a camera into a point
  // or back.
  selectionCompletePose_ = photo->hasCompletePose();
}

// Selects from code instead of by a click. A null photo or one without a centre clears the
// selection; a photo with no node in its switch leaves the present one as it is.
void CameraDraw::selectPhoto(MasterKernel::Photo* photo) {
  if (!photo || !photo->hasPoseCenter()) return clearSelection();
  if (photoOfNode(selectionCopy_.get()) == photo) return;
  osg::Switch* group = componentSwitch(*photo);
  // Comes before the search, which would otherwise find the highlighted copy in place of the
  // original.
  clearHighlight();
  if (osg::MatrixTransform* node = findPhotoNode(*photo, group)) selectNode(node, group);
}

// Takes the copy and its pyramid out of the graph and puts the original back.
void CameraDraw::clearSelection() {
  if (!selectionCopy_ || !selected_) return;
  if (selectionCopy_->getNumParents() > 0) {
    osg::Group* parent = selectionCopy_->getParent(0);
    parent->removeChild(selectionCopy_.get());
    dropViewFrustum();
    parent->addChild(selected_.get());
  }
  selectionCopy_ = selected_ = nullptr;
}

// Here the originals are not put back as in clearHighlight and clearSelection, since they would
// bring the photo's address back into the graph.
void CameraDraw::removePhoto(MasterKernel::Photo* photo) {
  if (!photo) return;
  // Copies and the nodes they stand in for both name the photo: none may outlive it.
  if (photoOfNode(highlightCopy_.get()) == photo) {
    for (osg::Group* parent : highlightCopy_->getParents()) parent->removeChild(highlightCopy_);
    highlightCopy_ = hovered_ = nullptr;
  }
  if (photoOfNode(selectionCopy_.get()) == photo) {
    dropViewFrustum();
    for (osg::Group* parent : selectionCopy_->getParents()) parent->removeChild(selectionCopy_);
    selectionCopy_ = selected_ = nullptr;
  }
  // Both switches are searched, whatever the photo's component says now, as its node may still be
  // where an earlier component put it.
  for (osg::Switch* group : {mainSwitch_.get(), otherSwitch_.get()})
    while (osg::MatrixTransform* node = findPhotoNode(*photo, group)) {
      node->removeChildren(0, node->getNumChildren());
      group->removeChild(node);
    }
}

// Choice 0 shows both switches, 1 only the main component, 2 only the rest; other values change
// nothing. The selected copy and its pyramid are children of a switch and are hidden with it.
void CameraDraw::showPhotosBasedOnComponent(int choice) {
  if (!mainSwitch_ || !otherSwitch_) return;
  if (choice < 0 || choice > 2) return;
  if (choice == 0 || choice == 1)
    mainSwitch_->setAllChildrenOn();
  else
    mainSwitch_->setAllChildrenOff();
  if (choice == 0 || choice == 2)
    otherSwitch_->setAllChildrenOn();
  else
    otherSwitch_->setAllChildrenOff();
}

// Brings the selected photo's nodes in line with an edited pose: position first, then pyramid,
// then the kind of symbol.
void CameraDraw::updatePhotoRepresentation() {
  MasterKernel::Photo* photo = photoOfNode(selectionCopy_.get());
  if (!photo) return;
  const osg::Matrixd matrix = makePhotoTransform(*photo)->getMatrix();
  selectionCopy_->setMatrix(matrix);
  // The original moves too, or the photo would jump back to its old place once deselected.
  if (selected_) selected_->setMatrix(matrix);
  osg::Group* parent = selectionCopy_->getNumParents() > 0 ? selectionCopy_->getParent(0) : nullptr;
  if (!parent) return;
  if (photo->hasCompletePose()) {
    if (viewFrustum_)
      refreshViewFrustum();
    else
      addViewFrustum(*photo, selectionCopy_->getMatrix(), *parent);
  } else {
    dropViewFrustum();
  }
  // A photo without a centre cannot be placed, so both of its nodes are given up and the selection
  // ends.
  if (!photo->hasPoseCenter()) {
    parent->removeChild(selectionCopy_.get());
    selectionCopy_ = selected_ = nullptr;
    return;
  }
  // The pose became complete or stopped being so, and a point has to become a camera or the
  // reverse. Only this photo's nodes change their child; others keep the shared symbol.
  if (photo->hasCompletePose() != selectionCompletePose_) {
    selectionCopy_->removeChildren(0, selectionCopy_->getNumChildren());
    selectionCopy_->addChild(drawsCamera(*photo)
                                 ? osg::ref_ptr<osg::Node>(makeCameraSymbol(*photo, Selected))
                                 : osg::ref_ptr<osg::Node>(makePositionSymbol(*photo, Selected)));
    if (selected_) {
      selected_->removeChildren(0, selected_->getNumChildren());
      // Made by makeSymbol so that later size changes reach it while the original is outside the
      // graph.
      selected_->addChild(makeSymbol(*photo, Normal).get());
    }
    selectionCompletePose_ = photo->hasCompletePose();
  }
}

// Moves photos whose component has become 0 from the main switch to the other one. With
// `refreshFrustum` the selected photo's pyramid is rebuilt as well.
void CameraDraw::updatePhotoGroupRepresentation(bool refreshFrustum) {
  if (!mainSwitch_) return;
  // Collected first, because rebuildPhotoNode removes children from the switch and would shift the
  // indices during the loop.
  std::vector<osg::ref_ptr<osg::MatrixTransform>> leaving;
  for (unsigned i = 0; i < mainSwitch_->getNumChildren(); ++i) {
    MasterKernel::Photo* photo = photoOfNode(mainSwitch_->getChild(i));
    if (photo && photo->component == 0)
      leaving.emplace_back(dynamic_cast<osg::MatrixTransform*>(mainSwitch_->getChild(i)));
  }
  for (const auto& node : leaving)
    rebuildPhotoNode(node.get(), node == selectionCopy_ ? Selected : Normal);
  if (refreshFrustum) refreshViewFrustum();
}

// Does not look at the photo's component: the caller decides that it has left.
void CameraDraw::moveSelectedOutOfMainComponent() {
  if (selectionCopy_) rebuildPhotoNode(selectionCopy_.get(), Selected);
}

// Takes the node out of the main switch, gives it a symbol in the colours of the other row and
// adds it to the other switch. For the selected copy, its original and the pyramid are renewed
// too.
void CameraDraw::rebuildPhotoNode(osg::MatrixTransform* node, SymbolState state) {
  if (!node || !mainSwitch_ || !otherSwitch_) return;
  // Removal from the switch may drop the last other reference to the node.
  osg::ref_ptr<osg::MatrixTransform> keep = node;
  MasterKernel::Photo* photo = photoOfNode(node);
  if (!photo) return;
  // The photogroup is known from the old symbol, so it has to be read before the children are
  // removed.
  const MasterKernel::Photogroup* group = nullptr;
  if (node->getNumChildren() > 0)
    if (auto* data = dynamic_cast<GroupData*>(node->getChild(0)->getUserData()))
      group = data->object;
  const bool isSelection = node == selectionCopy_.get();
  node->removeChildren(0, node->getNumChildren());
  mainSwitch_->removeChild(node);
  if (isSelection) {
    dropViewFrustum();
    if (selected_) selected_->removeChildren(0, selected_->getNumChildren());
  }
  bool shared = false;
  // Looks for a photo of the same group and with the same completeness that is already in the
  // other switch, so that its symbol can be shared as in buildScene.
  if (group)
    for (unsigned i = 0; i < otherSwitch_->getNumChildren() && !shared; ++i) {
      auto* other = dynamic_cast<osg::MatrixTransform*>(otherSwitch_->getChild(i));
      MasterKernel::Photo* otherPhoto = photoOfNode(other);
      if (!otherPhoto || other->getNumChildren() == 0 || other == node) continue;
      auto* data = dynamic_cast<GroupData*>(other->getChild(0)->getUserData());
      if (!data || data->object != group ||
          otherPhoto->hasCompletePose() != photo->hasCompletePose())
        continue;
      (isSelection && selected_ ? selected_.get() : node)->addChild(other->getChild(0));
      shared = true;
    }
  // A selected copy needs its own symbol even when a shared one was found, because that one went
  // to the original.
  if (!shared || state == Selected) node->addChild(makeSymbol(*photo, state).get());
  otherSwitch_->addChild(node, true);
  if (isSelection) {
    if (drawsCamera(*photo)) addViewFrustum(*photo, node->getMatrix(), *otherSwitch_);
    if (!shared && selected_) selected_->addChild(makeSymbol(*photo, Normal).get());
  }
}

}  // namespace lvx::viewer
