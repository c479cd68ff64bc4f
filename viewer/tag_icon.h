#pragma once

#include <QIcon>

#include <string>

namespace lvx::viewer {

// A 10 x 10 icon filled with the colour of a six-digit colour text (white when unreadable).
QIcon tagIcon(const std::string& colourText);

}  // namespace lvx::viewer
