#pragma once

// Fixtures shared by the tests of the model files and tile writers: small scenes, containers made
// by hand, and access to what a file holds.

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>
#include <osgDB/Options>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/kvt_stream.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/formats/model_payload.h"

namespace lvx::testing {

// Tests of the model files register the formats first, as every program does.
class ModelFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override { KVT::registerModelFormats(); }
};

// A grid of n x n quads (two triangles each) in the plane z = height, with per-vertex normals and
// texture coordinates on unit 0; coordinates are exact in float.
inline osg::ref_ptr<osg::Geometry> gridGeometry(int n, float height = 0.5f) {
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
  osg::ref_ptr<osg::Vec2Array> uvs = new osg::Vec2Array;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      vertices->push_back(osg::Vec3(0.25f * x, 0.5f * y, height + 0.125f * ((x * y) % 3)));
      osg::Vec3 normal(0.125f * x, -0.0625f * y, 1.0f);
      normal.normalize();
      normals->push_back(normal);
      uvs->push_back(osg::Vec2(static_cast<float>(x) / n, static_cast<float>(y) / n));
    }
  osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const GLuint a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      for (GLuint i : {a, b, d, a, d, c}) triangles->push_back(i);
    }
  geometry->setVertexArray(vertices.get());
  geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
  geometry->setTexCoordArray(0, uvs.get(), osg::Array::BIND_PER_VERTEX);
  geometry->addPrimitiveSet(triangles.get());
  return geometry;
}

inline osg::ref_ptr<osg::Geode> geodeOf(osg::Geometry* geometry) {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(geometry);
  return geode;
}

inline osg::ref_ptr<osgDB::Options> compressionOptions(const std::string& method) {
  osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
  options->setPluginStringData("compression_method", method);
  return options;
}

// A container of the given type around the payload, with or without the payload check.
inline std::string containerBytes(const std::string& fileType, const std::string& payload,
                                  bool withCheck = true) {
  std::ostringstream out;
  KVT::KVTInfo info;
  info.setFileType(fileType);
  if (withCheck) KVT::setPayloadCheck(info, payload.data(), payload.size());
  {
    KVT::KVTOstream container(out, info);
    container.write(payload.data(), static_cast<std::streamsize>(payload.size()));
  }
  return out.str();
}

// The header and payload of a container held in memory; the header's FileType stays empty when the
// bytes are no container.
struct ContainerParts {
  KVT::KVTInfo info;
  std::string payload;
  bool ok = false;
};
inline ContainerParts containerParts(const std::string& bytes) {
  ContainerParts parts;
  std::istringstream in(bytes);
  KVT::KVTIstream container(in, parts.info, "");
  std::vector<char> payload;
  parts.ok = !container.fail() && container.readAll(payload);
  parts.payload.assign(payload.begin(), payload.end());
  return parts;
}

// The 32-bit word at a byte offset, in the host byte order.
inline std::uint32_t wordAt(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Occurrences of a text in bytes.
inline int countOf(const std::string& bytes, const std::string& text) {
  int n = 0;
  for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
    ++n;
  return n;
}

}  // namespace lvx::testing
