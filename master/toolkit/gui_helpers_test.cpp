/*
 * Checks the helpers that turn kernel values into what the windows show: colours, icons, number
 * texts, block summaries and tile selection files. Tables of inputs and expected outputs drive
 * many of the tests of pure functions. The block tests share a fixture with one fresh block and
 * change its state step by step, so the order of their statements matters. The tile selection
 * tests write real files in a scratch folder and answer modal dialogs through a driver that is set
 * up before the call that opens them.
 */
#include "master/toolkit/gui_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/modal_dialog_driver.h"
#include "testing/gui/qt_print.h"

namespace lvx::master {
namespace {

using MasterKernel::JobStatus;

// Whether two icons show the same picture at 16 by 16.
bool samePicture(const QIcon& icon, const QString& path) {
  // An empty path stands for no icon, so the icon must be null and not merely blank.
  if (path.isEmpty()) return icon.isNull();
  // Both sides are brought to one pixel format first, since images of different formats do not
  // compare equal. The file is not scaled, so a picture larger than 16 by 16 can never match.
  return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) ==
         QImage(path).convertToFormat(QImage::Format_ARGB32);
}

TEST(StatusPresentation, ColourIconAndNameOfEveryStatus) {
  const struct {
    JobStatus status;
    const char* color;
    const char* icon;
    const char* name;
  } cases[] = {
      {JobStatus::Pending, "#aa007f", ":/LVXMaster/pending.png", "Pending"},
      {JobStatus::Running, "#0000ff", ":/LVXMaster/running.png", "Running"},
      {JobStatus::Cancelled, "#000000", ":/LVXMaster/cancelled.png", "Cancelled"},
      {JobStatus::Completed, "#005500", ":/LVXMaster/valid.png", "Completed"},
      {JobStatus::Failed, "#ff0000", ":/LVXMaster/error.png", "Failed"},
      {JobStatus::NotSubmitted, "#000000", "", "Not submitted"},
      {JobStatus::Unknown, "#000000", "", "Unknown"},
      {static_cast<JobStatus>(3), "#000000", "", "Unknown"},
  };
  for (const auto& c : cases) {
    // The trace adds the row's name to a failure. The last two rows share the name "Unknown", so
    // it does not tell them apart.
    SCOPED_TRACE(c.name);
    // QColor::name() writes lower-case "#rrggbb", so the table must keep its hex digits in lower
    // case.
    EXPECT_EQ(itemColor(c.status).name(), c.color);
    EXPECT_TRUE(samePicture(statusIcon(c.status), c.icon));
    EXPECT_EQ(jobStatusName(c.status), c.name);
  }
}

TEST(PixelCountText, SwitchesToGigapixelsAboveOneBillion) {
  // The limit itself still counts as megapixels: 1'000'000'000 gives 1000.0, and one pixel more
  // gives 1.0 gigapixels. One decimal is kept, so 24.35 million shows as 24.4. Gigapixels are the
  // largest unit, even for 5000 of them.
  const struct {
    std::uint64_t pixels;
    const char* text;
  } cases[] = {
      {0, "0.0 megapixels"},
      {24'350'000, "24.4 megapixels"},
      {1'000'000'000, "1000.0 megapixels"},
      {1'000'000'001, "1.0 gigapixels"},
      {5'000'000'000'000ull, "5000.0 gigapixels"},
  };
  for (const auto& c : cases) EXPECT_EQ(pixelCountText(c.pixels), c.text) << c.pixels;
}

TEST(ColorText, RoundTripAndMalformedTexts) {
  EXPECT_EQ(colorToText(QColor(255, 128, 0)), "255 128 0");
  for (const QColor& color : {QColor(255, 128, 0), QColor(0, 0, 0), QColor(12, 200, 255)})
    EXPECT_EQ(parseColor(colorToText(color)), color);

  // Runs of spaces separate the numbers and a fourth number is ignored. Fewer than three numbers,
  // or one outside 0 to 255, make the whole colour invalid, while a part that is no number reads
  // as 0: "10 x 30" becomes (10, 0, 30).
  const struct {
    const char* text;
    QColor expected;  // invalid: not a colour
  } cases[] = {
      {"  10   20  30  40 ", QColor(10, 20, 30, 255)},
      {"10 20", QColor()},
      {"", QColor()},
      {"10 x 30", QColor(10, 0, 30)},
      {"10 20 256", QColor()},
      {"-1 20 30", QColor()},
  };
  for (const auto& c : cases) {
    const QColor parsed = parseColor(c.text);
    EXPECT_EQ(parsed.isValid(), c.expected.isValid()) << c.text;
    // Validity is compared for each row, the components only where a colour is expected.
    if (c.expected.isValid()) {
      EXPECT_EQ(parsed, c.expected) << c.text;
    }
  }
}

TEST(NumberTexts, OptionalBoundsAndStreamFormatting) {
  // A missing bound is written as "inf", and reading "inf" gives a missing bound again, so the
  // pair survives a round trip.
  EXPECT_EQ(optionalDoubleToText(std::nullopt, 2), "inf");
  EXPECT_EQ(optionalDoubleToText(2.5, 3), "2.500");
  // Text that is no number means no bound rather than zero, and "nan" must not slip through as a
  // value.
  for (const char* none : {"inf", "", "abc", "nan"})
    EXPECT_EQ(optionalDoubleFromText(none), std::nullopt) << none;
  EXPECT_EQ(optionalDoubleFromText("-12.25"), -12.25);

  EXPECT_EQ(toDoubleOrZero("3.5"), 3.5);
  // A decimal comma makes the whole text unreadable: the result is 0, not the 3 before the comma.
  EXPECT_EQ(toDoubleOrZero("3,5"), 0.0);

  // The texts have six significant digits without trailing zeros, like a default C++ stream. So
  // 123456 stays as it is, 1234567 is rounded to 1.23457e+06, and the exponent form starts at 1e6
  // and again below 0.0001.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},       {123456, "123456"},        {1234567, "1.23457e+06"}, {1e6, "1e+06"},
      {0.0001, "0.0001"}, {0.00001234, "1.234e-05"}, {-2.50, "-2.5"},          {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(doubleToText(c.value), c.text) << c.value;
  // The second argument counts significant digits, not decimals: 123.456 with 2 becomes 120.
  EXPECT_EQ(roundedDoubleToText(123.456, 2), "120");
}

TEST(UnitDisplayName, PluralOfKnownNamesOnly) {
  // Matching is case-sensitive, and a unit that is not known comes back unchanged, as "Meter" and
  // "US survey foot" do.
  const struct {
    const char* unit;
    const char* text;
  } cases[] = {{"meter", "meters"},     {"unit", "units"},
               {"degree", "degrees"},   {"radian", "radians"},
               {"gradian", "gradians"}, {"foot", "feet"},
               {"Meter", "Meter"},      {"US survey foot", "US survey foot"}};
  for (const auto& c : cases) EXPECT_EQ(unitDisplayName(c.unit), c.text);
  EXPECT_EQ(retouchingLevelName(1), "Geometry");
  EXPECT_EQ(retouchingLevelName(2), "Texture and geometry");
  EXPECT_EQ(retouchingLevelName(7), "None");
}

TEST(ToQDateTime, WholeSecondsAlsoBeyond2038) {
  using boost::posix_time::time_from_string;
  // The fraction is cut off, not rounded: 7.9 seconds become 7. The input is taken as UTC.
  EXPECT_EQ(toQDateTime(time_from_string("2020-03-04 05:06:07.900")).toUTC(),
            QDateTime(QDate(2020, 3, 4), QTime(5, 6, 7), Qt::UTC));
  // A signed 32-bit count of seconds ends in January 2038, so this date needs a wider type on the
  // whole way.
  EXPECT_EQ(toQDateTime(time_from_string("2100-01-01 00:00:00")).toUTC(),
            QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(SettingsKeyPrefix, IsTheProductNameAndOneWord) {
  const QString prefix = settingsKeyPrefix();
  EXPECT_TRUE(prefix.startsWith("Lumivox "));
  // The one space is the one after the product name, so what follows it holds no further space.
  EXPECT_EQ(prefix.count(' '), 1);
}

class BlockPresentation : public lvx::testing::GuiTest {
 protected:
  // The project must stay declared before the block: members are initialised in this order, and
  // the block's initialiser already uses the project.
  MasterKernel::Project project;
  MasterKernel::Block& block =
      *project.addBlock(std::make_unique<MasterKernel::Block>(&project, ""));
};

TEST_F(BlockPresentation, SummaryLines) {
  // Counts are listed even at zero, while downsampling and positioning have no line until they are
  // set.
  EXPECT_EQ(blockSummary(block), QStringList({"0 photo(s)", "0 control point(s)"}));
  lvx::testing::addPhotogroup(block, 1, MasterKernel::ImageSize{4000, 3000}, 3500.0, {1, 2, 3});
  // The rate shows as a rounded percentage: 0.456 becomes 46%.
  block.setPhotoDownsamplingRate(0.456);
  block.controlPoints().points.resize(2);
  block.setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
  EXPECT_EQ(blockSummary(block),
            QStringList({"3 photo(s)", "downsampling 46%", "2 control point(s)", "georeferenced"}));
  // Unloading replaces all the lines, although the block still holds its photos and points.
  block.setLoaded(false);
  EXPECT_EQ(blockSummary(block), QStringList({"The block was unloaded."}));
}

TEST_F(BlockPresentation, IconFollowsLoadingAndTheATJob) {
  EXPECT_EQ(blockIconPath(block), ":/LVXMaster/block.png");
  // Until here the block has no AT job and shows the plain icon; the loop needs the job to exist
  // before it can set a status.
  block.at().emplace(&block, block.id());
  const struct {
    JobStatus status;
    const char* icon;
  } cases[] = {{JobStatus::Pending, ":/LVXMaster/at_pending.png"},
               {JobStatus::Running, ":/LVXMaster/at_running.png"},
               {JobStatus::Failed, ":/LVXMaster/at_failed.png"},
               {JobStatus::Cancelled, ":/LVXMaster/at_cancelled.png"},
               {JobStatus::NotSubmitted, ":/LVXMaster/at_cancelled.png"},
               {JobStatus::Completed, ":/LVXMaster/block.png"}};
  // NotSubmitted shares the icon of Cancelled, and Completed returns to the plain block icon.
  for (const auto& c : cases) {
    block.at()->d().jobState.status = c.status;
    EXPECT_EQ(blockIconPath(block), c.icon) << jobStatusName(c.status).toStdString();
  }
  EXPECT_TRUE(samePicture(blockIcon(block), ":/LVXMaster/block.png"));
  // The job is set to running first, so that the check shows the unloaded icon winning over the
  // job's icon.
  block.at()->d().jobState.status = JobStatus::Running;
  block.setLoaded(false);
  EXPECT_EQ(blockIconPath(block), ":/LVXMaster/block_unloaded.png");
}

TEST_F(BlockPresentation, ProductionAndReconstructionTexts) {
  // Each object is handed over to its parent, and the references are used only while the fixture's
  // project lives.
  auto& reconstruction =
      *block.addReconstruction(std::make_unique<MasterKernel::Reconstruction>(&block, ""));
  auto& production =
      *reconstruction.addProduction(std::make_unique<MasterKernel::Production>(&reconstruction));
  // Without jobs the average is 0; there is no division by the job count.
  EXPECT_EQ(averageJobProgress(production), 0);
  production.setDriverName("Internal");
  // A completed job counts as 100 and one never submitted as 0, whatever the order.
  for (JobStatus status : {JobStatus::Completed, JobStatus::Completed, JobStatus::NotSubmitted})
    production.addJob(std::make_unique<MasterKernel::TileProductionJob>(&production))
        ->setStatus(status);
  EXPECT_EQ(averageJobProgress(production), 66);  // 200 / 3, truncated
  // The driver name "Internal" is not shown as such but as a reference 3D model, whereas "OBJ"
  // below appears unchanged.
  EXPECT_EQ(productionSummary(production),
            QStringList({"Reference 3D model production, 3 job(s)"}));
  production.setDriverName("OBJ");
  EXPECT_EQ(productionFormatName(production), "OBJ");

  using Mode = MasterKernel::ReconstructionSettings::GeometryPrecisionMode;
  const struct {
    Mode mode;
    const char* name;
  } precisions[] = {{Mode::Medium, "Medium precision"},
                    {Mode::High, "High precision"},
                    {Mode::Highest, "Highest precision"},
                    {Mode::Ultra, "Ultra precision"}};
  for (const auto& c : precisions) {
    // The settings are copied, changed in one field and set back, so the other fields keep their
    // values.
    MasterKernel::ReconstructionSettings settings = reconstruction.settings();
    settings.geometryPrecisionMode = c.mode;
    reconstruction.setSettings(settings);
    EXPECT_EQ(geometricPrecisionName(reconstruction), c.name);
  }
  EXPECT_EQ(tilingDescription(reconstruction), "No tiling");
}

class TileSelection : public lvx::testing::GuiTest {
 protected:
  // The file closes when the function returns, so the bytes are on disk before a caller opens the
  // path.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = scratchPath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(TileSelection, ReadsTrimmedNamesAndAppends) {
  // The text mixes both kinds of line end, blank lines, a line with only a tab, and a last line
  // without an end.
  const QString path =
      write("tiles.txt", "Tile_+000_+001\r\n\r\n   Tile_+002_+001  \r\n\t\nTile_3");
  QStringList names{"kept"};
  ASSERT_TRUE(readTileSelection(path, names));
  EXPECT_EQ(names, QStringList({"kept", "Tile_+000_+001", "Tile_+002_+001", "Tile_3"}));
  // A failed read returns false and leaves the list alone, hence still four names.
  EXPECT_FALSE(readTileSelection(scratchPath("missing.txt"), names));
  EXPECT_EQ(names.size(), 4);
}

TEST_F(TileSelection, WritesOneNonEmptyNameALine) {
  const QString path = scratchPath("out.txt");
  // Empty names are skipped, and the last name gets its line end too.
  ASSERT_TRUE(writeTileSelection(path, {"a", "", "b c", ""}));
  EXPECT_EQ(read(path), "a\nb c\n");
  // The missing folder is not created; the write fails.
  EXPECT_FALSE(writeTileSelection(scratchPath("no folder/out.txt"), {"a"}));
}

TEST_F(TileSelection, DialogsLoadSaveAndReportUnreadableFiles) {
  QWidget parent;
  const QString path = write("mine.txt", "x\ny\n");
  QStringList names{"w"};
  {
    // The driver must know its answers before the call below, because a modal dialog blocks until
    // it is closed.
    lvx::testing::ModalDialogDriver driver;
    driver.expectFileDialog(path);
    loadTileSelection(&parent, names, scratchPath(""));
  }
  EXPECT_EQ(names, QStringList({"w", "x", "y"}));
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expectFileDialog(QString());  // cancelled
    loadTileSelection(&parent, names, scratchPath(""));
  }
  EXPECT_EQ(names.size(), 3);
  {
    // A link to nothing cannot be read: the box names the file alone, and the list stays.
    const QString broken = scratchPath("broken.txt");
    ASSERT_TRUE(QFile::link(scratchPath("nothing.txt"), broken));
    lvx::testing::ModalDialogDriver driver;
    driver.expect("unreadable file", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      // A dialog that asks for an existing file would refuse the dangling link, so the mode is
      // loosened before accepting.
      files->setFileMode(QFileDialog::AnyFile);
      lvx::testing::fillFileDialog(files, broken);
      // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
      // file dialog's own version still runs.
      static_cast<QDialog*>(files)->accept();
    });
    driver.expectMessageBox("Error", "Could not open file 'broken.txt'", "OK");
    loadTileSelection(&parent, names, scratchPath(""));
  }
  EXPECT_EQ(names.size(), 3);
  {
    lvx::testing::ModalDialogDriver driver;
    driver.expect("proposed name", [&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_TRUE(files);
      // Nothing has been typed at this point, so the selected file is the name that the save
      // dialog proposes.
      EXPECT_EQ(files->selectedFiles().value(0), scratchPath("tiles.txt"));
      static_cast<QDialog*>(files)->accept();
    });
    // The folder goes in without its last character here, while the loads pass it whole.
    saveTileSelection(&parent, names, scratchPath("").chopped(1));
  }
  EXPECT_EQ(read(scratchPath("tiles.txt")), "w\nx\ny\n");
}

}  // namespace
}  // namespace lvx::master
