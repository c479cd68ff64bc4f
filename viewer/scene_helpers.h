#pragma once

// Stand-alone builders of the scene-graph pieces the desktop 3D views share: colours, labels,
// axes, control point sprites, the tie-point cloud, pose matrices. Each returns new objects that
// the caller owns; none keeps state.

#include <osg/BoundingBox>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/Referenced>
#include <osgText/Text>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "data/calib.h"
#include "jobs/optional_box.h"
#include "viewer/scene_coord_mapper.h"

namespace MasterKernel {
class Block;
struct ControlPoint;
class InternalTile;
class Photo;
class Photogroup;
class Reconstruction;
}  // namespace MasterKernel

namespace lvx::viewer {

// Set as a node's user data so that a picked path leads back to the model object. Not owning:
// the views rebuild their nodes when the model changes.
template <class T>
class UserDataInfo : public osg::Referenced {
 public:
  explicit UserDataInfo(T* object) : object(object) {}
  T* object;
};

// The colour of a text of six hexadecimal digits (red, green, blue) into the first three
// elements; white for a text that is short, of odd length, not hexadecimal, or whose value is 0
// or -1 as a 32-bit number (values beyond it saturate, as on a 32-bit long). Fewer than three
// elements: nothing changes.
void hexToColor(std::vector<float>& colour, const std::string& text);
// The colour of the text with the alpha.
osg::Vec4 colourOf(const std::string& text, float alpha);

// A geometry drawn from vertex buffers, for data changed in place.
osg::ref_ptr<osg::Geometry> createDynamicGeometry();

// The unit vector along (c - a) x (b - a); a zero vector stays zero.
void triangleNormal(osg::Vec3& normal, const osg::Vec3& a, const osg::Vec3& b, const osg::Vec3& c);

// The transform placing a camera of that pose: camera frame to block, x to R^T x + centre (the
// identity orientation without a rotation).
void setMatrixFromPose(const KVT::Vec3& centre, const std::optional<KVT::Matrix_3>& rotation,
                       osg::MatrixTransform& transform);
// Nine values of a rotation R column by column (Matrix_3::data order), then a translation t: the
// matrix takes x to R^T x + t. Nine zeros count as no rotation.
void setMatrixFromRigidTransform(const std::array<double, 12>& values,
                                 osg::MatrixTransform& transform);

// A white, black-outlined label of 32 pixels facing the screen, centred on the position.
osg::ref_ptr<osgText::Text> createLabel(const std::string& text, const osg::Vec3& position);
// A line from origin to end in the colour, labelled at its end; the label takes the state set.
osg::ref_ptr<osg::Geode> createLabelledAxis(const osg::Vec3& origin, const osg::Vec3& end,
                                            const osg::Vec4& colour, const std::string& text,
                                            osg::StateSet* labelState);
// The axes "X", "Y", "Z" from the box's minimum, each a tenth of the diagonal beyond the box.
osg::ref_ptr<osg::Group> createBoxAxes(const osg::BoundingBox& box);
// Three axes along the reconstruction's system over the box (in that system), named after its
// axes; empty when a corner cannot be mapped. The mapper is bound to the reconstruction's system.
osg::ref_ptr<osg::Group> createSrsAxes(const MasterKernel::Reconstruction& reconstruction,
                                       const MasterKernel::OptionalBox& box,
                                       const SceneCoordMapper& mapper);
// One screen sprite of 16 pixels per control point of the block, on top of everything; the
// mapper is bound to "EPSG:4978".
osg::ref_ptr<osg::Group> createControlPointSprites(MasterKernel::Block& block,
                                                   const SceneCoordMapper& mapper);
// Every tie point of the AT as one coloured point (its colour bytes are the point's flags); the
// mapper is bound to "EPSG:4978". Logs the time taken when there are points.
osg::ref_ptr<osg::Group> createTiePointCloud(const KVT::Calib& at, const SceneCoordMapper& mapper);

// The first node of the path, from the scene side, that carries a tile.
osg::Node* findInternalTileNode(const osg::NodePath& path);

}  // namespace lvx::viewer
