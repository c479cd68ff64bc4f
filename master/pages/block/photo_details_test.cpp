/*
 * Drives the photo details panel through its own form, with key presses and clicks, and checks
 * what reaches the block and which signals come out. The PhotoDetails fixture gives a small
 * project to a shown, editable panel; a test then selects a photogroup or photo, types with
 * typeInto() and reads the model back. A field is written when Return is pressed, and a later
 * setPhotogroup() or setPhoto() refills the form from the model. The preview test needs a running
 * image cache, and the last test links two panels and needs a photo set on disk.
 */
#include "master/pages/block/photo_details.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>

#include "data/image_cache.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/project/block.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/herz_jesus_project_testing.h"
#include "master/tools/srs_chooser.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"
#include "ui_w_photoDetails.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using MasterKernel::Photo;
using MasterKernel::Photogroup;

// Types a text into a field as the user does and leaves it with Return.
void typeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  // keyClicks() with an empty text sends no key, so the selected text is removed with Delete. This
  // counts as an edit by the user, which setText("") would not.
  if (text.isEmpty())
    QTest::keyClick(edit, Qt::Key_Delete);
  else
    QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
}

// Writes a JPEG of one colour. The folder is made first because QImage::save() does not create it.
// A failed save is reported but does not stop the test.
fs::path writePicture(const fs::path& path, QColor colour, int width = 320, int height = 240) {
  fs::create_directories(path.parent_path());
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "JPG", 95));
  return path;
}

// Reads the middle pixel of the label's picture. A label without one gives an invalid colour,
// which the preview test counts as neither red nor blue.
QColor centreOf(const QLabel* label) {
  const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
  return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Three photogroups of two photos. Groups 0 and 1 have the same make and model and group 2 differs
// in make, so a test can see whether a change spreads to the same camera and no further. The
// photos start in component 1, so an edit that moves them to component 0 shows.
class PhotoDetails : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    project.setFilePath(folders().home / "p" / "p.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "Block_1"));
    auto& groups = block->photogroups();
    for (int g = 0; g < 3; ++g) {
      Photogroup* group = groups.appendPhotogroup();
      group->id = g;
      group->exifSummary.make = g < 2 ? "ACME" : "Other";
      group->exifSummary.model = "X100";
      group->imageDimensions = MasterKernel::ImageSize{4000, 3000};
      group->focalLength = 8;
      group->sensorSize = 10;
      for (int i = 0; i < 2; ++i) {
        Photo photo;
        // Numbers run on through the groups: g = 2 and i = 1 give IMG_5.jpg. No file is written
        // here; a test that needs the picture calls writePicture().
        photo.imagePath = folders().home / "photos" / ("IMG_" + std::to_string(g * 2 + i) + ".jpg");
        photo.component = 1;
        group->addPhotoCopy(photo);
      }
    }
    panel = std::make_unique<W_photoDetails>();
    panel->resize(300, 800);
    panel->show();
    panel->setBlock(block);
    panel->setReadOnly(false);
    // A fatal failure in SetUp() keeps the test body from running, so no test types into a window
    // that did not appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }

  Photogroup* group(int i) { return block->photogroups().list()[i].get(); }
  Ui::w_photoDetails& form() { return panel->form(); }

  // Members are destroyed in reverse order: the panel goes first, then the project that owns the
  // panel's block.
  MasterKernel::Project project;
  MasterKernel::Block* block = nullptr;
  std::unique_ptr<W_photoDetails> panel;
};

// Types each text into group 0. A length is stored in groups 0 and 1, which share the camera. A
// text that is no length, such as "24 MM", empties the stored value in both instead of keeping the
// old 10. The edit also takes the photos of these two groups out of component 1.
TEST_F(PhotoDetails, SensorSizeEditReachesTheSameCameraAndTakesOnlyPositiveLengths) {
  const struct {
    const char* typed;
    std::optional<double> stored;
  } cases[] = {{"24", 24},    {"24mm", 24}, {"24 mm", 24}, {"5.6 mm", 5.6},
               {"24 MM", {}}, {"inf", {}},  {"-5", {}}};
  for (const auto& c : cases) {
    // The case before has changed sizes and components. The reset comes before setPhotogroup() so
    // that the panel is filled from the reset values.
    for (int g = 0; g < 3; ++g) {
      group(g)->sensorSize = 10;
      group(g)->setComponent(1);
    }
    panel->setPhotogroup(group(0));
    QSignalSpy edited(panel.get(), &W_photoDetails::fieldsEdited);
    typeInto(form().pleSensorSizePhotogroup, c.typed);
    EXPECT_EQ(group(0)->sensorSize, c.stored) << c.typed;
    EXPECT_EQ(group(1)->sensorSize, c.stored) << c.typed;
    EXPECT_EQ(group(2)->sensorSize, 10) << "another camera is left alone";
    EXPECT_EQ(group(0)->photoCountInComponent(0), 2u);
    EXPECT_EQ(group(1)->photoCountInComponent(0), 2u);
    EXPECT_EQ(group(2)->photoCountInComponent(1), 2u);
    ASSERT_EQ(edited.count(), 1) << c.typed;
    EXPECT_EQ(edited[0][0].toInt(), W_photoDetails::kSensorSize);
  }
  lvx::testing::saveScreenshot(panel.get(), "photogroup");
}

// Three fields are edited in a row without a setPhotogroup() in between. Exactly three signals in
// typing order show that a field already recorded is not sent again with the next one.
TEST_F(PhotoDetails, EachEditedGroupIsRecordedOnceEvenWhenTheOwnerDoesNotRefill) {
  panel->setPhotogroup(group(0));
  QSignalSpy edited(panel.get(), &W_photoDetails::fieldsEdited);
  typeInto(form().pleNamePhotogroup, "Nadir");
  typeInto(form().pleFocalPhotogroup, "4.5 mm");
  typeInto(form().pleSensorSizePhotogroup, "6.2");
  ASSERT_EQ(edited.count(), 3);
  EXPECT_EQ(edited[0][0].toInt(), W_photoDetails::kName);
  EXPECT_EQ(edited[1][0].toInt(), W_photoDetails::kFocalLength);
  EXPECT_EQ(edited[2][0].toInt(), W_photoDetails::kSensorSize);
  EXPECT_EQ(group(0)->name, "Nadir");
  EXPECT_EQ(group(0)->focalLength, 4.5);
  EXPECT_EQ(group(0)->sensorSize, 6.2);

  // Leaving a field untouched writes nothing, also for an unnamed photogroup's generated name.
  panel->setPhotogroup(group(1));
  EXPECT_EQ(form().pleNamePhotogroup->text(), "Photogroup 2");
  form().pleNamePhotogroup->setFocus();
  QTest::keyClick(form().pleNamePhotogroup, Qt::Key_Return);
  EXPECT_EQ(group(1)->name, "");
  EXPECT_EQ(edited.count(), 3);
}

TEST_F(PhotoDetails, PrincipalPointAndDistortionFollowTheirPartners) {
  panel->showHideAdvancedDetails();
  group(0)->principalPoint = KVT::Vec2{2010, 1490};
  panel->setPhotogroup(group(0));
  // Clearing x drops the whole point, y included. After a refill the field shows the centre of the
  // 4000 pixel wide image, counted from pixel 0: (4000 - 1) / 2 = 1999.5.
  typeInto(form().plePrincipalPointXPhotogroup, "");
  EXPECT_FALSE(group(0)->principalPoint);
  panel->setPhotogroup(group(0));
  EXPECT_EQ(form().plePrincipalPointXPhotogroup->text(), "1999.5") << "the image centre";

  typeInto(form().pleDistortionK1Photogroup, "0.1");
  ASSERT_TRUE(group(0)->distortion);
  // One typed coefficient creates the full set, with the other four at 0.
  EXPECT_EQ(*group(0)->distortion, (MasterKernel::PhotogroupDistortion{0.1, 0, 0, 0, 0, true}));

  // The reverse: one emptied coefficient removes the set, and the K1 field empties without a
  // refill.
  typeInto(form().pleDistortionP2Photogroup, "");
  EXPECT_FALSE(group(0)->distortion);
  EXPECT_EQ(form().pleDistortionK1Photogroup->text(), "");
}

TEST_F(PhotoDetails, ReadOnlyOrEmptyPanelRecordsNothing) {
  panel->setReadOnly(true);
  panel->setPhotogroup(group(0));
  EXPECT_TRUE(form().pleFocalPhotogroup->isReadOnly());
  QSignalSpy edited(panel.get(), &W_photoDetails::fieldsEdited);
  // setModified() has to follow setText(), which clears the flag. Together they imitate an edit
  // that a read-only field refuses from the keyboard, so recordModifications() itself must hold it
  // back.
  form().pleFocalPhotogroup->setText("3");
  form().pleFocalPhotogroup->setModified(true);
  panel->recordModifications();
  EXPECT_EQ(group(0)->focalLength, 8);

  panel->setReadOnly(false);
  panel->setPhotogroup(nullptr);
  EXPECT_TRUE(form().pleFocalPhotogroup->isReadOnly()) << "an empty panel takes no input";
  panel->recordModifications();
  EXPECT_EQ(edited.count(), 0);
}

// Takes one photo through its pose edits, each step building on the one before. A typed rotation
// also moves the photo from component 1 to 0, and a refill shows it with six decimals.
TEST_F(PhotoDetails, RotationAndPositionEdits) {
  Photo* photo = group(0)->photos()[0].get();
  photo->poseCenter = KVT::Vec3{1, 2, 3};
  panel->setPhoto(photo);
  typeInto(form().pleRotationPose, "[1;0;0;0;1;0;0;0;1]");
  EXPECT_EQ(photo->poseRotation, KVT::Matrix_3::identity());
  EXPECT_EQ(photo->component, 0);

  panel->setPhoto(photo);
  EXPECT_EQ(form().pleRotationPose->text(),
            "[1.000000; 0.000000; 0.000000; 0.000000; 1.000000; 0.000000; 0.000000; 0.000000; "
            "1.000000]");
  typeInto(form().pleRotationPose, "1;0;0;0;1;0;0;0;1");
  EXPECT_FALSE(photo->poseRotation) << "an invalid text removes the rotation";
  EXPECT_EQ(form().pleRotationPose->text(), "");
  EXPECT_EQ(form().pleRotationPose->toolTip(), "unknown");

  // Absolute is set so that the drop to Relative at the end can be seen. The rotation is put back
  // because the invalid text above removed it.
  block->setPositioningLevel(MasterKernel::PositioningLevel::Absolute);
  photo->poseRotation = KVT::Matrix_3::identity();
  panel->setPhoto(photo);
  // Editing one coordinate keeps the other two, but emptying one removes the whole centre and the
  // rotation with it.
  typeInto(form().plePositionYPose, "5");
  EXPECT_EQ(photo->poseCenter, (KVT::Vec3{1, 5, 3}));
  typeInto(form().plePositionZPose, "");
  EXPECT_FALSE(photo->poseCenter);
  EXPECT_FALSE(photo->poseRotation);
  EXPECT_EQ(block->positioningLevel(), MasterKernel::PositioningLevel::Relative)
      << "the last positioned photo is gone";
}

TEST_F(PhotoDetails, PreviewOffRequestsNothingAndMissingFilesWarn) {
  Photo* photo = group(0)->photos()[0].get();
  writePicture(photo->imagePath, Qt::red);
  panel->setPreviewChecked(false);
  panel->setPhoto(photo);
  EXPECT_EQ(form().plblPhotoPreview->text(), "<i>Preview disabled</i>");
  EXPECT_EQ(panel->previewRequestCount(), 0);
  EXPECT_FALSE(form().plblWarningPhotoMissing->isVisible());

  Photo* missing = group(0)->photos()[1].get();
  panel->setPhoto(missing);
  EXPECT_TRUE(form().plblWarningPhotoMissing->isVisible());
  EXPECT_FALSE(form().pfPreviewOptions->isVisible());
  EXPECT_FALSE(form().plblPhotoPreview->isVisible());
  lvx::testing::saveScreenshot(panel.get(), "missing-photo");
}

TEST_F(PhotoDetails, FastSwitchingNeverShowsThePreviousPicture) {
  KVT::ImageCache& cache = KVT::ImageCache::instance();
  cache.setDirectory(folders().home / "previews");
  cache.start();
  Photo* red = group(0)->photos()[0].get();
  Photo* blue = group(0)->photos()[1].get();
  writePicture(red->imagePath, Qt::red);
  writePicture(blue->imagePath, Qt::blue);
  panel->setPreviewChecked(true);
  QSignalSpy toggled(panel.get(), &W_photoDetails::previewToggled);
  EXPECT_EQ(toggled.count(), 0) << "setting the box from outside sends nothing";

  // No events are processed between the two calls, so an answer posted for red is handled when
  // blue is already the current photo.
  panel->setPhoto(red);
  panel->setPhoto(blue);
  // A picture posted for an earlier request is dropped.
  KVT::RgbImage stale(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) stale(x, y) = {255, 0, 0};
  // postEvent() takes ownership of the event, so it is made with new and not deleted here.
  QCoreApplication::postEvent(panel.get(), new ThumbnailLoadedEvent(stale, 0));
  QCoreApplication::processEvents();
  const auto isRed = [](QColor c) { return c.red() > 200 && c.blue() < 60; };
  const auto isBlue = [](QColor c) { return c.blue() > 200 && c.red() < 60; };
  EXPECT_FALSE(isRed(centreOf(form().plblPhotoPreview)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return isBlue(centreOf(form().plblPhotoPreview)); }));
  EXPECT_EQ(panel->previewRequestCount(), 2);
  lvx::testing::saveScreenshot(panel.get(), "preview");

  // The ScreenSize version now in the cache is drawn without a request.
  panel->setPhotogroup(group(0));
  panel->setPhoto(blue);
  EXPECT_EQ(panel->previewRequestCount(), 2);
  EXPECT_TRUE(isBlue(centreOf(form().plblPhotoPreview)));

  form().pcbEnablePreview->click();
  EXPECT_EQ(form().plblPhotoPreview->text(), "Preview disabled");
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_FALSE(toggled[0][0].toBool());
  // Destroyed here and not by the fixture, so that the panel is gone before the cache it asks for
  // pictures stops.
  panel.reset();
  cache.stop();
}

class GeoreferencedPhotoDetails : public lvx::testing::GuiTest {};

TEST_F(GeoreferencedPhotoDetails, PositionsTypedInWgs84KeepTheirEcefPosition) {
  auto herz = lvx::testing::HerzJesusProject::make(true);
  if (!herz) GTEST_SKIP() << "the herz-jesus photo set is absent";
  MasterKernel::Block* block = herz->prepared->block;
  ASSERT_TRUE(block->isGeoreferenced());
  Photo* photo = block->photogroups().list()[0]->photos()[0].get();
  ASSERT_TRUE(photo->poseCenter);
  const KVT::Vec3 before = *photo->poseCenter;

  W_photoDetails a, b;
  // Linked both ways, so setCurrentSRS_direct() must not send currentSRSChanged itself, or the
  // panels would keep calling each other. The count of 0 for b further down checks this.
  QObject::connect(&a, &W_photoDetails::currentSRSChanged, &b,
                   &W_photoDetails::setCurrentSRS_direct);
  QObject::connect(&b, &W_photoDetails::currentSRSChanged, &a,
                   &W_photoDetails::setCurrentSRS_direct);
  for (W_photoDetails* panel : {&a, &b}) {
    panel->resize(300, 800);
    panel->show();
    panel->setBlock(block);
    panel->setReadOnly(false);
    panel->setPhoto(photo);
  }
  Ui::w_photoDetails& form = a.form();
  EXPECT_NE(form.lblXPosition->text(), "X");
  EXPECT_EQ(form.lblRotationPose->text(), "Rotation (ECEF)");
  const double latitude = form.plePositionYPose->text().toDouble();
  EXPECT_NEAR(latitude, 45.5, 0.01);
  lvx::testing::saveScreenshot(&a, "wgs84");

  // The shown values typed back.
  for (QLineEdit* edit : {form.plePositionXPose, form.plePositionYPose, form.plePositionZPose})
    typeInto(edit, edit->text());
  // The way from ECEF to degrees and back may cost at most a millimetre per axis.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*photo->poseCenter)[i], before[i], 1e-3);

  // A thousandth of a degree north moves the camera about 111 m.
  typeInto(form.plePositionYPose, QString::number(latitude + 0.001, 'f', 6));
  const KVT::Vec3 moved = *photo->poseCenter;
  const double distance =
      std::hypot(moved[0] - before[0], moved[1] - before[1], moved[2] - before[2]);
  EXPECT_NEAR(distance, 111, 2);

  // Another system in one panel refills the other, without a bounce.
  QSignalSpy fromA(&a, &W_photoDetails::currentSRSChanged);
  QSignalSpy fromB(&b, &W_photoDetails::currentSRSChanged);
  const SRSDefinition ecef("ECEF (EPSG:4978)", "EPSG:4978");
  // The chooser is set and the handler then called by hand. Panel a must send one signal for the
  // two calls; b takes the system over and sends none.
  a.srsChooser()->setCurrentSRS(ecef);
  a.acceptSRSChanged(ecef);
  EXPECT_EQ(fromA.count(), 1);
  EXPECT_EQ(fromB.count(), 0);
  EXPECT_EQ(b.currentSRS().definition, "EPSG:4978");
  EXPECT_EQ(b.form().plePositionXPose->text(), QString::number(moved[0], 'f', 6));
  lvx::testing::saveScreenshot(&b, "ecef");

  // A system that cannot take the position shows and stores nothing.
  const SRSDefinition broken("Broken", "EPSG:999999");
  a.srsChooser()->setCurrentSRS(broken);
  a.acceptSRSChanged(broken);
  EXPECT_EQ(form.plePositionXPose->text(), "");
  // An emptied field can mean that the position is to be removed, as in RotationAndPositionEdits.
  // The field is therefore locked, and the stored centre must stay exactly as it was.
  EXPECT_TRUE(form.plePositionXPose->isReadOnly());
  EXPECT_EQ(*photo->poseCenter, moved);
}

}  // namespace
}  // namespace lvx::master
