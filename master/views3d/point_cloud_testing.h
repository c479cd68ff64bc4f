#pragma once

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>

namespace lvx::master {

// How many points the 3D views' tie-point cloud group draws: its first geode's first geometry.
inline unsigned tiePointsDrawn(const osg::Group& cloud) {
  return cloud.getChild(0)
      ->asGeode()
      ->getDrawable(0)
      ->asGeometry()
      ->getVertexArray()
      ->getNumElements();
}

}  // namespace lvx::master
