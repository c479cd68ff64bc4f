#pragma once

#include <QString>

namespace lvx::master {

// The anchor of a text and a link target, both escaped: "<a href="target">text</a>".
QString htmlLink(const QString& text, const QString& target);

// A tool tip that shows the text as written: Qt reads a tool tip that looks like markup as rich
// text, so such a text goes in escaped.
QString plainToolTip(const QString& text);

}  // namespace lvx::master
