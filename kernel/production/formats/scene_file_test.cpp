/*
 * Runs writeSceneFile on small generated grids in temporary folders and inspects its result, the
 * text on the error stream and the files left behind. The cases cover texture lookup, the choice
 * of writer by extension, and writes that fail partway or have no folder to go to. Failure partway
 * is provoked by lowering the process's file size limit for one scope.
 */
#include "kernel/production/formats/scene_file.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <sys/resource.h>

#include <csignal>

#include "kernel/production/formats/binary_iterators.h"
#include "kernel/production/formats/formats_testing.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::capture;
using lvx::testing::geodeOf;
using lvx::testing::gridGeometry;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::wordAt;

class SceneFileTest : public lvx::testing::ModelFormatsTest {};

// A geode whose geometry is textured by a file of that name.
osg::ref_ptr<osg::Geode> texturedGeode(const std::string& textureFile, int cells = 2) {
  osg::ref_ptr<osg::Geometry> g = gridGeometry(cells);
  osg::ref_ptr<osg::Image> image = new osg::Image;
  // The image carries a name and no pixels, so the scene itself holds nothing of the texture but
  // its file name.
  image->setFileName(textureFile);
  image->setWriteHint(osg::Image::EXTERNAL_FILE);
  g->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image.get()));
  return geodeOf(g.get());
}

void writeJpeg(const std::filesystem::path& path) {
  osg::ref_ptr<osg::Image> pixels = new osg::Image;
  pixels->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
  // 8 by 8 pixels of three bytes make 192 bytes; rows of 24 bytes need no padding.
  std::memset(pixels->data(), 120, 8 * 8 * 3);
  // A failed assertion here leaves only this helper; the calling test carries on.
  ASSERT_TRUE(osgDB::writeImageFile(*pixels, path.string()));
}

TEST_F(SceneFileTest, TexturesMustLieBesideTheTarget) {
  TempDir dir;
  osg::ref_ptr<osg::Geode> scene = texturedGeode("t_0.jpg");
  // Kept to show at the end that writing did not alter the library's process-wide search path.
  const osgDB::FilePathList before = osgDB::Registry::instance()->getDataFilePathList();
  auto printed = capture([&] { return KVT::writeSceneFile(*scene, dir / "t.kvt", 1); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Some texture file is missing\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "t.kvt"));

  writeJpeg(dir / "t_0.jpg");
  // The same scene serves again, since the first call stopped at the check.
  printed = capture([&] { return KVT::writeSceneFile(*scene, dir / "t.kvt", 1); });
  EXPECT_TRUE(printed.ok) << printed.err;
  // The model file holds the texture's bytes: it reads without the JPEG beside it.
  std::filesystem::remove(dir / "t_0.jpg");
  osg::ref_ptr<osg::Node> read = osgDB::readNodeFile((dir / "t.kvt").string());
  ASSERT_TRUE(read);
  const auto* state = read->asGeode()->getDrawable(0)->getStateSet();
  const auto* texture = static_cast<const osg::Texture2D*>(
      state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
  ASSERT_NE(texture->getImage(), nullptr);
  EXPECT_EQ(texture->getImage()->s(), 8);
  EXPECT_EQ(osgDB::Registry::instance()->getDataFilePathList(), before);
}

TEST_F(SceneFileTest, WritersAreChosenByExtension) {
  TempDir dir;
  struct Case {
    const char* name;
    bool written;
    std::uint32_t version;  // at byte 12 of the native file; 0 for containers
  };
  // The first two rows differ in case alone: the lower-case name gets stream version 91, the
  // upper-case one keeps the library's 161.
  const Case cases[] = {{"a.osgb", true, 91}, {"b.OSGB", true, 161}, {"c.kvt", true, 0},
                        {"d.lvx", true, 0},   {"e.xyz", false, 0},   {"noextension", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each row, because writing optimizes it in place.
    osg::ref_ptr<osg::Geode> scene = geodeOf(gridGeometry(2).get());
    const auto printed = capture([&] { return KVT::writeSceneFile(*scene, dir / c.name, 0); });
    EXPECT_EQ(printed.ok, c.written);
    EXPECT_EQ(printed.err, c.written ? "" : "Unsupported output format\n");
    EXPECT_EQ(std::filesystem::exists(dir / c.name), c.written);
    if (c.version) {
      // Two 4-byte magic words and a 4-byte type word come before the version, hence byte 12.
      EXPECT_EQ(wordAt(readFile(dir / c.name), 12), c.version);
    }
  }
  EXPECT_EQ(lvx::testing::containerParts(readFile(dir / "c.kvt")).info.FileType, "osgb");
}

// Keeps the process's file size limit low for its lifetime; writes beyond it fail (SIGXFSZ is
// ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit drops. The hard limit stays, so the destructor may raise the soft one
    // again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit is lifted before the signal handler returns; in the other order a write in between
    // could still end the process.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(SceneFileTest, AFailedWriteLeavesThePreviousFileWhole) {
  TempDir dir;
  // One name for each route: the native stream and the model file writer.
  for (const char* name : {"tile.osgb", "tile.kvt"}) {
    SCOPED_TRACE(name);
    const std::string previous = "the previous file";
    lvx::testing::writeFile(dir / name, previous);
    // The grid has to take more than the 4096 bytes allowed below, or the write would succeed.
    osg::ref_ptr<osg::Geode> scene = geodeOf(gridGeometry(30).get());
    bool ok = true;
    {
      // The inner scope ends the limit before the expectations run.
      FileSizeLimit limit(4096);
      capture([&] { ok = KVT::writeSceneFile(*scene, dir / name, 0); });
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(readFile(dir / name), previous);
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(name) + ".part")));
  }
  // A folder that does not exist.
  osg::ref_ptr<osg::Geode> scene = geodeOf(gridGeometry(1).get());
  // The scene has no textures and the extension is known, so the checks pass and it is the write
  // that fails.
  EXPECT_FALSE(capture([&] { return KVT::writeSceneFile(*scene, dir / "no" / "t.kvt", 0); }).ok);
}

}  // namespace
