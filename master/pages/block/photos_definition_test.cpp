/*
 * Drives the photo set editor through real widgets, files on disk and modal dialogs, and checks
 * the block behind it. PhotoSetEditor supplies an empty block shown in an editor, and FilledEditor
 * adds two ready-made photogroups without image files. Tests act through the editor's methods,
 * mouse, key and drop events, then read the result back from the block, the table models and the
 * status list. Modal dialogs stop the caller until they close, so a ModalDialogDriver has to be
 * given its answer before the action that opens one. Signal spies are likewise created before the
 * action they count.
 */
#include "master/pages/block/photos_definition.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QUrlQuery>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/identity.h"
#include "kernel/project/block.h"
#include "kernel/project/control_points.h"
#include "kernel/project/photo_testing.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"
#include "master/pages/block/check_image_files_dialog.h"
#include "master/pages/block/downsample_dialog.h"
#include "master/pages/block/photo_details.h"
#include "master/toolkit/desktop.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/screenshot.h"
#include "ui_Dlg_downsamplePhotos.h"
#include "ui_dlg_checkImageFiles.h"
#include "ui_w_photosDefinition.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using lvx::testing::ModalDialogDriver;
using MasterKernel::Photo;
using MasterKernel::Photogroup;

// EXIF tags of a camera that the database does not know. The markup in the model tests escaping in
// the status list. By the EXIF standard resolution unit 3 is the centimetre, so a 64 pixel wide
// image at 25 pixels per centimetre comes from a sensor 25.6 mm wide.
const std::vector<std::pair<std::string, std::string>> kCamera = {
    {"Exif.Image.Make", "ACME"},
    {"Exif.Image.Model", "Cam <b>1</b>"},
    {"Exif.Photo.FocalLength", "18/1"},
    {"Exif.Image.FocalPlaneXResolution", "25/1"},
    {"Exif.Image.FocalPlaneYResolution", "25/1"},
    {"Exif.Image.FocalPlaneResolutionUnit", "3"},
};

// The camera tags plus GPS tags at the given altitude in whole metres; the cast drops a fraction,
// so 100.9 would become 100.
std::vector<std::pair<std::string, std::string>> withGps(double altitude) {
  return lvx::testing::withGpsTags(kCamera, static_cast<int>(altitude));
}

// Writes an all-white image with three bytes per pixel. The width is widened to size_t before the
// multiplication, so the buffer size is not computed in int. The ASSERT needs a function returning
// void, and on failure it leaves only this helper: the calling test goes on with a recorded
// failure.
void writeTiff(const fs::path& path, int width, int height) {
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 255);
  ASSERT_TRUE(KVT::writeImage(path, pixels.data(), width, height, 90, "tif"));
}

// Reads the status list in display order. Entries come in two kinds: those with a label set as
// item widget carry their text, markup included, in the label, while the others carry it in the
// item itself. Expected strings in the tests therefore contain raw tags such as <b>.
QStringList statusTexts(const W_photosDefinition& editor) {
  QStringList texts;
  QListWidget* list = editor.form().pListWidgetPhotogroupsErrors;
  for (int i = 0; i < list->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(list->itemWidget(list->item(i))))
      texts << label->text();
    else
      texts << list->item(i)->text();
  }
  return texts;
}

// The project owns the block, and the tests keep a plain pointer to it. The editor refers to that
// block as well, so it must be gone before the project; declaring it after the project gives the
// same order should TearDown not reset it.
class PhotoSetEditor : public lvx::testing::GuiTest {
 protected:
  // The base set-up has to run first because folders() is used right after it. The editor is shown
  // before the tests start, since the drop handler finds its target with childAt, which passes
  // over widgets that are not visible.
  void SetUp() override {
    GuiTest::SetUp();
    project.setFilePath(folders().home / "p" / "p.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "Block_1"));
    block->setName("Block_1");
    editor = std::make_unique<W_photosDefinition>();
    editor->resize(1100, 800);
    editor->show();
    editor->setBlock(block);
    // Only the path is set here; each test creates the files it needs below it.
    photos = folders().home / "photos";
  }
  // Destroys the editor while the project and the GUI environment still exist.
  void TearDown() override {
    editor.reset();
    GuiTest::TearDown();
  }

  // A folder of GPS-tagged photos with a mask and a subfolder, a damaged file and a link loop.
  void makePhotoFolder() {
    lvx::testing::writeJpeg(photos / "IMG_1.JPG", 64, 48, withGps(100));
    lvx::testing::writeJpeg(photos / "IMG_2.jpg", 64, 48, withGps(110));
    writeTiff(photos / "IMG_1_mask.tif", 64, 48);
    lvx::testing::writeJpeg(photos / "sub" / "IMG_3.jpg", 64, 48, withGps(120));
    // The stream creates no folder, so this has to follow the writing of IMG_3.jpg into the same
    // subfolder. The temporary is destroyed at the end of the statement, which flushes and closes
    // the file before anything reads it.
    std::ofstream(photos / "sub" / "broken.jpg") << "not a picture";
    // The link points to the folder two levels up that contains it, so a listing that followed it
    // would go round without end.
    fs::create_directory_symlink(photos, photos / "sub" / "loop");
  }

  MasterKernel::Project project;
  MasterKernel::Block* block = nullptr;
  std::unique_ptr<W_photosDefinition> editor;
  fs::path photos;
};

// Goes from the listing to the block. The recursive listing holds IMG_1.JPG, IMG_2.jpg,
// sub/broken.jpg and sub/IMG_3.jpg; the damaged file passes by its extension and is dropped only
// when addPhotos tries to read it. That leaves three photos and one skipped file.
TEST_F(PhotoSetEditor, FolderImportFindsImagesMasksAndSkipsDamagedFilesOnce) {
  makePhotoFolder();
  const QString folder = QString::fromStdString(photos.string());
  EXPECT_EQ(listImageFiles(folder, false).size(), 2) << "masks are no photos";
  const QStringList all = listImageFiles(folder, true);
  ASSERT_EQ(all.size(), 4) << all.join(", ").toStdString() << " (the link loop is not followed)";
  // Names are sorted without regard to case and a folder's own files come before its subfolders,
  // so broken.jpg is third and IMG_3.jpg fourth.
  EXPECT_TRUE(all[3].endsWith("sub/IMG_3.jpg"));

  QSignalSpy added(editor.get(), &W_photosDefinition::photosAdded);
  editor->addPhotos(all);
  EXPECT_EQ(added.count(), 1);
  auto& groups = block->photogroups();
  EXPECT_EQ(groups.numPhotos(), 3u);
  // A photogroup without dimensions would mean that the damaged file had founded one and was not
  // removed again.
  for (const auto& group : groups.list()) EXPECT_TRUE(group->imageDimensions);
  EXPECT_EQ(editor->skippedFiles().size(), 1);
  const Photo* first = groups.list()[0]->photos()[0].get();
  EXPECT_EQ(first->maskPath.filename(), "IMG_1_mask.tif");
  // No level was set by the test: the GPS position of the photos alone raises the block to
  // Georeferenced.
  EXPECT_EQ(block->positioningLevel(), MasterKernel::PositioningLevel::Georeferenced);
  EXPECT_EQ(editor->lastAddedPhotos().photos.size(), 3u);

  // The space in the camera model is turned into a non-breaking one, which can reach the text as
  // an escaped entity or as the character U+00A0. The counts of both spellings are added, and
  // their sum must be one.
  const QStringList texts = statusTexts(*editor);
  EXPECT_TRUE(texts
                  .filter("For the last 3 added photo(s), the GPS altitude has been interpreted "
                          "using <b>Sea level</b> as reference.")
                  .size() == 1)
      << texts.join("\n").toStdString();
  // The camera missing from the database: its EXIF model is shown as text, not as markup.
  EXPECT_EQ(texts.filter("Cam&amp;nbsp;&lt;b&gt;1&lt;/b&gt;").size() +
                texts.filter(QString("Cam") + QChar(0xA0) + "&lt;b&gt;1&lt;/b&gt;").size(),
            1)
      << texts.join("\n").toStdString();
  lvx::testing::saveScreenshot(editor.get(), "imported");

  // The same folder again adds nothing.
  editor->addPhotos(all);
  // The three known photos are recognised as duplicates, and the damaged file is tried and dropped
  // a second time.
  EXPECT_EQ(groups.numPhotos(), 3u);
}

// Each case has its own folder with one 64 by 48 photo. All masks are 48 high, so only the width
// decides whether one fits. In the second case the photo's own mask is 32 wide and is refused, and
// the search has already stopped there, so the fitting mask.tif of the folder stays unused.
TEST_F(PhotoSetEditor, APhotoTakesItsOwnMaskElseTheFoldersOneWhenTheSizeMatches) {
  const struct {
    const char* folder;
    int ownMaskWidth;     // of "IMG_mask.tif"; 0: none
    int folderMaskWidth;  // of "mask.tif"; 0: none
    const char* mask;     // taken; empty: none
  } cases[] = {
      {"own", 64, 64, "IMG_mask.tif"},
      {"own-of-another-size", 32, 64, ""},  // the folder's mask is then not tried
      {"folder", 0, 64, "mask.tif"},
      {"folder-of-another-size", 0, 32, ""},
  };
  // One photo is listed per folder, so the files stay in the order of the cases, and addPhotos
  // returns its photos in the order of the paths. The loop at the end relies on this to pair
  // added[i] with cases[i].
  QStringList files;
  for (const auto& c : cases) {
    const fs::path folder = photos / c.folder;
    lvx::testing::writeJpeg(folder / "IMG.jpg", 64, 48, kCamera);
    if (c.ownMaskWidth) writeTiff(folder / "IMG_mask.tif", c.ownMaskWidth, 48);
    if (c.folderMaskWidth) writeTiff(folder / "mask.tif", c.folderMaskWidth, 48);
    files << listImageFiles(QString::fromStdString(folder.string()), false);
  }
  ASSERT_EQ(files.size(), 4) << "masks are not listed as photos";
  const std::vector<Photo*> added = editor->addPhotos(files);
  // Must stop the test on a mismatch: one skipped photo would shift the later ones against their
  // cases.
  ASSERT_EQ(added.size(), 4u);
  for (std::size_t i = 0; i < added.size(); ++i)
    EXPECT_EQ(added[i]->maskPath.filename().string(), cases[i].mask) << cases[i].folder;
}

TEST_F(PhotoSetEditor, AddingAFolderAttachesMasksNamedInAnyLetterCase) {
  const struct {
    const char* folder;
    const char* mask;
  } cases[] = {{"own", "A_MASK.TIF"}, {"folder", "Mask.Tif"}};
  for (const auto& c : cases) {
    const fs::path folder = photos / c.folder;
    lvx::testing::writeJpeg(folder / "A.JPG", 64, 48, kCamera);
    writeTiff(folder / c.mask, 64, 48);
    {
      // The click returns only after the file dialog has closed, so the answer is prepared first.
      // The folder has no subfolders, which means that the question about including them is not
      // asked and one expectation is enough.
      ModalDialogDriver driver;
      driver.expectFileDialog(QString::fromStdString(folder.string()));
      QTest::mouseClick(editor->form().ppbAddPhotoDir, Qt::LeftButton);
      ASSERT_TRUE(driver.waitUntilAnswered());
    }
    const auto& groups = block->photogroups().list();
    ASSERT_FALSE(groups.empty());
    // The folder just chosen contributes the photo added last, so it is looked up in the last
    // photogroup.
    const auto& added = groups.back()->photos();
    ASSERT_EQ(added.size(), 1u) << c.folder << ": the mask is no photo";
    EXPECT_EQ(added[0]->imagePath, folder / "A.JPG");
    EXPECT_EQ(added[0]->maskPath, folder / c.mask) << c.folder;
  }
  lvx::testing::saveScreenshot(editor.get(), "masks");
}

// Runs the reference dialog twice on the same two photos, first without applying the choice and
// then with it. The reference for future additions and the one the last photos were read with are
// separate values, and the first half shows them differing.
TEST_F(PhotoSetEditor, ModifyingTheGpsReferenceRecomputesTheLastAddedPhotos) {
  // The altitude reference is shared beyond this editor, so the test fixes it to sea level for its
  // own duration instead of depending on what ran before.
  lvx::testing::ScopedGpsAltitudeReference seaLevel(false);
  makePhotoFolder();
  // The listing is not recursive, so two photos are added, and the dialog must offer to apply its
  // choice to two.
  editor->addPhotos(listImageFiles(QString::fromStdString(photos.string()), false));
  Photo* photo = block->photogroups().list()[0]->photos()[0].get();
  ASSERT_TRUE(photo->poseCenter);
  // A copy, because applying the new reference changes the pose centre of this same photo in
  // place.
  const KVT::Vec3 before = *photo->poseCenter;

  QSignalSpy changed(editor.get(), &W_photosDefinition::photosChanged);
  // The ellipsoid chosen without applying it: later additions take it, these photos stay.
  {
    ModalDialogDriver driver;
    driver.expect("GPS altitude reference", [](QWidget* dialog) {
      EXPECT_EQ(dialog->windowTitle(), "GPS altitude reference");
      auto* apply = dialog->findChild<QCheckBox*>("pckApplyOnLastPhotosAdded");
      EXPECT_EQ(apply->text(), "Apply to the last 2 added photo(s)");
      EXPECT_TRUE(apply->isChecked());
      EXPECT_TRUE(dialog->findChild<QRadioButton*>("prbSeaLevel")->isChecked());
      dialog->findChild<QRadioButton*>("prbWGS84Ellipsoid")->setChecked(true);
      apply->setChecked(false);
      dialog->findChild<QPushButton*>("pushButton")->click();
    });
    editor->modifyGPSAltitudeReference();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(MasterKernel::gpsAltitudeAboveEllipsoid());
  // With the box unchecked no photo was touched, so listeners must not be told of a change, even
  // though the global reference did switch.
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(*photo->poseCenter, before);
  // The editor stored the reference when the photos were added, and the note is built from that
  // and not from the current global setting.
  EXPECT_FALSE(statusTexts(*editor).filter("<b>Sea level</b>").isEmpty())
      << "the note names the reference these photos were read with";

  // Opened again, the choice is kept; applied, it recomputes the photos.
  {
    ModalDialogDriver driver;
    driver.expect("GPS altitude reference", [](QWidget* dialog) {
      EXPECT_TRUE(dialog->findChild<QRadioButton*>("prbWGS84Ellipsoid")->isChecked());
      lvx::testing::saveScreenshot(dialog, "gps-reference");
      dialog->findChild<QPushButton*>("pushButton")->click();
    });
    editor->modifyGPSAltitudeReference();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_TRUE(MasterKernel::gpsAltitudeAboveEllipsoid());
  EXPECT_EQ(changed.count(), 1);
  // Sea level lies about 50 m above the ellipsoid here: the camera comes down by that much.
  const double moved =
      std::hypot((*photo->poseCenter)[0] - before[0], (*photo->poseCenter)[1] - before[1],
                 (*photo->poseCenter)[2] - before[2]);
  // The length of the whole displacement is compared, so the check does not depend on which axis
  // of the pose centre points up. The wide bounds around 50 m leave room for the exact separation
  // at the test position.
  EXPECT_GT(moved, 20);
  EXPECT_LT(moved, 80);
  EXPECT_FALSE(statusTexts(*editor).filter("<b>WGS 84 ellipsoid</b>").isEmpty());
}

// Starts from a block that already holds one photo without GPS, so that a rollback can be told
// from emptying the block: the earlier photo, its photogroup and the Relative level must survive,
// while the GPS photos and the Georeferenced level they brought must go.
TEST_F(PhotoSetEditor, ACancelledImportRollsBackItsPhotosAndPositioningLevel) {
  makePhotoFolder();
  lvx::testing::writeJpeg(photos / "first" / "IMG_0.jpg", 64, 48, kCamera);
  editor->addPhotos({QString::fromStdString((photos / "first" / "IMG_0.jpg").string())});
  ASSERT_EQ(block->photogroups().numPhotos(), 1u);
  ASSERT_EQ(block->positioningLevel(), MasterKernel::PositioningLevel::Relative);

  // Without a delay the progress dialog appears at once; such a short import would otherwise
  // finish before the dialog was shown and could be cancelled.
  editor->setProgressDelay(0);
  QSignalSpy added(editor.get(), &W_photosDefinition::photosAdded);
  // The user cancels once the first photos are in (checked at every pass of the event loop).
  QTimer user;
  // An interval of zero fires at each pass of the event loop, and the progress dialog runs such
  // passes when its value is set.
  user.setInterval(0);
  bool cancelled = false;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    // The value becomes 2 before the second file is handled, so at that moment the first one has
    // been added and there is something to roll back. The flag keeps later ticks from cancelling
    // again.
    if (progress && progress->value() >= 2 && !cancelled) {
      lvx::testing::saveScreenshot(progress, "adding");
      progress->cancel();
      cancelled = true;
    }
  });
  user.start();
  editor->addPhotos(listImageFiles(QString::fromStdString(photos.string()), true));
  user.stop();
  // Guards the checks below, which would say nothing about a rollback if the import had run to its
  // end.
  ASSERT_TRUE(cancelled);
  // The signal also comes after a cancelled import, because the tables were refilled all the same.
  EXPECT_EQ(added.count(), 1);
  EXPECT_EQ(block->photogroups().numPhotos(), 1u);
  EXPECT_EQ(block->photogroups().list().size(), 1u);
  EXPECT_EQ(block->positioningLevel(), MasterKernel::PositioningLevel::Relative);
  // The list holds plain pointers to photos, so it must not outlive the photos that the rollback
  // removed.
  EXPECT_TRUE(editor->lastAddedPhotos().photos.empty());
  EXPECT_TRUE(statusTexts(*editor).filter("GPS altitude").isEmpty());
}

// Tries the three refused drops before the accepted one. The block stays empty until the end, so a
// count of zero after each refusal is conclusive, and the final three photos come from the last
// drop alone.
TEST_F(PhotoSetEditor, DropsCountOnlyOnThePhotogroupTableOfAnEditableEditor) {
  makePhotoFolder();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(photos.string()))});
  const auto dropOn = [&](QWidget* target) {
    // The events are sent to the editor itself, whose handler looks up the child under the
    // position, so the centre of the target is converted to the editor's coordinates.
    const QPoint position = target->mapTo(editor.get(), target->rect().center());
    QDragEnterEvent enter(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(editor.get(), &enter);
    QDropEvent drop(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(editor.get(), &drop);
  };
  dropOn(editor->form().pTreeViewPhotos->viewport());
  EXPECT_EQ(block->photogroups().numPhotos(), 0u) << "the photo table takes no drop";
  dropOn(editor->details());
  EXPECT_EQ(block->photogroups().numPhotos(), 0u) << "the details panel takes no drop";
  editor->setReadOnly(true);
  dropOn(editor->form().pTreeViewPhotogroups->viewport());
  EXPECT_EQ(block->photogroups().numPhotos(), 0u) << "a read-only editor takes no drop";
  editor->setReadOnly(false);
  dropOn(editor->form().pTreeViewPhotogroups->viewport());
  EXPECT_EQ(block->photogroups().numPhotos(), 3u) << "a folder is listed with its subfolders";
}

// The camera request link is an attribute of the status list's markup: what EXIF says of the
// camera is percent-encoded, so that it can neither end the attribute nor add query items.
TEST(CameraRequestLink, MakeAndModelAreEncodedIntoTheMailBody) {
  // The make holds an ampersand, quotes and a space, and the model angle brackets: characters that
  // would break the link or its surrounding attribute if left as they are.
  const QString link = cameraRequestLink("A&B \"x\"", "<M> 1");
  EXPECT_TRUE(
      link.startsWith("mailto:" + QString::fromLatin1(KVT::cameraRequestAddress()) + "?subject="))
      << link.toStdString();
  for (QChar c : {QChar('"'), QChar('<'), QChar('>'), QChar(' ')})
    EXPECT_FALSE(link.contains(c)) << link.toStdString();
  // The single ampersand separates subject from body. The one in the make has to appear as %26, or
  // the body would end after the letter A.
  EXPECT_EQ(link.count('&'), 1) << link.toStdString();

  // The query is split in its encoded form and each value decoded afterwards. Decoding first would
  // bring back the ampersand of the make and split the body in two.
  const QUrlQuery query(QUrl(link).query(QUrl::FullyEncoded));
  const QString product = QString::fromLatin1(KVT::productName());
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
            QString("[%1 camera database request]").arg(product));
  QString body = QString(
                     "This is an automatic request about a missing camera in %1 database.\n\n"
                     "Camera make: \"A&B \"x\"\"\nCamera model: \"<M> 1\"\n")
                     .arg(product);
  // The body is sent with non-breaking spaces, so the expected text is converted the same way;
  // line breaks stay as they are.
  body.replace(' ', QChar(0x00A0));
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), body);
}

// Two photogroups of three photos that differ on purpose. The first has a focal length and
// positioned photos, the second has neither, so one table shows a complete and an incomplete row,
// and deleting the first group takes away all positions of the block.
class FilledEditor : public PhotoSetEditor {
 protected:
  void SetUp() override {
    PhotoSetEditor::SetUp();
    for (int g = 0; g < 2; ++g) {
      Photogroup* group = block->photogroups().appendPhotogroup();
      group->id = g;
      group->exifSummary.make = "ACME";
      group->exifSummary.model = g == 0 ? "X100" : "Z9";
      group->imageDimensions = MasterKernel::ImageSize{4000, 3000};
      group->sensorSize = 10;
      group->focalLength = g == 0 ? 4.5 : std::optional<double>();
      for (int i = 0; i < 3; ++i) {
        Photo photo;
        // Numbers run on across the groups, IMG_0 to IMG_2 and then IMG_3 to IMG_5. No such files
        // are written; a test that needs one on disk creates it.
        photo.imagePath = photos / ("IMG_" + std::to_string(g * 3 + i) + ".jpg");
        photo.imageDimensions = group->imageDimensions;
        photo.component = 1;
        if (g == 0) photo.poseCenter = KVT::Vec3{1.0 * i, 0, 0};
        group->addPhotoCopy(photo);
      }
    }
    block->setPositioningLevel(MasterKernel::PositioningLevel::Absolute);
    // The photogroups were appended to the block directly, behind the editor's back, so the block
    // is set again to fill the tables.
    editor->setBlock(block);
  }
  QStandardItemModel& groups() { return *editor->photogroupModel(); }
  // Adds rows to the current photo selection without clearing it. The photo table must already
  // show the wanted photogroup, so selectPhotogroup comes first.
  void selectPhotoRows(std::initializer_list<int> rows) {
    QTreeView* view = editor->form().pTreeViewPhotos;
    for (int row : rows)
      view->selectionModel()->select(editor->photoModel()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

// Checks the displayed texts and colours, then types focal lengths into the first row and reads
// them back from the block.
TEST_F(FilledEditor, TablesShowTheirColumnsColoursAndTakeTypedLengths) {
  ASSERT_EQ(groups().columnCount(), 8);
  const QStringList headers = {"Photogroup", "Status",      "No. of photos", "Main component",
                               "Camera",     "Sensor size", "Focal length",  "35 mm eq."};
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(groups().headerData(c, Qt::Horizontal).toString(), headers[c]);
  EXPECT_EQ(groups().item(0, 2)->text(), "3 photo(s)");
  EXPECT_EQ(groups().item(0, 3)->text(), "3/3 photo(s)");
  EXPECT_EQ(groups().item(0, 5)->text(), "10 mm");
  // The 35 mm equivalent follows from this: a 10 mm wide sensor at 4:3 is 7.5 mm high with a 12.5
  // mm diagonal, the 36 by 24 mm frame has 43.267 mm, and 4.5 * 43.267 / 12.5 gives 15.576.
  EXPECT_EQ(groups().item(0, 6)->text(), "4.5 mm");
  // 4.5 mm on a 10 mm sensor of 4:3 photos: the 35 mm frame's diagonal over the sensor's.
  EXPECT_EQ(groups().item(0, 7)->text(), "15.576mm");
  EXPECT_EQ(groups().item(1, 6)->text(), "undefined");
  EXPECT_EQ(groups().item(1, 6)->foreground().color(), QColor("#FF9595"));
  EXPECT_EQ(groups().item(0, 0)->background().color(), QColor("#FFFFFF"));
  EXPECT_EQ(groups().item(0, 1)->background().color(), QColor("#E0E0E0"));
  EXPECT_EQ(groups().item(0, 1)->foreground().color(), QColor("#686868"));
  // The second photogroup, which was made without a focal length, accounts for the one error.
  EXPECT_EQ(editor->form().plblPhotogroupsErrorsSummary->text(), "1 error(s), 0 warning(s)");
  lvx::testing::saveScreenshot(editor.get(), "tables");

  QSignalSpy changed(editor.get(), &W_photosDefinition::photosChanged);
  // A unit after the number is accepted and may be left out. Infinity and negative lengths are not
  // stored as typed: they leave the focal length undefined.
  const struct {
    const char* typed;
    std::optional<double> stored;
  } cases[] = {{"5.6 mm", 5.6}, {"7", 7}, {"inf", {}}, {"-5", {}}};
  for (const auto& c : cases) {
    editor->form().pTreeViewPhotogroups->setCurrentIndex(groups().index(0, 6));
    // Setting the data on the model is what an item delegate does when the user ends an edit, so
    // this takes the same path as typing.
    groups().setData(groups().index(0, 6), c.typed);
    QCoreApplication::processEvents();
    EXPECT_EQ(block->photogroups().list()[0]->focalLength, c.stored) << c.typed;
  }
  // One signal for each edit, including the two refused entries; the last of these changes
  // undefined to undefined and still reports.
  EXPECT_EQ(changed.count(), 4);
  EXPECT_EQ(block->photogroups().list()[0]->photoCountInComponent(0), 3u);
}

// A photo's path may name anything by now: the editor and its details panel hand only a regular
// file to the desktop, which would run a script or a launcher.
TEST_F(FilledEditor, OnlyARegularPhotoFileIsOpenedWithTheDesktop) {
  // Declared before the scoped handler, so the recorder is destroyed after the handler that feeds
  // it.
  lvx::testing::DesktopRecorder recorder;
  ScopedDesktopHandler recording(recorder.handler());
  Photo* photo = block->photogroups().list()[0]->photos()[0].get();
  editor->selectPhoto(photo);
  ASSERT_EQ(editor->currentPhoto(), photo);
  // Both slots are called by name through the meta-object system, which does not need them to be
  // public. Each round asks the editor and the details panel once, hence two equal records at the
  // end.
  const auto openBoth = [&] {
    QMetaObject::invokeMethod(editor.get(), "openPhoto");
    QMetaObject::invokeMethod(editor->details(), "openPhoto");
  };
  fs::create_directories(photo->imagePath);  // a folder where the photo was
  openBoth();
  EXPECT_TRUE(recorder.calls().empty());

  // The folder has to go before a file can be written under the same path; remove succeeds because
  // the folder is empty.
  fs::remove(photo->imagePath);
  lvx::testing::writeJpeg(photo->imagePath, 64, 48, kCamera);
  openBoth();
  const lvx::testing::DesktopCall opened{"open", QString::fromStdString(photo->imagePath.string())};
  EXPECT_EQ(recorder.calls(), (std::vector<lvx::testing::DesktopCall>{opened, opened}));
}

// A control point refers to one of three selected photos by its id, which is enough to make the
// deletion ask. The first attempt uses the Delete key and aborts, the second calls the method and
// confirms.
TEST_F(FilledEditor, DeleteAsksWhenControlPointsMeasureThePhotosAndAbortChangesNothing) {
  Photo* measured = block->photogroups().list()[0]->photos()[0].get();
  MasterKernel::ControlPoint point;
  MasterKernel::ControlPoint::Measurement measurement;
  measurement.photoId = measured->id;
  point.measurements.push_back(measurement);
  block->controlPoints().points.push_back(point);
  editor->selectPhotogroup(block->photogroups().list()[0].get());
  selectPhotoRows({0, 1, 2});

  QSignalSpy removed(editor.get(), &W_photosDefinition::photosRemoved);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Confirm the deletion of photos", "referenced in control points",
                            "Abort");
    QTest::keyClick(editor.get(), Qt::Key_Delete);
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(block->photogroups().numPhotos(), 6u);
  EXPECT_EQ(removed.count(), 0);

  // Selects afresh, so that the second attempt does not depend on what selection the abort left
  // behind.
  editor->selectPhotogroup(block->photogroups().list()[0].get());
  selectPhotoRows({0, 1, 2});
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Confirm the deletion of photos", "referenced in control points",
                            "Yes");
    editor->removeSelectedPhotogroupsAndPhotos();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(block->photogroups().numPhotos(), 3u);
  // The first photogroup lost its last photo and is removed with it, instead of staying as an
  // empty row.
  EXPECT_EQ(block->photogroups().list().size(), 1u);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(block->positioningLevel(), MasterKernel::PositioningLevel::Relative)
      << "the last positioned photos are gone";
  EXPECT_EQ(groups().rowCount(), 1);
}

// Only the first row is selected: its three photos get a photogroup each and the other group stays
// whole, which makes four.
TEST_F(FilledEditor, UngroupSplitsAndDownsamplingShowsInTheStatusList) {
  editor->form().pTreeViewPhotogroups->selectionModel()->select(
      groups().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  editor->ungroup();
  EXPECT_EQ(block->photogroups().list().size(), 4u);
  EXPECT_EQ(groups().rowCount(), 4);

  ModalDialogDriver driver;
  driver.expect("downsampling", [](QWidget* dialog) {
    auto* downsample = qobject_cast<Dlg_downsamplePhotos*>(dialog);
    ASSERT_TRUE(downsample);
    EXPECT_FALSE(downsample->form().pgbDownsampling->isChecked());
    EXPECT_EQ(downsample->form().pspDownsampling->value(), 100);
    downsample->form().pgbDownsampling->setChecked(true);
    downsample->form().pspDownsampling->setValue(50);
    lvx::testing::saveScreenshot(dialog, "downsampling");
    downsample->form().pushButton->click();
  });
  editor->downsampleImages();
  EXPECT_TRUE(driver.waitUntilAnswered());
  // The dialog works in percent and the block stores a fraction, so 50 becomes 0.5.
  EXPECT_EQ(block->photoDownsamplingRate(), 0.5);
  EXPECT_FALSE(statusTexts(*editor).filter("Photo downsampling (50% of original)").isEmpty());
  // The error is still the missing focal length of the second group; the warning is the
  // downsampling.
  EXPECT_EQ(editor->form().plblPhotogroupsErrorsSummary->text(), "1 error(s), 1 warning(s)");

  // The rate applies to each side of a photo, so the pixel count falls with its square: at 50
  // percent 6.0 gigapixels become 6.0 * 0.25 = 1.5, and 800 megapixels become 200.
  EXPECT_EQ(Dlg_downsamplePhotos::previewText(6'000'000'000ull, 50),
            "<p>Original dataset: <b>6.0 gigapixels</b></p><p>Downsampled dataset: <b>1.5 "
            "gigapixels</b></p>");
  EXPECT_EQ(Dlg_downsamplePhotos::previewText(800'000'000ull, 50),
            "<p>Original dataset: <b>800.0 megapixels</b></p><p>Downsampled dataset: <b>200.0 "
            "megapixels</b></p>");
}

// The summary counts errors and warnings, while hints such as an empty block, too few photos or an
// unknown camera appear in the list without being counted.
TEST_F(PhotoSetEditor, TheStatusListCountsOnlyWhatItCountsAndNamesEachMissingCameraOnce) {
  // One photo per photogroup, each in its folder, all of one camera missing from the database.
  const auto fill = [&](int count) {
    block->clearPhotogroups();
    block->setLoaded(true);
    for (int i = 0; i < count; ++i) {
      // Photogroups of the same camera are kept apart here, so three of them would yield three
      // entries if cameras were not merged by make and model.
      Photogroup* group = block->photogroups().appendPhotogroup();
      group->id = i;
      group->exifSummary.make = "ACME";
      group->exifSummary.model = "Q 7";
      group->imageDimensions = MasterKernel::ImageSize{400, 300};
      group->sensorSize = 6;
      group->focalLength = 5;
      Photo photo;
      photo.imagePath = photos / std::to_string(i) / "IMG.jpg";
      photo.imageDimensions = group->imageDimensions;
      photo.component = 1;
      group->addPhotoCopy(photo);
    }
  };
  const struct {
    int photos;
    std::optional<double> rate;
    const char* shown;  // an entry that must be there once (empty: none)
    const char* notShown;
    const char* summary;
  } cases[] = {
      {0, {}, "Empty block. Use the commands", "Insufficient number", "0 error(s), 0 warning(s)"},
      {1,
       {},
       "Insufficient number of photos. You must enter at least 3 photos to proceed.",
       "Empty block",
       "0 error(s), 0 warning(s)"},
      {3, {}, "", "Insufficient number", "0 error(s), 0 warning(s)"},
      {3, 0.333, "Photo downsampling (33% of original)", "Empty block", "0 error(s), 1 warning(s)"},
  };
  for (const auto& c : cases) {
    fill(c.photos);
    block->setPhotoDownsamplingRate(c.rate);
    editor->refresh();
    const QStringList texts = statusTexts(*editor);
    const QString all = texts.join("\n");
    // Filtering by an empty string would match each entry, so a case without an expected text
    // skips this check.
    if (*c.shown) {
      EXPECT_EQ(texts.filter(c.shown).size(), 1) << all.toStdString();
    }
    EXPECT_TRUE(texts.filter(c.notShown).isEmpty()) << all.toStdString();
    // One entry whether one or three photogroups use the camera, and none for the empty block.
    EXPECT_EQ(texts.filter("is not in the database").size(), c.photos > 0 ? 1 : 0)
        << all.toStdString();
    EXPECT_EQ(editor->form().plblPhotogroupsErrorsSummary->text(), c.summary) << c.photos;
  }
  // The missing camera's label keeps its words together.
  EXPECT_EQ(statusTexts(*editor).filter(QString("ACME/Q") + QChar(0xA0) + "7").size(), 1);
}

// Follows a damaged photo from the check through a refused and a confirmed removal. The dialog
// only reports and asks: removal goes through its signal to the editor, which puts the control
// point question and may decline.
TEST_F(PhotoSetEditor, ImageCheckFindsATruncatedJpegAndRemovesItOnce) {
  // The damaged file's name holds markup, which the report shows as text.
  const std::string names[] = {"IMG_0.jpg", "IMG_<b>1.jpg", "IMG_2.jpg"};
  for (const auto& name : names) lvx::testing::writeJpeg(photos / name, 64, 48, kCamera);
  // The import must precede the damage, since addPhotos would skip a file it cannot read and the
  // check would then have nothing to find.
  editor->addPhotos(listImageFiles(QString::fromStdString(photos.string()), false));
  ASSERT_EQ(block->photogroups().numPhotos(), 3u);
  // Cut inside its header.
  fs::resize_file(photos / names[1], 20);

  Dlg_checkImageFiles dialog(editor.get(), block, Qt::Dialog);
  // Connects the request to the editor by hand, because the test creates the dialog itself.
  // Without the connection removeInvalidPhotos would change nothing in the block.
  QObject::connect(&dialog, &Dlg_checkImageFiles::askRemoveInvalidPhotos, editor.get(),
                   &W_photosDefinition::removePhotos);
  dialog.show();
  dialog.form().ppbStart->click();
  // Read straight after the click: the check has finished by the time click returns.
  ASSERT_EQ(dialog.invalidPhotos().size(), 1u);
  const QString report = dialog.form().pTextBrowser->toHtml();
  EXPECT_TRUE(report.contains("2/3 image files were successfully opened."));
  EXPECT_TRUE(report.contains("IMG_&lt;b&gt;1.jpg")) << report.toStdString();
  EXPECT_TRUE(dialog.form().pTextBrowser->toPlainText().contains("IMG_<b>1.jpg"));
  lvx::testing::saveScreenshot(&dialog, "check");

  // A control point measures the damaged photo: Abort in the question removes nothing, and the
  // report says so.
  MasterKernel::ControlPoint point;
  MasterKernel::ControlPoint::Measurement measurement;
  measurement.photoId = (*dialog.invalidPhotos().begin())->id;
  point.measurements.push_back(measurement);
  block->controlPoints().points.push_back(point);
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Confirm the deletion of photos", "referenced in control points",
                            "Abort");
    dialog.removeInvalidPhotos();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  EXPECT_EQ(block->photogroups().numPhotos(), 3u);
  EXPECT_TRUE(dialog.form().pTextBrowser->toPlainText().contains(
      "No image file was removed from the block."));

  // Checked again and confirmed: removed once, however often the link is clicked.
  dialog.form().ppbStart->click();
  {
    ModalDialogDriver driver;
    driver.expectMessageBox("Confirm the deletion of photos", "referenced in control points",
                            "Yes");
    dialog.removeInvalidPhotos();
    EXPECT_TRUE(driver.waitUntilAnswered());
  }
  // No driver waits for this call, so it must not ask again. Counts of two photos and one removed
  // file show that the repeated request did nothing more.
  dialog.removeInvalidPhotos();
  EXPECT_EQ(block->photogroups().numPhotos(), 2u);
  const QString removed = dialog.form().pTextBrowser->toPlainText();
  EXPECT_TRUE(removed.contains("1 invalid image file(s) has been removed from the block."));
  EXPECT_TRUE(removed.contains("The block now contains 2 photo(s)"));
}

}  // namespace
}  // namespace lvx::master
