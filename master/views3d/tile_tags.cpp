/*
 * Derives what the tile tools show about tags from one static table. The combo index, box colours
 * and statistics all look tags up through tileTagIndex and each treats its 0 (untagged) and -1
 * (unknown) in its own way. User-visible names come from the table, while the empty string is what
 * a tile stores for "No tag"; storedTag converts from the first form to the second.
 */
#include "master/views3d/tile_tags.h"

#include <QCoreApplication>
#include <QWidget>

#include <array>

#include "viewer/scene_helpers.h"

namespace lvx::master {

namespace {

// Free functions have no class context of their own, so the texts are looked up under the dialog's
// name.
QString tr(const char* text) {
  return QCoreApplication::translate("Dlg_internalTiles3dView", text);
}

}  // namespace

const std::vector<TileTagType>& tileTagTypes() {
  static const std::vector<TileTagType> types{
      {QStringLiteral("No tag"), "FFFFFF"}, {QStringLiteral("Type 1"), "FF7070"},
      {QStringLiteral("Type 2"), "FFB370"}, {QStringLiteral("Type 3"), "96B0E0"},
      {QStringLiteral("Type 4"), "B98FCC"}, {QStringLiteral("Type 5"), "74ED92"}};
  return types;
}

int tileTagIndex(const QString& tag) {
  if (tag.isEmpty()) return 0;
  const auto& types = tileTagTypes();
  // Starts at 1, so the literal text "No tag" gives -1 and not 0; a combo text has to pass through
  // storedTag first.
  for (std::size_t k = 1; k < types.size(); ++k)
    if (types[k].name == tag) return static_cast<int>(k);
  return -1;
}

int tagComboIndex(const QString& tag) {
  const int index = tileTagIndex(tag);
  return index <= 0 ? 0 : index + 1;
}

QString storedTag(const QString& text) { return text == tileTagTypes()[0].name ? QString() : text; }

TileBoxColours tileBoxColours(const QString& tag, bool selected, bool hovered, bool tagsShown) {
  // Edge and selected-face colours of "Type 1" to "Type 5"; the other faces take the table's.
  static const std::array<const char*, 5> edges{"E80000", "E66B00", "1A43C9", "750CA6", "009C27"};
  static const std::array<const char*, 5> selectedFaces{"AB0707", "B05302", "5683D6", "A751CF",
                                                        "4E7858"};
  TileBoxColours colours;
  if (tagsShown && !tag.isEmpty()) {
    int index = tileTagIndex(tag);
    // The tag is not empty here, so only -1 is redirected. Both colour arrays lack an entry for
    // "No tag", hence index - 1: "Type 5" reads slot 4, the last one.
    if (index <= 0) index = 5;
    colours.edge = viewer::colourOf(edges[index - 1], 0.8f);
    colours.face = viewer::colourOf(
        selected ? std::string(selectedFaces[index - 1]) : tileTagTypes()[index].colour, 0.4f);
  } else {
    colours.edge = viewer::colourOf("FFFFFF", 0.8f);
    colours.face = viewer::colourOf("FFFFFF", selected ? 0.4f : 0.0f);
  }
  // Runs last so that hovering outranks selection and selection outranks the tag, for the edge
  // only. A hovered, selected "Type 3" gets edge 04D8DB but keeps its face 5683D6.
  if (hovered)
    colours.edge = viewer::colourOf(selected ? "04D8DB" : "FFFF00", 0.8f);
  else if (selected)
    colours.edge = viewer::colourOf("80F2FF", 0.8f);
  return colours;
}

QString tagStatisticsHtml(const std::vector<QString>& tags) {
  const auto& types = tileTagTypes();
  std::vector<int> counts(types.size(), 0);
  for (const QString& tag : tags) {
    const int index = tileTagIndex(tag);
    // An unknown tag is left out of the rows but stays in the total, so the percentages can add up
    // to less than 100.
    if (index >= 0) ++counts[static_cast<std::size_t>(index)];
  }
  const int total = static_cast<int>(tags.size());
  // Closes the name cell the caller left open, adds the count and percentage cells and ends the
  // row.
  const auto cells = [&](std::size_t index) {
    // An empty reconstruction reads 0.00% rather than dividing by zero.
    const double percent = total > 0 ? counts[index] * 100.0 / total : 0.0;
    return QStringLiteral("</td><td width=\"10%\" align=\"center\">") +
           QString::number(counts[index]) + QStringLiteral("/") + QString::number(total) +
           QStringLiteral("</td><td width=\"10%\" align=\"center\">") +
           QString::number(percent, 'f', 2) + QStringLiteral("%</td></tr>");
  };
  QString html = QStringLiteral("<!DOCTYPE html>\n<html>\n<body>\n<h1>&nbsp;</h1>");
  html += QStringLiteral(
              "<center><table border=\"1\" cellspacing=\"0\" cellpadding=\"8\" width=\"300px\" "
              "><tr><th></th><th>") +
          tr("Tag") + QStringLiteral("</th><th>") + tr("Number") + QStringLiteral("</th><th>") +
          tr("Percentage") + QStringLiteral("</th></tr>");
  for (std::size_t k = 1; k < types.size(); ++k)
    html += QStringLiteral("<tr><td width=\"7%\" bgcolor=\"#") +
            QString::fromStdString(types[k].colour) + QStringLiteral("\"></td><td width=\"30%\">") +
            types[k].name.toHtmlEscaped() + cells(k);
  html += QStringLiteral("<tr><td width=\"7%\"></td><td width=\"30%\">") +
          types[0].name.toHtmlEscaped() + cells(0);
  html += QStringLiteral("</table></center>\n</body></html>");
  return html;
}

QString selectedTilesText(int selected, int total) {
  // The total decides the plural, not the selection: 1 of 5 reads "tiles", 0 of 0 reads "tile".
  return (total < 2 ? tr("%1/%2 tile selected") : tr("%1/%2 tiles selected"))
      .arg(selected)
      .arg(total);
}

void setTitleModifiedMark(QWidget* widget, bool modified) {
  QString title = widget->windowTitle();
  // Looking at the title itself, with no stored flag, keeps repeated calls from adding a second
  // star or cutting off a letter.
  const bool marked = title.endsWith(QLatin1Char('*'));
  if (modified && !marked)
    widget->setWindowTitle(title + QLatin1Char('*'));
  else if (!modified && marked)
    widget->setWindowTitle(title.left(title.size() - 1));
}

}  // namespace lvx::master
