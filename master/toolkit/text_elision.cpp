/*
 * Shortens texts by character count, to their first line or to a pixel width, and ends the cut
 * ones with the same mark.
 */
#include "master/toolkit/text_elision.h"

#include <QFontMetrics>

namespace lvx::master {

namespace {

const QString kEllipsis = QStringLiteral("... ");

// The flag is optional, so it is written through here, where null is ignored.
void set(bool* flag, bool value) {
  if (flag) *flag = value;
}

}  // namespace

QString truncateText(const QString& text, int maxLength, bool* cut) {
  // The flag is left untouched here, so a caller has to initialise it.
  if (text.size() <= maxLength) return text;
  set(cut, true);
  return text.left(maxLength) + kEllipsis;
}

QString firstLineElided(const QString& text, bool* cut) {
  constexpr int kMaxLength = 80;
  set(cut, false);
  const int lineFeed = text.indexOf(QLatin1Char('\n'));
  if (lineFeed < 0) return truncateText(text, kMaxLength, cut);
  bool lineCut = false;
  QString line = truncateText(text.left(lineFeed), kMaxLength, &lineCut);
  // A line cut by length already ends with the mark; a short one gets it here, as "first\nsecond"
  // becomes "first... ".
  if (!lineCut) line += kEllipsis;
  set(cut, true);
  return line;
}

QString elideToWidth(const QString& text, const QFont& font, int maxWidth, bool* cut) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(text);
  if (width < maxWidth) return text;
  const float average = static_cast<float>(metrics.averageCharWidth());
  const int excess =
      average > 0 ? static_cast<int>(static_cast<float>(width - maxWidth) / average) : text.size();
  set(cut, true);
  // The lower bound matters because left() returns the whole text for a negative length.
  return text.left(std::max(0, text.size() - excess)) + kEllipsis;
}

}  // namespace lvx::master
