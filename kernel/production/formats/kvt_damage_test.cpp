// Damaged model files end the read with an error, never with a crash or an allocation the file's
// size does not justify (the sanitized build runs this test with a cap on single allocations).
#include <gtest/gtest.h>

#include <osg/Group>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <random>
#include <sstream>

#include "kernel/production/formats/binary_iterators.h"
#include "kernel/production/formats/damaged_tiles_testing.h"
#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/octm_stream.h"
#include "testing/capture.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::compressionOptions;
using lvx::testing::containerBytes;
using lvx::testing::containerParts;
using lvx::testing::geodeOf;
using lvx::testing::gridGeometry;
using lvx::testing::Quiet;
using ReadResult = osgDB::ReaderWriter::ReadResult;

class KVTDamageTest : public lvx::testing::ModelFormatsTest {
 protected:
  const KVT::KVTReaderWriter& plugin() {
    return *dynamic_cast<KVT::KVTReaderWriter*>(
        osgDB::Registry::instance()->getReaderWriterForExtension("kvt"));
  }
  // A small tile: two geodes with texture coordinates and normals under a group.
  std::string tileBytes(const char* method) {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(geodeOf(gridGeometry(2).get()));
    group->addChild(geodeOf(gridGeometry(1, 2.0f).get()));
    std::ostringstream out;
    EXPECT_TRUE(plugin().writeNode(*group, out, compressionOptions(method).get()).success());
    return out.str();
  }
  // The bytes as a file of the scratch folder (whose files also seed the fuzz targets).
  std::filesystem::path saved(const std::string& name, const std::string& bytes) {
    return lvx::testing::writeFile(dir / name, bytes);
  }
  ReadResult readNode(const std::string& bytes) {
    std::istringstream in(bytes);
    return plugin().readNode(in, nullptr);
  }
  ReadResult readObject(const std::string& bytes) {
    std::istringstream in(bytes);
    return plugin().readObject(in, nullptr);
  }

  lvx::testing::TempDir dir;
};

TEST_F(KVTDamageTest, CutFilesAreRefusedAtEveryLength) {
  for (const char* method : {"lossless", "none"}) {
    SCOPED_TRACE(method);
    const std::string whole = tileBytes(method);
    Quiet quiet;
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const std::string cut = whole.substr(0, length);
      ASSERT_FALSE(readNode(cut).success()) << length;
      ASSERT_FALSE(readObject(cut).success()) << length;
    }
    EXPECT_TRUE(readNode(whole).validNode());
    // Whole files read by name, and one cut in the payload.
    for (const char* extension : {".kvt", ".lvx"}) {
      const std::string stem = std::string("tile_") + method;
      EXPECT_TRUE(osgDB::readRefNodeFile(saved(stem + extension, whole).string()));
      EXPECT_FALSE(osgDB::readRefNodeFile(
          saved(stem + "_cut" + extension, whole.substr(0, whole.size() - 9)).string()));
    }
  }
}

TEST_F(KVTDamageTest, FlippedBitsAreRefusedOrChangeNothing) {
  std::mt19937 random(7);
  for (const char* method : {"lossy", "none"}) {
    SCOPED_TRACE(method);
    const std::string whole = tileBytes(method);
    ReadResult intact = readNode(whole);
    const auto expected = lvx::testing::contentsOf(*intact.getNode()).canonicalTriangles();
    Quiet quiet;
    for (int trial = 0; trial < 300; ++trial) {
      std::string damaged = whole;
      // Header bytes first, then anywhere.
      const std::size_t span =
          trial < 100 ? std::min<std::size_t>(200, whole.size()) : whole.size();
      for (int flip = 0; flip < 1 + trial % 3; ++flip)
        damaged[random() % span] ^= static_cast<char>(1 << (random() % 8));
      ReadResult result = readNode(damaged);
      if (result.validNode()) {
        ASSERT_EQ(lvx::testing::contentsOf(*result.getNode()).canonicalTriangles(), expected)
            << trial;
      }
      ReadResult object = readObject(damaged);
      ASSERT_TRUE(!object.success() || std::string(method) == "none") << trial;
    }
  }
}

// The damaged tiles that fuzzing found: each is refused with the reader's error (never a crash, a
// reservation of gigabytes or a leaked array, which the sanitized build would report), and the
// intact tile they were made from still reads.
TEST_F(KVTDamageTest, DamagedGeometriesAreRefusedWithTheReadersError) {
  osg::ref_ptr<osg::Group> group = new osg::Group;
  group->addChild(geodeOf(gridGeometry(2).get()));
  std::ostringstream out;
  ASSERT_TRUE(plugin().writeNode(*group, out, compressionOptions("none").get()).success());
  const std::string payload = containerParts(out.str()).payload;
  for (const lvx::testing::DamagedTile& tile : lvx::testing::damagedTiles(payload)) {
    SCOPED_TRACE(tile.name);
    saved(tile.name + ".lvx", tile.bytes);
    ReadResult result = ReadResult::NOT_IMPLEMENTED;
    {
      Quiet quiet;
      result = readNode(tile.bytes);
    }
    EXPECT_EQ(result.status(), ReadResult::ERROR_IN_READING_FILE);
    EXPECT_NE(result.message().find(tile.refusal), std::string::npos) << result.message();
  }
  EXPECT_TRUE(readNode(containerBytes("osgb", payload, false)).validNode());
}

TEST_F(KVTDamageTest, UnknownCipherVersionsAreRefused) {
  std::string bytes = tileBytes("none");
  bytes[4] = 42;  // the clear header's cipher version
  Quiet quiet;
  EXPECT_EQ(readNode(bytes).status(), ReadResult::ERROR_IN_READING_FILE);
}

TEST_F(KVTDamageTest, GarbageInTheCompressedMeshIsRefused) {
  const auto parts = containerParts(tileBytes("lossless"));
  const std::size_t ctm = parts.payload.find("OCTM");
  ASSERT_NE(ctm, std::string::npos);
  {
    // The intact mesh on its own, as the stream reader meets it.
    const std::string mesh = parts.payload.substr(ctm);
    lvx::testing::writeFile(dir / "mesh.ctm", mesh);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    const std::optional<std::size_t> length =
        KVT::readOctmMesh(mesh.data(), mesh.size(), *geometry);
    ASSERT_TRUE(length);
    EXPECT_LT(*length, mesh.size());
    ASSERT_EQ(geometry->getNumPrimitiveSets(), 1u);
    EXPECT_EQ(geometry->getPrimitiveSet(0)->getNumIndices(), 3u * 8);  // the 2 x 2 grid
    std::string reason;
    EXPECT_FALSE(KVT::readOctmMesh(mesh.data(), 40, *geometry, &reason));
    EXPECT_EQ(reason.rfind("Damaged compressed mesh: ", 0), 0u) << reason;
  }
  std::mt19937 random(3);
  struct Case {
    const char* what;
    std::size_t offset;  // from the mesh's "OCTM"
    std::string bytes;
  };
  const std::string huge("\xff\xff\xff\x7f", 4);
  const Case cases[] = {
      {"vertex count", 12, huge},
      {"triangle count", 16, huge},
      {"comment length", 32, huge},
      {"packed size", 40, huge},
      {"packed data", 49, std::string(8, '\x55')},
      {"magic", 0, "XXXX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string payload = parts.payload;
    payload.replace(ctm + c.offset, c.bytes.size(), c.bytes);
    ReadResult result = ReadResult::NOT_IMPLEMENTED;
    {
      Quiet quiet;
      result = readNode(containerBytes("octm", payload));
    }
    // Refused, or read without the damaged mesh's arrays; never a crash.
    if (result.validNode()) {
      EXPECT_LT(lvx::testing::contentsOf(*result.getNode()).triangles.size(), 12u);
    } else {
      EXPECT_EQ(result.status(), ReadResult::ERROR_IN_READING_FILE) << result.message();
    }
  }
  // Random garbage from the mesh on, at several lengths.
  for (std::size_t keep : {4u, 20u, 60u, 200u}) {
    std::string payload = parts.payload.substr(0, ctm + keep);
    for (int i = 0; i < 300; ++i) payload.push_back(static_cast<char>(random()));
    ReadResult result = ReadResult::NOT_IMPLEMENTED;
    {
      Quiet quiet;
      result = readNode(containerBytes("octm", payload));
    }
    EXPECT_TRUE(result.validNode() || result.status() == ReadResult::ERROR_IN_READING_FILE)
        << keep << " " << result.message();
  }
}

TEST_F(KVTDamageTest, PlyPayloadsWithIndicesBeyondTheVerticesAreRefused) {
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n";
  saved("indices.ply", ply);
  Quiet quiet;
  EXPECT_FALSE(osgDB::readRefNodeFile(saved("indices.kvt", containerBytes("ply", ply, false))));
  ReadResult node = readNode(containerBytes("ply", ply, false));
  EXPECT_EQ(node.status(), ReadResult::ERROR_IN_READING_FILE);
  EXPECT_EQ(node.message(), "Access denied");
  EXPECT_EQ(readObject(containerBytes("ply", ply, false)).status(),
            ReadResult::ERROR_IN_READING_FILE);
}

TEST_F(KVTDamageTest, PayloadsWithoutTheCheckStopCleanlyWhenCut) {
  for (const char* method : {"none", "lossless"}) {
    SCOPED_TRACE(method);
    const auto parts = containerParts(tileBytes(method));
    Quiet quiet;
    for (std::size_t length = 0; length < parts.payload.size(); ++length) {
      const std::string bytes =
          containerBytes(*parts.info.FileType, parts.payload.substr(0, length), false);
      ReadResult result = readNode(bytes);
      // A stream cut after its last object may still hold the whole scene.
      if (result.validNode()) {
        EXPECT_GT(length, parts.payload.size() - 8);
      }
    }
  }
}

}  // namespace
