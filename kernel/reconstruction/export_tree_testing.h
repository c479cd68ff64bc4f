#pragma once

// Paged tile sets for the tests and the benchmark of ExportTree, written as the reconstruction
// worker writes them: a folder per tile holding "<tile>.osgb" and the finer files its PagedLODs
// name.

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Material>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/datasets.h"

namespace lvx::testing {

// A quad of side 2 around (x, y, z) in the xy plane, with normals and texture coordinates.
inline osg::ref_ptr<osg::Geode> quad(float x, float y, float z) {
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  osg::ref_ptr<osg::Vec3Array> n = new osg::Vec3Array(osg::Array::BIND_PER_VERTEX);
  osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& c : corners) {
    v->push_back(osg::Vec3(x + c[0], y + c[1], z + 0.25f * c[0]));
    n->push_back(osg::Vec3(0, 0, 1));
    uv->push_back(osg::Vec2((c[0] + 1) / 2, (c[1] + 1) / 2));
  }
  g->setVertexArray(v.get());
  g->setNormalArray(n.get());
  g->setTexCoordArray(0, uv.get());
  g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(g.get());
  return geode;
}

// "0000.jpg" of the surveyed photo set reduced to 48 x 32 pixels, or a gradient of that size
// under the same name when the photo sets are absent.
inline osg::ref_ptr<osg::Image> reducedPhoto() {
  osg::ref_ptr<osg::Image> reduced = new osg::Image;
  reduced->allocateImage(48, 32, 1, GL_RGB, GL_UNSIGNED_BYTE);
  osg::ref_ptr<osg::Image> photo;
  if (const auto datasets = datasetsDir())
    photo = osgDB::readRefImageFile((*datasets / "herz-jesus-p8" / "images" / "0000.jpg").string());
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 48; ++c) {
      unsigned char* out = reduced->data(c, r);
      if (photo && photo->getPixelFormat() == GL_RGB && photo->getDataType() == GL_UNSIGNED_BYTE) {
        const unsigned char* in = photo->data(c * photo->s() / 48, r * photo->t() / 32);
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
      } else {
        out[0] = static_cast<unsigned char>(5 * c), out[1] = static_cast<unsigned char>(8 * r);
        out[2] = 128;
      }
    }
  }
  reduced->setFileName("0000.jpg");
  return reduced;
}

// A PagedLOD at `centre` holding `own` (when given) for range [0, 400) and naming `files` for
// [400, inf).
inline osg::ref_ptr<osg::PagedLOD> pagedLod(osg::Node* own, const std::vector<std::string>& files,
                                            const osg::Vec3& centre, float radius) {
  osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
  lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
  lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  lod->setCenter(centre);
  lod->setRadius(radius);
  unsigned i = 0;
  if (own) lod->addChild(own, 0, 400), ++i;
  for (const std::string& file : files) {
    lod->setFileName(i, file);
    lod->setRange(i, 400, 1e30f);
    ++i;
  }
  return lod;
}

// One tile of three levels: the root with its own quad, a level that only groups two PagedLODs,
// and two leaves, one textured with the reduced photo and one of a plain colour. The centre of
// the first level is (0.1, 2, 3) and its ranges start at 400. File names: "<tile>.osgb",
// "<tile>_L1.osgb", "<tile>_L2_0.osgb", "<tile>_L2_1.osgb".
inline void writeTile(const std::filesystem::path& folder, const std::string& tile, float x0) {
  std::filesystem::create_directories(folder);
  const osg::ref_ptr<osgDB::Options> embed = new osgDB::Options("WriteImageHint=IncludeData");
  const auto write = [&](osg::Node* node, const std::string& name) {
    osgDB::writeNodeFile(*node, (folder / name).string(), embed.get());
  };
  write(pagedLod(quad(x0, 0, 0).get(), {tile + "_L1.osgb"}, osg::Vec3(0.1f, 2, 3), 10).get(),
        tile + ".osgb");
  osg::ref_ptr<osg::Group> grouping = new osg::Group;
  grouping->addChild(pagedLod(nullptr, {tile + "_L2_0.osgb"}, osg::Vec3(x0 - 1, 0, 0), 5).get());
  grouping->addChild(pagedLod(nullptr, {tile + "_L2_1.osgb"}, osg::Vec3(x0 + 1, 0, 0), 5).get());
  write(grouping.get(), tile + "_L1.osgb");
  osg::ref_ptr<osg::Geode> textured = quad(x0 - 1, 0, 1);
  textured->getOrCreateStateSet()->setTextureAttributeAndModes(
      0, new osg::Texture2D(reducedPhoto().get()));
  write(textured.get(), tile + "_L2_0.osgb");
  osg::ref_ptr<osg::Geode> coloured = quad(x0 + 1, 0, 1);
  osg::ref_ptr<osg::Material> material = new osg::Material;
  material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0.2f, 0.6f, 0.4f, 1));
  coloured->getOrCreateStateSet()->setAttribute(material.get());
  write(coloured.get(), tile + "_L2_1.osgb");
}

}  // namespace lvx::testing
