#pragma once

// The sky behind the model: a cube map of six images ("sky_0.jpg" to "sky_5.jpg" for +X, -X,
// +Y, -Y, +Z, -Z) drawn first, on the far plane, in each pixel's viewing direction.

#include <osg/Node>
#include <osg/ref_ptr>
#include <osgGA/CameraManipulator>

#include <filesystem>

namespace lvx::viewer {

// Null, after a line on the error stream naming the first image that cannot be read, or when the
// shaders are refused. A folder at a server address is read through the HTTP model reader.
osg::ref_ptr<osg::Node> createSkyBox(const std::filesystem::path& folder,
                                     osgGA::CameraManipulator::CoordinateFrameCallback* frame);

// The matrix that maps a pixel's clip position on the far plane to its viewing direction:
// (P^-1 with element (3,3) set to -(2,3)) times (F V)^-1, in the library's row-vector order.
osg::Matrixd skyInverseViewProjection(const osg::Matrixd& view, const osg::Matrixd& projection,
                                      const osg::Matrixd* frame);

}  // namespace lvx::viewer
