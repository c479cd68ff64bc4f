/*
 * Checks the three ways of shortening a text at their limits, where a text just fits or is just
 * cut, together with the flag that reports a cut.
 */
#include "master/toolkit/text_elision.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include "testing/gui/qt_print.h"

namespace lvx::master {
namespace {

TEST(FirstLineElided, KeepsTheFirstLineAndTellsWhetherAnythingIsLeftOut) {
  const QString hundred(100, QLatin1Char('x'));
  // A line of exactly 80 characters stays whole, while a short line followed by another counts as
  // cut.
  const struct {
    QString text;
    QString expected;
    bool cut;
  } cases[] = {
      {hundred, QString(80, QLatin1Char('x')) + "... ", true},
      {QString(80, QLatin1Char('y')), QString(80, QLatin1Char('y')), false},
      {"first\nsecond", "first... ", true},
      {hundred + "\nsecond", QString(80, QLatin1Char('x')) + "... ", true},
      {"one short line", "one short line", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    bool cut = !c.cut;  // the function clears the flag itself
    EXPECT_EQ(firstLineElided(c.text, &cut), c.expected);
    EXPECT_EQ(cut, c.cut) << c.text.toStdString();
  }
}

TEST(TruncateText, CutsOnlyLongerTexts) {
  // Starts as false because truncateText does not touch the flag when the text fits.
  bool cut = false;
  EXPECT_EQ(truncateText("abcdef", 6, &cut), "abcdef");
  EXPECT_FALSE(cut);
  EXPECT_EQ(truncateText("abcdefg", 6, &cut), "abcdef... ");
  EXPECT_TRUE(cut);
}

TEST(ElideToWidth, CutsTextsThatReachTheWidth) {
  const QFont font = QApplication::font();
  // Widths are measured in the font in use, so the expected results do not depend on which font is
  // installed.
  const QFontMetrics metrics(font);
  const QString text = QStringLiteral("Reconstruction of the north facade");
  const int width = metrics.horizontalAdvance(text);

  bool cut = false;
  EXPECT_EQ(elideToWidth(text, font, width + 1, &cut), text);
  EXPECT_FALSE(cut);

  // Exactly as wide as the limit: nothing to take away, but still marked as cut.
  EXPECT_EQ(elideToWidth(text, font, width, &cut), text + "... ");
  EXPECT_TRUE(cut);

  // Ten average widths below the full width, so ten characters have to go. The call below passes
  // no flag, which must work too.
  const int limit = width - 10 * metrics.averageCharWidth();
  const int removed =
      static_cast<int>(static_cast<float>(width - limit) / float(metrics.averageCharWidth()));
  EXPECT_EQ(elideToWidth(text, font, limit), text.left(text.size() - removed) + "... ");
  EXPECT_EQ(removed, 10);
}

}  // namespace
}  // namespace lvx::master
