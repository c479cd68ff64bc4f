#pragma once

#include <QString>

namespace lvx::master {

// The anchor of a text and a link target, both escaped: "<a href="target">text</a>".
QString htmlLink(const QString& text, const QString& target);

}  // namespace lvx::master
