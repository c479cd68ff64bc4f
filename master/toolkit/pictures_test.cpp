// The compiled-in pictures: every path the pages use opens from the program itself, at its size.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "testing/gui/qt_print.h"

namespace lvx::master {
namespace {

// One picture size and the resource paths that share it.
struct Pictures {
  QSize size;
  std::vector<const char*> paths;
};

// Groups go by the real pixel size, not by the number in the name: valid32.png is 30 by 30 and
// export32.png is 48 by 48. A new PNG under the two resource roots must be added to the group of
// its size, or the comparison with the carried files fails. A path listed twice fails as well,
// since the program carries it once.
const Pictures kPictures[] = {
    {{16, 16},
     {":/LVXMaster/pending.png",
      ":/LVXMaster/running.png",
      ":/LVXMaster/valid.png",
      ":/LVXMaster/error.png",
      ":/LVXMaster/cancelled.png",
      ":/LVXMaster/obsolete.png",
      ":/LVXMaster/completed_gray.png",
      ":/LVXMaster/warning.png",
      ":/LVXMaster/information.png",
      ":/LVXMaster/tick.png",
      ":/LVXMaster/block.png",
      ":/LVXMaster/block_unloaded.png",
      ":/LVXMaster/at_pending.png",
      ":/LVXMaster/at_running.png",
      ":/LVXMaster/at_failed.png",
      ":/LVXMaster/at_cancelled.png",
      ":/LVXMaster/project.png",
      ":/LVXMaster/monitor.png",
      ":/LVXMaster/new.png",
      ":/LVXMaster/open.png",
      ":/LVXMaster/save.png",
      ":/LVXMaster/help.png",
      ":/LVXMaster/close.png",
      ":/LVXMaster/add.png",
      ":/LVXMaster/delete.png",
      ":/LVXMaster/edit.png",
      ":/LVXMaster/cut.png",
      ":/LVXMaster/extract.png",
      ":/LVXMaster/folder.png",
      ":/LVXMaster/image.png",
      ":/LVXMaster/mask.png",
      ":/LVXMaster/find.png",
      ":/LVXMaster/clearFind.png",
      ":/LVXMaster/more.png",
      ":/LVXMaster/less.png",
      ":/LVXMaster/next.png",
      ":/LVXMaster/addPhotos.png",
      ":/LVXMaster/addPhotoDir.png",
      ":/LVXMaster/removePhotos.png",
      ":/LVXMaster/checkImageFiles.png",
      ":/LVXMaster/downsampleImages.png",
      ":/LVXMaster/tags.png",
      ":/LVXMaster/sketchfab.png",
      ":/LVXMaster/tileSelection.png",
      ":/LVXMaster/viewer_preview.png",
      ":/LVXMaster/developLeft.png",
      ":/LVXMaster/developRight.png",
      ":/UiComponents/export.png",
      ":/UiComponents/open.png",
      ":/UiComponents/grid.png",
      ":/UiComponents/earth.png",
      ":/UiComponents/user.png",
      ":/UiComponents/axis.png"}},
    {{32, 32},
     {":/LVXMaster/pending32.png", ":/LVXMaster/error32.png", ":/LVXMaster/cancelled32.png",
      ":/LVXMaster/warning32.png", ":/LVXMaster/information32.png", ":/LVXMaster/new32.png",
      ":/LVXMaster/cut32.png", ":/LVXMaster/edit32.png", ":/LVXMaster/extract32.png",
      ":/LVXMaster/downsample32.png", ":/LVXMaster/checkimages32.png",
      ":/LVXMaster/color_equalization32.png", ":/LVXMaster/gps32.png", ":/LVXMaster/replace32.png",
      ":/LVXMaster/sketchfab32.png", ":/LVXMaster/advancedSettings.png",
      ":/LVXMaster/camera_more.png", ":/LVXMaster/camera_less.png"}},
    {{30, 30}, {":/LVXMaster/valid32.png", ":/LVXMaster/obsolete32.png"}},
    {{32, 16},
     {":/LVXMaster/jobqueue_engines.png", ":/LVXMaster/jobqueue_pending.png",
      ":/LVXMaster/jobqueue_running.png", ":/LVXMaster/jobqueue_failed.png"}},
    {{20, 20}, {":/LVXMaster/colors.png", ":/LVXMaster/surfaceConstraints.png"}},
    {{24, 24},
     {":/LVXMaster/help24.png", ":/LVXMaster/next24.png", ":/LVXMaster/back24.png",
      ":/LVXMaster/viewer/home.png", ":/LVXMaster/viewer/hand.png", ":/LVXMaster/viewer/orbit.png",
      ":/LVXMaster/wireframe.png", ":/LVXMaster/texture.png"}},
    {{12, 12},
     {":/LVXMaster/close12.png", ":/LVXMaster/close12_white.png", ":/LVXMaster/selectAll.png",
      ":/LVXMaster/selectNone.png"}},
    {{10, 10},
     {":/LVXMaster/editable10.png", ":/UiComponents/delete10.png",
      ":/UiComponents/editable10.png"}},
    {{8, 8}, {":/LVXMaster/default.png", ":/UiComponents/default.png"}},
    {{5, 7}, {":/LVXMaster/addressMenuArrow.png"}},
    {{48, 48}, {":/LVXMaster/export32.png"}},
    {{24, 300}, {":/LVXMaster/3dview_vertical.png"}},
    {{680, 24},
     {":/LVXMaster/workflow1.png", ":/LVXMaster/workflow2.png", ":/LVXMaster/workflow3.png",
      ":/LVXMaster/workflow4.png", ":/LVXMaster/workflow5.png", ":/LVXMaster/workflow6.png"}},
    {{640, 480}, {":/LVXMaster/welcome/welcome_bg.png"}},
    {{158, 126}, {":/LVXMaster/welcome/windowLittle.png"}},
    {{160, 38}, {":/LVXMaster/logo.png"}},
    {{185, 32}, {":/LVXMaster/lvx.png"}},
    {{380, 32}, {":/LVXMaster/toolBar_stamp.png"}},
    {{64, 64}, {":/LVXMaster/action_bg.png"}},
};

// Works in both directions: each listed path must decode at its group's size, and the files found
// in the resource tree must be exactly the listed ones. The first catches a missing or resized
// picture, the second one that was added without an entry here.
TEST(Pictures, EveryPathOpensAtItsSizeWithoutAnyFileBesideTheProgram) {
  // Nothing of the source tree is reachable from here: the pictures come from the program.
  ASSERT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/pictures"));
  QStringList listed;
  for (const Pictures& group : kPictures) {
    for (const char* path : group.paths) {
      QImageReader reader(QString::fromLatin1(path));
      // A missing resource gives an empty format and a null image. The checks are EXPECTs that
      // print the path, so one run reports all the bad pictures and not just the first.
      EXPECT_EQ(reader.format(), "png") << path;
      const QImage image = reader.read();
      EXPECT_FALSE(image.isNull()) << path << ": " << reader.errorString().toStdString();
      EXPECT_EQ(image.size(), group.size) << path;
      // Collected even when a check above failed, so the final comparison still sees the whole
      // table.
      listed << QString::fromLatin1(path);
    }
  }
  // The program carries these and the two animations, nothing else.
  QStringList carried;
  // Only these two roots are walked; a picture under another prefix would go unnoticed.
  // Subdirectories are needed for paths such as ":/LVXMaster/viewer/home.png".
  for (const QString& root : {QStringLiteral(":/LVXMaster"), QStringLiteral(":/UiComponents")}) {
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) carried << it.next();
  }
  // Kept out of the table because its loop expects the format "png"; the next test covers them.
  listed << ":/LVXMaster/running.gif"
         << ":/LVXMaster/running32.gif";
  // The table is ordered by size and the walk by directory, so both lists are sorted before they
  // are compared. Equal lists then mean the same paths, each the same number of times.
  listed.sort();
  carried.sort();
  EXPECT_EQ(carried, listed);
}

// Checks the stored frame count and also that frames really follow one another, as a file could
// report its frames and still not play.
TEST(Pictures, TheTwoAnimationsPlayTheirFrames) {
  const struct {
    const char* path;
    QSize size;
    int frames;
  } animations[] = {{":/LVXMaster/running.gif", {16, 16}, 12},
                    {":/LVXMaster/running32.gif", {32, 32}, 24}};
  for (const auto& animation : animations) {
    QMovie movie(QString::fromLatin1(animation.path));
    // ASSERT ends the test here, as the checks below need a movie that can be decoded.
    ASSERT_TRUE(movie.isValid()) << animation.path;
    EXPECT_EQ(movie.frameCount(), animation.frames) << animation.path;
    // Attached before start(), so that the first frame is counted too.
    QSignalSpy frames(&movie, &QMovie::frameChanged);
    movie.start();
    // Three changes show that the movie gets past its first frame without waiting for a full round
    // of 12 or 24. The wait runs the event loop, which the movie's timer depends on, and gives up
    // after 2000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 3; }, 2000)) << animation.path;
    // The size is taken from the frame reached by playing, so it is read only after the wait.
    EXPECT_EQ(movie.currentImage().size(), animation.size) << animation.path;
    movie.stop();
  }
}

}  // namespace
}  // namespace lvx::master
