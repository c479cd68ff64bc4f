/*
 * Pins down the cleaning of file names and the numbering of taken paths. The first two tests work
 * on strings alone; those of UniqueFilePath create real files and folders in the scratch folder,
 * since the functions ask the file system what exists.
 */
#include "master/toolkit/file_names.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"

namespace lvx::master {
namespace {

using lvx::testing::GuiTest;

// The replacement keeps the length, except that the empty name grows to one character.
TEST(SanitizeFileName, ReplacesForbiddenAndControlCharactersAndUnusableNames) {
  const struct {
    QString name;
    QString expected;
  } cases[] = {
      {"a/b\\c:d", "a_b_c_d"},
      {"x*y?z\"w<v>u|t", "x_y_z_w_v_u_t"},
      {"my file.v2.txt", "my file.v2.txt"},
      {QString("tab\there") + QChar(0x7f), "tab_here_"},
      {"", "_"},
      {".", "_"},
      {"..", "__"},
      {"...", "..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitizeFileName(c.name, QLatin1Char('_')), c.expected) << c.name.toStdString();
}

TEST(HasInvalidFileNameCharacter, FindsEachOfTheNine) {
  for (QChar c : QStringLiteral("\\/:*?\"<>|"))
    EXPECT_TRUE(hasInvalidFileNameCharacter(QStringLiteral("ab") + c + "cd")) << c.toLatin1();
  EXPECT_FALSE(hasInvalidFileNameCharacter(QStringLiteral("Block 1 (copy).v2")));
  EXPECT_FALSE(hasInvalidFileNameCharacter(QString()));
}

class UniqueFilePath : public GuiTest {
 protected:
  // Creates an empty file, as only its existence matters. EXPECT_TRUE is used because the ASSERT
  // macros cannot stand in a function that returns a value.
  QString touch(const QString& name) {
    const QString path = scratchPath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
  }
};

TEST_F(UniqueFilePath, CountsFromTwoBeforeTheExtension) {
  const QString free = scratchPath("free.txt");
  EXPECT_EQ(uniqueFilePath(free), free);
  const QString a = touch("a.txt");
  EXPECT_EQ(uniqueFilePath(a), scratchPath("a (2).txt"));
  touch("a (2).txt");
  EXPECT_EQ(uniqueFilePath(a), scratchPath("a (3).txt"));
  // Only the last dot starts the extension.
  const QString archive = touch("data.tar.gz");
  EXPECT_EQ(uniqueFilePath(archive), scratchPath("data.tar (2).gz"));
}

TEST_F(UniqueFilePath, NumbersAFolderWithoutExtension) {
  // Without the folder the path would be free and the next check meaningless, so the test stops
  // here on failure.
  ASSERT_TRUE(QDir(scratchPath("")).mkdir("Project"));
  EXPECT_EQ(uniqueFilePath(scratchPath("Project")), scratchPath("Project (2)"));
}

TEST_F(UniqueFilePath, DashFormReplacesATrailingCounter) {
  const QString tile = touch("tile-3.obj");
  // Counting restarts at 2 instead of going on from 3, so the lower free number is taken.
  EXPECT_EQ(uniqueFilePathWithDash(tile), scratchPath("tile-2.obj"));
  touch("tile-2.obj");
  // Now 2 and 3 both exist, which makes 4 the first free number.
  EXPECT_EQ(uniqueFilePathWithDash(tile), scratchPath("tile-4.obj"));
  // A dash followed by something else than an integer stays part of the name.
  const QString named = touch("tile-a.obj");
  EXPECT_EQ(uniqueFilePathWithDash(named), scratchPath("tile-a-2.obj"));
}

}  // namespace
}  // namespace lvx::master
