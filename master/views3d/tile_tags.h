#pragma once

// The tags users put on a reconstruction's tiles for quality control, their colours, and the
// texts the tile tools show about them. Usable without a 3D view: the reconstruction page builds
// its tag menus from the same table.

#include <QString>

#include <osg/Vec4>

#include <string>
#include <vector>

class QWidget;

namespace lvx::master {

struct TileTagType {
  QString name;        // stored as the tile's tag (entry 0 is never stored)
  std::string colour;  // six hexadecimal digits, red, green, blue
};

// "No tag" (white), then "Type 1" to "Type 5", in this order.
const std::vector<TileTagType>& tileTagTypes();
// The table index of a stored tag: 0 for the empty tag, -1 for a text that names no entry.
int tileTagIndex(const QString& tag);
// The index of a tag in the tag combo box (item 1 is a separator): 0 for an empty or unknown
// tag, else the table index plus 1.
int tagComboIndex(const QString& tag);
// The tag a combo text or menu text stands for: the name of entry 0 is the empty tag.
QString storedTag(const QString& text);

// The colours of a tile's box: the outline (edges) and the translucent faces.
struct TileBoxColours {
  osg::Vec4 edge;
  osg::Vec4 face;
};
// From the tile's tag, its state and whether tags are shown. A tag outside the table draws like
// "Type 5".
TileBoxColours tileBoxColours(const QString& tag, bool selected, bool hovered, bool tagsShown);

// The tag statistics page for the tags of every tile ("" for untagged): one row per table entry
// with count, total and percentage, "No tag" last. No tile gives 0/0 and 0.00%.
QString tagStatisticsHtml(const std::vector<QString>& tags);

// "%1/%2 tile selected", plural from two tiles on.
QString selectedTilesText(int selected, int total);

// Appends "*" to a window title when modified (once), removes it otherwise.
void setTitleModifiedMark(QWidget* widget, bool modified);

}  // namespace lvx::master
