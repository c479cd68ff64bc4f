/*
 * Drives the registered model plug-in through its stream and file-name calls, checking what lands
 * in the container as well as what comes back. Scenes built in memory are written, taken apart
 * with containerParts, sometimes altered and repacked with containerBytes, then read and compared
 * by triangles or vertex records. Lossless payloads are compared exactly and lossy ones within
 * tolerances or by counts, because lossy coding moves vertices. Most tests share the fixture's
 * three helpers. The library's registry is shared by the whole process, so the test that removes a
 * reader/writer from it must put it back before it checks anything.
 */
#include "kernel/production/formats/kvt_reader_writer.h"

#include <gtest/gtest.h>

#include <osg/Group>
#include <osg/Image>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/model_io_registry.h"
#include "data/image_file.h"
#include "kernel/production/formats/binary_iterators.h"
#include "kernel/production/formats/formats_testing.h"
#include "kernel/production/formats/octm_stream.h"
#include "testing/capture.h"
#include "testing/scene_contents.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::compressionOptions;
using lvx::testing::containerBytes;
using lvx::testing::containerParts;
using lvx::testing::contentsOf;
using lvx::testing::geodeOf;
using lvx::testing::gridGeometry;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::wordAt;
using lvx::testing::writeFile;
using ReadResult = osgDB::ReaderWriter::ReadResult;
using WriteResult = osgDB::ReaderWriter::WriteResult;

class KVTReaderWriterTest : public lvx::testing::ModelFormatsTest {
 protected:
  // Asks the registry for the plug-in on each call instead of constructing one, so the tests
  // exercise the very instance that the library's own file functions reach.
  const KVT::KVTReaderWriter& plugin() {
    auto* rw = dynamic_cast<KVT::KVTReaderWriter*>(
        osgDB::Registry::instance()->getReaderWriterForExtension("kvt"));
    EXPECT_NE(rw, nullptr);
    return *rw;
  }
  // Failure here is a non-fatal expectation: the bytes are still returned, possibly empty, and the
  // calling test goes on. Tests that expect a refused write therefore call writeNode themselves.
  std::string write(const osg::Node& node, const osgDB::Options* options) {
    std::ostringstream out;
    const WriteResult result = plugin().writeNode(node, out, options);
    EXPECT_EQ(result.status(), WriteResult::FILE_SAVED) << result.message();
    return out.str();
  }
  // Reads from a stream, so no file name takes part: neither the file's folder as database path
  // nor the visitor for paged nodes is tested this way. Those tests go through files in a
  // temporary folder.
  ReadResult read(const std::string& bytes, const osgDB::Options* options = nullptr) {
    std::istringstream in(bytes);
    return plugin().readNode(in, options);
  }
};

TEST_F(KVTReaderWriterTest, BothExtensionsReachThePluginThroughBothRegistries) {
  for (const char* extension : {"kvt", "lvx", "KVT", "Lvx"}) {
    auto* rw = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    ASSERT_NE(dynamic_cast<KVT::KVTReaderWriter*>(rw), nullptr) << extension;
    EXPECT_STREQ(rw->className(), "3D model Reader/Writer");
  }
  EXPECT_FALSE(plugin().acceptsExtension("osgb"));
  // The suite's own registry is separate from the library's and is looked up with its own
  // function; the order of the two extensions, "kvt" before "lvx", is part of what is checked.
  const auto model = KVT::findModelReaderWriter("lvx");
  ASSERT_NE(model, nullptr);
  const auto extensions = model->supportedExtensions();
  ASSERT_EQ(extensions.size(), 2u);
  EXPECT_EQ(extensions[0].second, "3D model intermediate file format");
  EXPECT_EQ(extensions[1].second, "3D model file format");
  // A second registration changes nothing.
  KVT::registerModelFormats();
  // Compares pointers, not just extensions: a second registration that put a new object in place
  // of the first would fail here.
  EXPECT_EQ(KVT::findModelReaderWriter("kvt"), model);
}

// Per-vertex records of every geometry of a scene: position, normal and texture coordinate.
using VertexRecord = std::array<float, 8>;
// A multiset makes the comparison independent of vertex order, which mesh compression may change,
// while still counting duplicates. A geometry reached through two parents is collected twice.
std::multiset<VertexRecord> vertexRecords(const osg::Node& node) {
  struct Collect : osg::NodeVisitor {
    Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
      auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
      auto* n = dynamic_cast<const osg::Vec3Array*>(g.getNormalArray());
      auto* t = dynamic_cast<const osg::Vec2Array*>(g.getTexCoordArray(0));
      // The test of v sits in the loop condition, so a geometry whose positions are missing or are
      // not a Vec3Array adds no records instead of being dereferenced.
      for (std::size_t i = 0; v && i < v->size(); ++i) {
        // Zero-filled first, so a missing normal or texture coordinate array gives zeros in its
        // slots. Records with and without the array then differ unless the real values were zero.
        VertexRecord r{};
        r[0] = (*v)[i].x(), r[1] = (*v)[i].y(), r[2] = (*v)[i].z();
        if (n) {
          r[3] = (*n)[i].x(), r[4] = (*n)[i].y(), r[5] = (*n)[i].z();
        }
        if (t) {
          r[6] = (*t)[i].x(), r[7] = (*t)[i].y();
        }
        records.insert(r);
      }
    }
    std::multiset<VertexRecord> records;
  } collect;
  // The library's accept is not const, while callers hold const scenes; the visitor only reads, so
  // casting the const away changes nothing in the scene.
  const_cast<osg::Node&>(node).accept(collect);
  return collect.records;
}

TEST_F(KVTReaderWriterTest, CompressionMethodChoosesThePayloadAndItsMethod) {
  osg::ref_ptr<osg::Geometry> grid = gridGeometry(4);
  osg::ref_ptr<osg::Geode> scene = geodeOf(grid.get());
  const auto original = contentsOf(*scene).canonicalTriangles();
  struct Case {
    const char* method;  // null: no options at all
    const char* type;
    const char* ctmMethod;
  };
  // The words are matched exactly: "none" keeps the native stream, but "NONE" already selects
  // OpenCTM. Any word in the table other than "lossy" ends up with the lossless method MG1,
  // unknown ones included.
  const Case cases[] = {{nullptr, "osgb", ""},       {"", "osgb", ""},
                        {"none", "osgb", ""},        {"NONE", "octm", "MG1"},
                        {"lossless", "octm", "MG1"}, {"osgb", "octm", "MG1"},
                        {"x", "octm", "MG1"},        {"lossy", "octm", "MG2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method ? c.method : "(no options)");
    const auto options = c.method ? compressionOptions(c.method) : nullptr;
    const auto parts = containerParts(write(*scene, options.get()));
    ASSERT_TRUE(parts.ok);
    EXPECT_EQ(parts.info.FileType, c.type);
    // The library's binary stream, of version 97, either way.
    EXPECT_EQ(wordAt(parts.payload, 0), KVT::kBinaryHeaderLow);
    // Byte offsets in the payload: the two header words at 0 and 4, the stream type at 8 and the
    // version at 12.
    EXPECT_EQ(wordAt(parts.payload, 4), KVT::kBinaryHeaderHigh);
    EXPECT_EQ(wordAt(parts.payload, 12), 97u);
    const std::size_t ctm = parts.payload.find("OCTM");
    if (*c.ctmMethod) {
      ASSERT_NE(ctm, std::string::npos);
      // An OpenCTM file starts with the four letters "OCTM" and a four-byte format version, so its
      // method name begins eight bytes after the letters.
      EXPECT_EQ(parts.payload.substr(ctm + 8, 3), c.ctmMethod);
    } else {
      EXPECT_EQ(ctm, std::string::npos);
    }

    // Reads a container rebuilt from the extracted type and payload, not the written bytes, so the
    // comparison also shows that these two parts are enough to restore the scene.
    ReadResult result = read(containerBytes(*parts.info.FileType, parts.payload));
    ASSERT_TRUE(result.validNode()) << result.message();
    if (std::string(c.ctmMethod) != "MG2") {
      // Exact: the same triangles and the same per-vertex records.
      EXPECT_EQ(contentsOf(*result.getNode()).canonicalTriangles(), original);
      EXPECT_EQ(vertexRecords(*result.getNode()), vertexRecords(*scene));
      continue;
    }
    // Lossy: every vertex within the precisions of its original one.
    const auto before = vertexRecords(*scene);
    const auto after = vertexRecords(*result.getNode());
    // Must hold before the matching below: that loop walks the decoded records only, so a lost
    // vertex would not show up there.
    ASSERT_EQ(after.size(), before.size());
    // The squares add up to 1 + 4 + 0.0625 = 5.0625, whose root is 2.25, so a coordinate may move
    // by 2.25e-5 at most.
    const float positionPrecision = std::sqrt(1.0f * 1.0f + 2.0f * 2.0f + 0.25f * 0.25f) / 1e5f;
    for (const VertexRecord& r : after) {
      bool matched = false;
      for (const VertexRecord& o : before) {
        // Starts afresh for each original record and is narrowed over the eight components, so
        // position, normal and texture coordinate must all fit the same original vertex. A vertex
        // with one original's position and another's normal does not match.
        bool close = true;
        for (int k = 0; k < 3; ++k) close = close && std::abs(r[k] - o[k]) <= positionPrecision;
        // Normal angles are kept to steps of precision x pi/2 away from the normal the method
        // predicts, and in coarser turns near it: within 2 pi x precision of the original.
        for (int k = 3; k < 6; ++k) close = close && std::abs(r[k] - o[k]) <= 0.0039f * 2 * 3.1416f;
        // The bound is about 2.4e-5 per texture coordinate, far tighter than the normals' bound of
        // about 0.0245 above.
        for (int k = 6; k < 8; ++k) close = close && std::abs(r[k] - o[k]) <= 0.1f / 4096;
        matched = matched || close;
      }
      EXPECT_TRUE(matched) << r[0] << " " << r[1] << " " << r[2];
    }
    // Only the number of triangles is compared in the lossy case; their corners have moved, so the
    // exact comparison used for MG1 would fail.
    EXPECT_EQ(contentsOf(*result.getNode()).triangles.size(), original.size());
  }
}

TEST_F(KVTReaderWriterTest, UVMapsBeyondOneAreNotReadAndBeyondEightNotWritten) {
  for (int maps : {2, 9}) {
    SCOPED_TRACE(maps);
    osg::ref_ptr<osg::Geometry> grid = gridGeometry(2);
    // Units 1 to maps - 1 reuse the array of unit 0, so nine maps occupy units 0 to 8, one more
    // than can be written.
    for (int unit = 1; unit < maps; ++unit)
      grid->setTexCoordArray(unit, grid->getTexCoordArray(0), osg::Array::BIND_PER_VERTEX);
    std::string bytes;
    const auto printed =
        capture([&] { bytes = write(*geodeOf(grid.get()), compressionOptions("lossless").get()); });
    const std::string payload = containerParts(bytes).payload;
    const std::size_t ctm = payload.find("OCTM");
    ASSERT_NE(ctm, std::string::npos);
    // The UV map count follows the letters, the format version, the method, the vertex count and
    // the triangle count, four bytes each, hence offset 20. With nine maps requested the stored
    // count is 8: the write still succeeds, but drops the surplus.
    EXPECT_EQ(wordAt(payload, ctm + 20), static_cast<std::uint32_t>(std::min(maps, 8)));
    EXPECT_EQ(lvx::testing::countOf(printed.err,
                                    "Error: only 8 UV maps are allowed by mesh (9 "
                                    "selected)"),
              maps == 9 ? 1 : 0);
    if (maps == 2) {
      // Finding the second map's name in the payload shows that both maps were stored, so their
      // absence after the read below comes from the reader.
      EXPECT_NE(payload.find("map_1"), std::string::npos);
      ReadResult result = read(bytes);
      ASSERT_TRUE(result.validNode());
      const auto* geometry = result.getNode()->asGeode()->getDrawable(0)->asGeometry();
      // With two maps in the stream even the first one is not restored, while the normals of the
      // same mesh are. Code that writes more than one map cannot count on getting unit 0 back.
      EXPECT_EQ(geometry->getTexCoordArray(0), nullptr);
      EXPECT_NE(geometry->getNormalArray(), nullptr);
    }
  }
}

TEST_F(KVTReaderWriterTest, SharedGeometryIsWrittenOnceAndSharedAgain) {
  osg::ref_ptr<osg::Geometry> grid = gridGeometry(3);
  grid->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
  osg::ref_ptr<osg::Group> group = new osg::Group;
  group->addChild(geodeOf(grid.get()));
  group->addChild(geodeOf(grid.get()));
  for (const char* method : {"none", "lossless"}) {
    SCOPED_TRACE(method);
    const std::string bytes = write(*group, compressionOptions(method).get());
    // Counted for the compressed payload only, as the native stream holds no "OCTM" block. One
    // block for two parents means that the second use was written as a reference.
    if (std::string(method) == "lossless") {
      EXPECT_EQ(lvx::testing::countOf(containerParts(bytes).payload, "OCTM"), 1);
    }
    ReadResult result = read(bytes);
    ASSERT_TRUE(result.validNode());
    osg::Group* read = result.getNode()->asGroup();
    ASSERT_EQ(read->getNumChildren(), 2u);
    const osg::Drawable* first = read->getChild(0)->asGeode()->getDrawable(0);
    // Pointer equality, not equal contents: two equal copies would pass a triangle comparison but
    // lose the sharing.
    EXPECT_EQ(first, read->getChild(1)->asGeode()->getDrawable(0));
    // The drawable state travels with the geometry.
    ASSERT_NE(first->getStateSet(), nullptr);
    EXPECT_EQ(first->getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
  }
}

TEST_F(KVTReaderWriterTest, GeometriesAreMadeToFitOrTheWriteFails) {
  // Uses the method "x", which the table above shows to be lossless OpenCTM, so triangles can be
  // compared exactly. The empty error output matters too: fitting a geometry to the format has to
  // happen without a message.
  const auto expectRoundTrip = [&](osg::Node& scene, const char* what) {
    SCOPED_TRACE(what);
    std::string bytes;
    const auto printed = capture([&] { bytes = write(scene, compressionOptions("x").get()); });
    EXPECT_EQ(printed.err, "");
    ReadResult result = read(bytes);
    ASSERT_TRUE(result.validNode()) << result.message();
    EXPECT_EQ(contentsOf(*result.getNode()).canonicalTriangles(),
              contentsOf(scene).canonicalTriangles());
  };
  {
    // Two primitive sets, 16-bit indices, a strip: what the optimizer's merging produces.
    osg::ref_ptr<osg::Geometry> g = gridGeometry(2);
    osg::ref_ptr<osg::DrawElementsUShort> shorts = new osg::DrawElementsUShort(GL_TRIANGLES);
    for (GLushort i : {0, 1, 4}) shorts->push_back(i);
    g->addPrimitiveSet(shorts.get());
    // Four vertices from index 3 on make two strip triangles over the vertices 3 to 6. Together
    // with the indexed triangle 0, 1, 4 the grid gains three triangles, which the reader must give
    // back whatever primitive sets it builds.
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 3, 4));
    expectRoundTrip(*geodeOf(g.get()), "several primitive sets");
  }
  {
    // A geometry without triangles is left out, its neighbour kept.
    osg::ref_ptr<osg::Geode> geode = geodeOf(gridGeometry(2).get());
    osg::ref_ptr<osg::Geometry> empty = new osg::Geometry;
    // Three vertices but no primitive set: there is something to store, yet nothing that forms a
    // triangle.
    empty->setVertexArray(new osg::Vec3Array(3));
    geode->addDrawable(empty.get());
    std::string bytes;
    capture([&] { bytes = write(*geode, compressionOptions("lossy").get()); });
    ReadResult result = read(bytes);
    ASSERT_TRUE(result.validNode());
    // The geode was written with two drawables and comes back with one, so drawable indices are
    // not kept across a compressed write when a geometry is left out.
    EXPECT_EQ(result.getNode()->asGeode()->getNumDrawables(), 1u);
    EXPECT_EQ(geode->getNumDrawables(), 2u) << "the caller's scene is left as it was";
  }
  struct Failure {
    const char* what;
    osg::ref_ptr<osg::Geometry> geometry;
    const char* message;
  };
  osg::ref_ptr<osg::Geometry> attributes = gridGeometry(2);
  // Nine entries, one per vertex of the grid, so the array itself is well formed and the refusal
  // rests on the presence of a vertex attribute array alone.
  attributes->setVertexAttribArray(1, new osg::FloatArray(9), osg::Array::BIND_PER_VERTEX);
  osg::ref_ptr<osg::Geometry> notANumber = gridGeometry(2);
  (*static_cast<osg::Vec3Array*>(notANumber->getVertexArray()))[1].x() = std::nanf("");
  const Failure failures[] = {
      {"vertex attribute arrays", attributes,
       "There are 1 vertex attrib arrays in your mesh. This is not supported\n"},
      {"a mesh OpenCTM refuses", notANumber, "OpenCTM error: CTM_INVALID_MESH [ctmSaveCustom]\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    std::ostringstream out;
    // Starts with the opposite of the expected status, so the check below passes only if the call
    // really returned the failure.
    WriteResult result = WriteResult::FILE_SAVED;
    const auto printed = capture([&] {
      result =
          plugin().writeNode(*geodeOf(f.geometry.get()), out, compressionOptions("lossless").get());
    });
    EXPECT_EQ(result.status(), WriteResult::ERROR_IN_WRITING_FILE);
    EXPECT_EQ(printed.err, f.message);
    // Not even a container header may appear, which requires the payload to be complete before the
    // first byte goes to the caller's stream.
    EXPECT_EQ(out.str(), "") << "nothing is written for a stream that could not be read";
  }
}

TEST_F(KVTReaderWriterTest, ReadersRefuseWhatTheyDoNotHandle) {
  // The reader names are overloaded for streams and file names; the declared pointer type picks
  // the stream versions. Calls through these pointers still dispatch virtually.
  osgDB::ReaderWriter::ReadResult (KVT::KVTReaderWriter::*const readers[3])(std::istream&,
                                                                            const osgDB::Options*)
      const = {&KVT::KVTReaderWriter::readNode, &KVT::KVTReaderWriter::readObject,
               &KVT::KVTReaderWriter::readImage};
  const char* const messages[3] = {"Unsupported 3D model node\n", "Unsupported 3D model object\n",
                                   "Unsupported 3D model image\n"};
  struct Case {
    const char* type;  // null: no FileType
    bool refused[3];   // by the node, object and image readers
  };
  // The node and object readers differ in "octm" only, which is accepted as a node but refused as
  // an object. "jpg" is for the image reader alone.
  const Case cases[] = {{"args", {true, true, true}},   {"osgt", {true, true, true}},
                        {nullptr, {true, true, true}},  {"octm", {false, true, true}},
                        {"osgb", {false, false, true}}, {"jpg", {true, true, false}}};
  for (const Case& c : cases) {
    // The container gets a type but no payload, and the inner braces end its life before the bytes
    // are taken from the stream. A refusal can thus rest only on the type.
    std::ostringstream out;
    KVT::KVTInfo info;
    if (c.type) info.setFileType(c.type);
    { KVT::KVTOstream container(out, info); }
    for (int r = 0; r < 3; ++r) {
      // Accepted combinations are skipped: with an empty payload there is nothing for them to
      // read, and their outcome is not the subject here.
      if (!c.refused[r]) continue;
      SCOPED_TRACE(std::string(c.type ? c.type : "(none)") + " " + messages[r]);
      std::istringstream in(out.str());
      ReadResult result = ReadResult::FILE_LOADED;
      const auto printed = capture([&] { result = (plugin().*readers[r])(in, nullptr); });
      EXPECT_EQ(result.status(), ReadResult::FILE_NOT_HANDLED);
      EXPECT_EQ(printed.err, messages[r]);
    }
  }
  // Not a container at all.
  std::istringstream garbage("garbage");
  // Bytes that are no container are a read error, whereas a sound container of an unsuitable type
  // is "not handled". Callers can tell the two apart by the status.
  const auto printed = capture([&] {
    EXPECT_EQ(plugin().readNode(garbage, nullptr).status(), ReadResult::ERROR_IN_READING_FILE);
  });
}

TEST_F(KVTReaderWriterTest, ImagesAreStoredAsJpegAndReadByKvtNamesOnly) {
  TempDir dir;
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(16, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
  // The 384 bytes wrap at 256, so byte 256 is 0 again and the last one is 127; the picture covers
  // every byte value.
  for (int i = 0; i < 16 * 8 * 3; ++i) image->data()[i] = static_cast<unsigned char>(i);
  ASSERT_TRUE(osgDB::writeImageFile(*image, (dir / "picture.lvx").string()));
  const auto parts = containerParts(readFile(dir / "picture.lvx"));
  EXPECT_EQ(parts.info.FileType, "jpg");
  // FF D8 is the marker that opens every JPEG file, so the payload itself is checked and not just
  // the type name in the header.
  EXPECT_EQ(parts.payload.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(plugin().readImage((dir / "picture.lvx").string(), nullptr).status(),
            ReadResult::FILE_NOT_HANDLED);
  // The same bytes that were refused under the ".lvx" name are read after the rename, which shows
  // that the name decides and not the contents.
  std::filesystem::rename(dir / "picture.lvx", dir / "picture.kvt");
  osg::ref_ptr<osg::Image> jpeg = osgDB::readImageFile((dir / "picture.kvt").string());
  ASSERT_TRUE(jpeg);
  // JPEG is lossy, so only the size is compared here; the PNG below must return the same pixel
  // bytes.
  EXPECT_EQ(jpeg->s(), 16);
  EXPECT_EQ(jpeg->t(), 8);

  // A PNG payload, as other writers store it, is read too.
  ASSERT_TRUE(osgDB::writeImageFile(*image, (dir / "picture.png").string()));
  lvx::testing::writeFile(dir / "png.kvt", containerBytes("png", readFile(dir / "picture.png"),
                                                          /*withCheck=*/false));
  osg::ref_ptr<osg::Image> png = osgDB::readImageFile((dir / "png.kvt").string());
  ASSERT_TRUE(png);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png->data()), 16 * 8 * 3),
            std::string(reinterpret_cast<const char*>(image->data()), 16 * 8 * 3));
}

// A paged node of radius 50 whose children are shown by pixel size.
osg::ref_ptr<osg::PagedLOD> pagedNode() {
  osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
  lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
  lod->setCenter(osg::Vec3(1, 2, 3));
  lod->setRadius(50);
  // This child is in memory and shown from 100 pixels up; child 1 below has only a file name and
  // covers 0 to 100 pixels. The two ranges meet at 100, so after conversion they must meet at one
  // distance as well.
  lod->addChild(geodeOf(gridGeometry(1).get()), 100, 1e21f);
  lod->setFileName(1, "child.kvt");
  lod->setRange(1, 0, 100);
  return lod;
}

TEST_F(KVTReaderWriterTest, PagedNodesGetTheReadsOptionsAndOptionallyDistanceRanges) {
  TempDir dir;
  ASSERT_TRUE(osgDB::writeNodeFile(*pagedNode(), (dir / "m.kvt").string()));
  osg::ref_ptr<osgDB::Options> caller = new osgDB::Options;
  caller->getDatabasePathList().push_back("/elsewhere");
  // An empty string counts as no conversion, so the first pass must leave the pixel ranges alone.
  for (const char* conversion : {"", "2"}) {
    SCOPED_TRACE(conversion);
    caller->setPluginStringData("LODRangeConversion", conversion);
    osg::ref_ptr<osg::Node> node = osgDB::readNodeFile((dir / "m.kvt").string(), caller.get());
    auto* lod = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(lod, nullptr);
    auto* options = dynamic_cast<osgDB::Options*>(lod->getDatabaseOptions());
    ASSERT_NE(options, nullptr);
    // The caller's "/elsewhere" is gone: children are searched for in the model's folder only.
    EXPECT_EQ(options->getDatabasePathList(), osgDB::FilePathList{dir.path().string()});
    // During the read this entry points to a string that lives no longer than the read. The
    // options stay attached to the node, so the pointer must have been removed from them by now.
    EXPECT_EQ(options->getPluginData("fileName"), nullptr);
    ASSERT_EQ(lod->getNumRanges(), 2u);
    // Factor 2 and radius 50 turn the bound of 100 pixels into the distance 2 * 50 / 100 = 1.
    // Bounds change places, since more pixels mean nearer: child 0's minimum of 100 pixels becomes
    // its maximum distance 1, and child 1's maximum of 100 becomes its minimum distance 1. Child
    // 1's minimum of 0 pixels would divide by zero and gives 1e30 instead.
    if (*conversion) {
      EXPECT_EQ(lod->getRangeMode(), osg::LOD::DISTANCE_FROM_EYE_POINT);
      EXPECT_FLOAT_EQ(lod->getMinRange(0), 0);
      EXPECT_FLOAT_EQ(lod->getMaxRange(0), 1);
      EXPECT_FLOAT_EQ(lod->getMinRange(1), 1);
      EXPECT_FLOAT_EQ(lod->getMaxRange(1), 1e30f);
    } else {
      EXPECT_EQ(lod->getRangeMode(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
      EXPECT_FLOAT_EQ(lod->getMinRange(0), 100);
      EXPECT_FLOAT_EQ(lod->getMaxRange(1), 100);
    }
    EXPECT_EQ(lod->getFileName(1), "child.kvt");
  }
  // The read has to work on its own copy of the options; the caller's object is used for both
  // passes and must come out unchanged.
  EXPECT_EQ(caller->getDatabasePathList(), osgDB::FilePathList{"/elsewhere"});
}

TEST_F(KVTReaderWriterTest, ObjectReadsKeepTheCallersPathsBehindTheModelsFolder) {
  // A scene whose texture images are stored by file name: the native stream finds them through
  // the read's database paths.
  TempDir dir;
  std::filesystem::create_directory(dir / "model");
  std::filesystem::create_directory(dir / "shared");
  osg::ref_ptr<osg::Image> pixels = new osg::Image;
  pixels->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
  // 48 bytes are the whole image: 4 by 4 pixels of three bytes.
  std::memset(pixels->data(), 90, 48);
  ASSERT_TRUE(osgDB::writeImageFile(*pixels, (dir / "model" / "near.png").string()));
  ASSERT_TRUE(osgDB::writeImageFile(*pixels, (dir / "shared" / "far.png").string()));
  osg::ref_ptr<osg::Group> scene = new osg::Group;
  for (const char* name : {"near.png", "far.png"}) {
    osg::ref_ptr<osg::Geometry> g = gridGeometry(1);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setFileName(name);
    // Makes the stream store the file name without the pixels, so an image can come back only if
    // its file is found through the database paths.
    image->setWriteHint(osg::Image::EXTERNAL_FILE);
    g->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image.get()));
    scene->addChild(geodeOf(g.get()));
  }
  ASSERT_TRUE(osgDB::writeNodeFile(*scene, (dir / "model" / "m.kvt").string()));

  osg::ref_ptr<osgDB::Options> caller = new osgDB::Options;
  caller->getDatabasePathList().push_back((dir / "shared").string());
  const auto imagesFound = [](const osg::Node& node) {
    std::set<std::string> found;
    for (unsigned i = 0; i < node.asGroup()->getNumChildren(); ++i) {
      const auto* state = node.asGroup()->getChild(i)->asGeode()->getDrawable(0)->getStateSet();
      const auto* texture = static_cast<const osg::Texture2D*>(
          state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
      // A non-null image is not enough, as an image object may carry its name without pixels. The
      // width of 4 shows that the file was really loaded.
      if (texture->getImage() && texture->getImage()->s() == 4)
        found.insert(texture->getImage()->getFileName());
    }
    return found;
  };
  osg::ref_ptr<osg::Object> object;
  osg::ref_ptr<osg::Node> node;
  capture([&] {
    object = osgDB::readObjectFile((dir / "model" / "m.kvt").string(), caller.get());
    node = osgDB::readNodeFile((dir / "model" / "m.kvt").string(), caller.get());
  });
  ASSERT_TRUE(object && node);
  // The two kinds of read differ on purpose: the object read searches the model's folder and then
  // the caller's paths, while the node read searches the model's folder only and so misses
  // "far.png".
  EXPECT_EQ(imagesFound(*object->asNode()), (std::set<std::string>{"near.png", "far.png"}));
  EXPECT_EQ(imagesFound(*node), std::set<std::string>{"near.png"});
}

// Writes every value with its bytes reversed, as a machine of the other byte order would.
class SwappingOutputIterator : public KVT::BinaryOutputIterator {
 public:
  using KVT::BinaryOutputIterator::BinaryOutputIterator;

 protected:
  // Reverses each value as a unit of its own size: the four bytes 01 02 03 04 go out as 04 03 02
  // 01, and a single byte stays as it is.
  void writeValue(const char* bytes, std::size_t size) override {
    std::string reversed(bytes, size);
    std::reverse(reversed.begin(), reversed.end());
    _out->write(reversed.data(), static_cast<std::streamsize>(size));
  }
};

TEST_F(KVTReaderWriterTest, CompressedStreamsOfTheOtherByteOrderAreReadSwapped) {
  osg::ref_ptr<osg::Geode> scene = geodeOf(gridGeometry(3).get());
  std::ostringstream payload;
  // The two header words come before the stream and are not written by the iterator, so they are
  // swapped by hand. They are what tells the reader that the values after them need swapping.
  const std::uint32_t header[2] = {__builtin_bswap32(KVT::kBinaryHeaderLow),
                                   __builtin_bswap32(KVT::kBinaryHeaderHigh)};
  payload.write(reinterpret_cast<const char*>(header), sizeof header);
  osg::ref_ptr<SwappingOutputIterator> iterator = new SwappingOutputIterator(&payload);
  osg::ref_ptr<osgDB::Options> options = compressionOptions("lossless");
  // The stream class is driven directly here, without writeNode, so the test has to set the
  // version itself.
  options->setPluginStringData("TargetFileVersion", "97");
  KVT::OutputStreamOCTM os(options.get());
  // Must come before writeObject: it attaches the iterator and writes the type and version that
  // the reader expects ahead of the first object.
  os.start(iterator.get(), osgDB::OutputStream::WRITE_SCENE);
  os.writeObject(scene.get());
  // The stream keeps an error instead of throwing it, so a failed write would otherwise show up
  // only as a puzzling read failure.
  ASSERT_EQ(os.getException(), nullptr);

  ReadResult result = read(containerBytes("octm", payload.str()));
  ASSERT_TRUE(result.validNode()) << result.message();
  EXPECT_EQ(contentsOf(*result.getNode()).canonicalTriangles(),
            contentsOf(*scene).canonicalTriangles());
  // Anything else in front of the stream is no binary stream.
  EXPECT_EQ(read(containerBytes("octm", "not a stream")).status(), ReadResult::FILE_NOT_HANDLED);
}

TEST_F(KVTReaderWriterTest, PayloadsWithoutTheCheckAreStillRead) {
  osg::ref_ptr<osg::Geode> scene = geodeOf(gridGeometry(2).get());
  for (const char* method : {"none", "lossy"}) {
    SCOPED_TRACE(method);
    const auto parts = containerParts(write(*scene, compressionOptions(method).get()));
    // The plug-in's own writer records both values; the container built below leaves them out, so
    // the same payload goes through the reading path without the check.
    ASSERT_TRUE(parts.info.PayloadSize && parts.info.PayloadCRC32);
    ReadResult result = read(containerBytes(*parts.info.FileType, parts.payload, false));
    ASSERT_TRUE(result.validNode()) << result.message();
    EXPECT_EQ(contentsOf(*result.getNode()).triangles.size(), 8u);
  }
}

TEST_F(KVTReaderWriterTest, StreamTypesOutOfRangeAreNotHandled) {
  const auto parts = containerParts(write(*geodeOf(gridGeometry(2).get()), nullptr));
  ASSERT_EQ(*parts.info.FileType, "osgb");
  // The type word occupies bytes 8 to 11, so the overwrite below needs at least 12 bytes.
  ASSERT_GE(parts.payload.size(), 12u);
  // The word after the binary header: 1 a scene, 3 an object; 4 and beyond are no type.
  for (const std::uint32_t word : {1u, 4u, 7u, 0xFFFFFFFFu}) {
    std::string payload = parts.payload;
    // Patches the payload before the container is built, so in the pass with the check the length
    // and CRC-32 fit the altered bytes, and the refusal comes from the type word rather than from
    // a damaged-file error.
    std::memcpy(&payload[8], &word, 4);
    for (const bool check : {true, false}) {
      SCOPED_TRACE(std::to_string(word) + (check ? " with the check" : " without the check"));
      std::istringstream in(containerBytes("osgb", payload, check));
      ReadResult object = plugin().readObject(in, nullptr);
      // Word 1 is the control: it leaves the payload as written, and a scene may be read as an
      // object too.
      EXPECT_EQ(object.validObject(), word == 1u) << object.message();
      EXPECT_EQ(object.status() == ReadResult::FILE_NOT_HANDLED, word != 1u);
      EXPECT_EQ(read(containerBytes("osgb", payload, check)).validNode(), word == 1u);
    }
  }
}

// The stream library reads a payload that begins "<?xml" with its XML reader, which grew to
// gigabytes on a few hundred damaged bytes: such payloads are not read, well formed ones neither.
TEST_F(KVTReaderWriterTest, XmlPayloadsAreNotHandled) {
  osgDB::ReaderWriter* native = osgDB::Registry::instance()->getReaderWriterForExtension("osgx");
  ASSERT_TRUE(native);
  osg::ref_ptr<osgDB::Options> xml = new osgDB::Options;
  xml->setPluginStringData("fileType", "XML");
  std::ostringstream out;
  ASSERT_TRUE(native->writeNode(*geodeOf(gridGeometry(2).get()), out, xml.get()).success());
  const std::string payload = out.str();
  // Makes sure the native plug-in really produced the opening that the reader has to refuse;
  // otherwise the refusals below could have another cause.
  ASSERT_EQ(payload.compare(0, 5, "<?xml"), 0);
  for (const bool check : {true, false}) {
    SCOPED_TRACE(check ? "with the check" : "without the check");
    std::istringstream in(containerBytes("osgb", payload, check));
    EXPECT_EQ(plugin().readObject(in, nullptr).status(), ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(read(containerBytes("osgb", payload, check)).status(), ReadResult::FILE_NOT_HANDLED);
  }
}

// Binary payloads are read through our own iterator; text ones, and every write, need the
// library's native plug-in.
TEST_F(KVTReaderWriterTest, AMissingNativePluginIsAnErrorWithAMessage) {
  // The reference keeps the plug-in object alive while the registry does not hold it, so that it
  // can be added back.
  osg::ref_ptr<osgDB::ReaderWriter> native =
      osgDB::Registry::instance()->getReaderWriterForExtension("osgt");
  ASSERT_TRUE(native);
  // Both payloads are made before the removal, because writing needs the native plug-in as well.
  const std::string binary = write(*geodeOf(gridGeometry(1).get()), nullptr);
  osg::ref_ptr<osgDB::Options> ascii = new osgDB::Options;
  ascii->setPluginStringData("fileType", "Ascii");
  std::ostringstream payload;
  ASSERT_TRUE(native->writeNode(*geodeOf(gridGeometry(1).get()), payload, ascii.get()).success());
  const std::string text = containerBytes("osgb", payload.str());
  // Its library stays loaded, so the registry does not find it again until it is added back.
  osgDB::Registry::instance()->removeReaderWriter(native.get());
  // Nothing is asserted between the removal and the return of the plug-in: a fatal assertion would
  // leave the test early, and later tests would run without the native plug-in.
  ReadResult binaryRead = this->read(binary);
  ReadResult read = this->read(text);
  std::ostringstream out;
  const WriteResult written = plugin().writeNode(*geodeOf(gridGeometry(1).get()), out, nullptr);
  osgDB::Registry::instance()->addReaderWriter(native.get());
  // Binary scenes do not need the native plug-in for reading, in contrast to the text payload and
  // the write, which fail with the same message.
  EXPECT_TRUE(binaryRead.validNode()) << binaryRead.message();
  EXPECT_EQ(read.status(), ReadResult::ERROR_IN_READING_FILE);
  EXPECT_EQ(read.message(), "No plug-in for \"osgt\" files");
  EXPECT_EQ(written.status(), WriteResult::ERROR_IN_WRITING_FILE);
  EXPECT_EQ(written.message(), "No plug-in for \"osgt\" files");
}

TEST_F(KVTReaderWriterTest, ThreadsReadDifferentModelsAtOnce) {
  TempDir dir;
  std::vector<std::string> files;
  std::vector<std::multiset<lvx::testing::SceneTriangle>> expected;
  for (int i = 0; i < 8; ++i) {
    const std::string file = (dir / ("tile" + std::to_string(i) + ".kvt")).string();
    // Each file has its own grid size and second argument, so a thread that received another
    // file's scene would see different triangles.
    osg::ref_ptr<osg::Geode> scene = geodeOf(gridGeometry(2 + i, 0.25f * i).get());
    // Files 0, 3 and 6 use "none", 1, 4 and 7 "lossless", and 2 and 5 the empty string, so native
    // and OpenCTM payloads are read side by side.
    const auto options = compressionOptions(i % 3 == 0 ? "none" : i % 3 == 1 ? "lossless" : "");
    ASSERT_TRUE(osgDB::writeNodeFile(*scene, file, options.get()));
    files.push_back(file);
    // The expected triangles come from a read made before any thread starts, so a mismatch later
    // points to the concurrency and not to the format.
    osg::ref_ptr<osg::Node> alone = osgDB::readNodeFile(file);
    ASSERT_TRUE(alone);
    expected.push_back(contentsOf(*alone).canonicalTriangles());
  }
  // One counter per thread: each thread writes its own element only, so no lock is needed, and the
  // vector is not resized while they run.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        // Shifts the files by thread: in the same round the eight threads take eight different
        // files, for example thread 3 in round 6 takes file 1. Ten rounds bring each thread to
        // every file, two of them twice.
        const int i = (t + round) % 8;
        osg::ref_ptr<osg::Node> node = osgDB::readNodeFile(files[i]);
        if (!node || contentsOf(*node).canonicalTriangles() != expected[i]) ++mismatches[t];
      }
    });
  // The counters may be read only after the joins, which make the threads' writes visible here.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
