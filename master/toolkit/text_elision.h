#pragma once

// Shortened texts for one-line labels.

#include <QFont>
#include <QString>

namespace lvx::master {

// The text when it has at most `maxLength` characters; else its first `maxLength` characters and
// "... ", and `*cut` (when given) is set.
QString truncateText(const QString& text, int maxLength, bool* cut = nullptr);

// The first line of the text cut to 80 characters; "... " ends it and `*cut` is set whenever
// anything of the text is left out (a longer line, or further lines).
QString firstLineElided(const QString& text, bool* cut = nullptr);

// The text when it is narrower than `maxWidth` pixels in `font`; else cut from its end by the
// excess width over the font's average character width, in characters, and ended with "... ".
QString elideToWidth(const QString& text, const QFont& font, int maxWidth, bool* cut = nullptr);

}  // namespace lvx::master
