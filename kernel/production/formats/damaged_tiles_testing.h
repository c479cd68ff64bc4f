#pragma once

// Tiles whose scene stream is damaged where the library's own serializers take a count or an
// entry on trust, as fuzzing the viewer's model reader found them: a null entry in the list of
// primitive sets (the library then uses it), counts that make it reserve gigabytes, an array
// or an image whose stream ends while it is read (the library leaks it), an enumeration
// given a value its kind cannot hold (which the library stores as it is), an image named by
// another object's id (which the library takes for an image), an array indexed by itself, and a
// reference that makes a node its own descendant. Made from a small tile
// written in the stream version of our files (97) and in the library's current one.

#include <osg/Geode>
#include <osg/Image>
#include <osg/LOD>
#include <osg/Texture2D>
#include <osgDB/DataTypes>
#include <osgDB/OutputStream>

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/production/formats/binary_iterators.h"
#include "kernel/production/formats/formats_testing.h"

namespace lvx::testing {

struct DamagedTile {
  std::string name;
  std::string bytes;    // the tile file: a container of file type "osgb"
  std::string refusal;  // a part of the reader's message
};

namespace damaged_tiles_detail {

// The scene as a binary stream of the library's current version, header words included; written
// on a seekable stream, since the current version's brackets hold the sizes of their blocks.
inline std::string currentVersionStream(const osg::Node& node) {
  std::stringstream out;
  const std::uint32_t header[2] = {KVT::kBinaryHeaderLow, KVT::kBinaryHeaderHigh};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  osg::ref_ptr<KVT::BinaryOutputIterator> iterator = new KVT::BinaryOutputIterator(&out);
  osgDB::OutputStream os(nullptr);
  os.start(iterator.get(), osgDB::OutputStream::WRITE_SCENE);
  os.writeObject(&node);
  os.compress(&out);
  iterator->flush();
  return out.str();
}

inline std::string word(std::uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

inline std::string floats(float x, float y, float z) {
  std::string bytes(12, '\0');
  const float values[3] = {x, y, z};
  std::memcpy(bytes.data(), values, 12);
  return bytes;
}

// Where the vertex count of the grid's vertex array lies: just before its first vertex.
inline std::size_t vertexCountAt(const std::string& stream, int vertices) {
  const std::size_t at = stream.find(word(vertices) + floats(0, 0, 0.5f));
  EXPECT_NE(at, std::string::npos);
  return at;
}

inline std::string replaced(std::string bytes, std::size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}

}  // namespace damaged_tiles_detail

// The damaged tiles, each with a part of the message the reader refuses it with. `version97`
// is the payload of a tile of one 2 x 2 grid as our writer makes it.
inline std::vector<DamagedTile> damagedTiles(const std::string& version97) {
  using namespace damaged_tiles_detail;
  osg::ref_ptr<osg::Group> group = new osg::Group;
  group->addChild(geodeOf(gridGeometry(2).get()));
  const std::string current = currentVersionStream(*group);
  const int vertices = 9;
  const std::string huge = word(0xC0000000u);
  std::vector<DamagedTile> tiles;

  // Version 97: the list's count, then the first primitive set's type, mode and instances.
  const std::size_t list97 = version97.find(word(1) + word(54) + word(GL_TRIANGLES) + word(0));
  EXPECT_NE(list97, std::string::npos);
  tiles.push_back({"primitive count (97)", replaced(version97, list97, huge),
                   "PrimitiveSetList: the stream holds fewer elements than it counts"});
  const std::size_t vertices97 = vertexCountAt(version97, vertices);
  tiles.push_back({"vertex array cut after a large count (97)",
                   replaced(version97, vertices97, word(1u << 20)).substr(0, vertices97 + 64),
                   "Array: the stream holds fewer elements than it counts"});
  // The vertex array read as bytes (an index array), its indices named by the array's own id
  // (given before its type and count): the array would hold itself and never be freed.
  const std::size_t indices97 = vertices97 + 4 + vertices * 12;
  EXPECT_EQ(version97[indices97], '\0');
  std::string selfIndexed =
      replaced(version97, vertices97 - 4, word(osgDB::ID_BYTE_ARRAY) + word(vertices * 12));
  selfIndexed.replace(indices97, 1, '\1' + version97.substr(vertices97 - 8, 4));
  tiles.push_back(
      {"array indexed by itself (97)", selfIndexed, "Array: its indices refer back to it"});

  // The current version: primitive sets and arrays are objects named by their class.
  const std::string elements = "osg::DrawElementsUInt";
  const std::size_t name = current.find(word(elements.size()) + elements);
  EXPECT_NE(name, std::string::npos);
  tiles.push_back({"primitive count", replaced(current, name - 4, huge),
                   "PrimitiveSetList: the stream holds fewer elements than it counts"});
  tiles.push_back({"null primitive set", replaced(current, name + 4, "osg::DrawElementsUInX"),
                   "A primitive set of the geometry is missing"});
  tiles.push_back({"vertex count", replaced(current, vertexCountAt(current, vertices), huge),
                   "vector: the stream holds fewer elements than it counts"});

  // A texture whose image is kept in the stream, its data's size counted before its pixels.
  osg::ref_ptr<osg::Image> image = new osg::Image;
  const unsigned char pixels[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                    0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc};
  image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
  std::memcpy(image->data(), pixels, sizeof pixels);
  image->setWriteHint(osg::Image::STORE_INLINE);
  osg::ref_ptr<osg::Geode> textured = geodeOf(gridGeometry(1).get());
  textured->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
  const std::string withImage = currentVersionStream(*textured);
  const std::size_t data =
      withImage.find(word(sizeof pixels) + std::string(reinterpret_cast<const char*>(pixels), 12));
  EXPECT_NE(data, std::string::npos);
  tiles.push_back({"image data size", replaced(withImage, data, word(0xF0000000u)),
                   "Image: the stream holds fewer bytes than it counts"});
  // The same image named by the id of an object read before that is no image: the geode (the
  // stream's first object), which the library would take for one.
  const std::string imageClass = "osg::Image";
  const std::size_t imageId = withImage.find(word(imageClass.size()) + imageClass);
  EXPECT_NE(imageId, std::string::npos);
  tiles.push_back({"image id of a geode",
                   replaced(withImage, imageId + 4 + imageClass.size(), word(1)),
                   "Image: its id names an object that is no image"});

  // A level of detail whose range mode is none its kind can hold: its user centre's radius, then
  // the mode.
  osg::ref_ptr<osg::LOD> lod = new osg::LOD;
  lod->setCenter(osg::Vec3(0, 0, 0));
  lod->setRadius(1234.5f);
  lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  lod->addChild(geodeOf(gridGeometry(1).get()), 0, 100);
  const std::string withLod = currentVersionStream(*lod);
  const double radius = 1234.5;
  const std::size_t mode =
      withLod.find(std::string(reinterpret_cast<const char*>(&radius), 8) + word(1));
  EXPECT_NE(mode, std::string::npos);
  tiles.push_back(
      {"range mode", replaced(withLod, mode + 8, word(7)), "RangeMode: no value of its kind"});

  // A group whose second child, a reference to the shared geode read before, names the group
  // itself: the scene would hold itself (endless traversals, and nothing of it ever freed).
  osg::ref_ptr<osg::Group> sharing = new osg::Group;
  osg::ref_ptr<osg::Geode> shared = geodeOf(gridGeometry(1).get());
  sharing->addChild(shared.get());
  sharing->addChild(shared.get());
  const std::string withShared = currentVersionStream(*sharing);
  const std::string geode = "osg::Geode";
  const std::size_t reference = withShared.rfind(word(geode.size()) + geode);
  EXPECT_NE(reference, std::string::npos);
  // The geode is the stream's second object, the group its first.
  const std::size_t id = withShared.find(word(2), reference + 4 + geode.size());
  EXPECT_NE(id, std::string::npos);
  tiles.push_back({"group among its own children", replaced(withShared, id, word(1)),
                   "A node of the scene is among its own children"});
  // The same, cut short after the reference: the failed read leaves nothing holding itself.
  tiles.push_back({"group among its own children, cut",
                   replaced(withShared, id, word(1)).substr(0, id + 12),
                   "Cannot read the 3D model"});

  for (DamagedTile& tile : tiles) tile.bytes = containerBytes("osgb", tile.bytes, false);
  return tiles;
}

}  // namespace lvx::testing
