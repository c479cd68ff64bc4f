#pragma once

#include <QString>

namespace lvx::master {

// The anchor of a text and a link target, both escaped: "<a href="target">text</a>".
QString htmlLink(const QString& text, const QString& target);

// What an item page's header shows in place of an empty description: "enter your description
// here" (translated in the context "QObject") in a grey italic 8-point span.
QString descriptionPlaceholderHtml();

}  // namespace lvx::master
