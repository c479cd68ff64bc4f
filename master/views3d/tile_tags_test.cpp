// The tag table, box colours, statistics page and texts of the tile tools, and the working copy
// of the tiles with its block selection.
#include "master/views3d/tile_tags.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "kernel/production/drivers/driver_testing.h"
#include "master/views3d/tile_edit_state.h"
#include "testing/gui/qt_print.h"

namespace lvx::master {
namespace {

// Splits six hexadecimal digits into channels from 0 to 1: "FF7070" gives 1, 112/255 and 112/255.
// The test compares with EXPECT_EQ, so the division has to round exactly as in the tested colours.
osg::Vec4 rgba(const char* hex, float alpha) {
  const unsigned v = std::stoul(hex, nullptr, 16);
  return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, alpha};
}

TEST(TileTags, TableOrderNamesAndComboIndices) {
  const auto& types = tileTagTypes();
  ASSERT_EQ(types.size(), 6u);
  EXPECT_EQ(types[0].name, "No tag");
  EXPECT_EQ(types[2].name, "Type 2");
  EXPECT_EQ(types[2].colour, "FFB370");
  EXPECT_EQ(types[5].colour, "74ED92");
  // The last three rows pin the strict lookup: the case must match, an unknown text is -1, and so
  // is "No tag", which is a display name and not a stored tag. All three still select combo item
  // 0.
  const struct {
    const char* tag;
    int table, combo;
  } cases[] = {{"", 0, 0},        {"Type 1", 1, 2}, {"Type 5", 5, 6},
               {"type 1", -1, 0}, {"Other", -1, 0}, {"No tag", -1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(tileTagIndex(c.tag), c.table) << c.tag;
    EXPECT_EQ(tagComboIndex(c.tag), c.combo) << c.tag;
  }
  EXPECT_EQ(storedTag("No tag"), "");
  EXPECT_EQ(storedTag("Type 3"), "Type 3");
}

TEST(TileTags, BoxColoursFollowTagStateAndDisplay) {
  // Edge alpha is 0.8 in every row, so only the face alpha is listed. The rows cover each rank of
  // the edge colour: tag, selected, hovered, and both together.
  const struct {
    const char* tag;
    bool selected, hovered, tagsShown;
    const char* edge;
    const char* face;
    float faceAlpha;
  } cases[] = {
      {"Type 1", false, false, true, "E80000", "FF7070", 0.4f},
      {"Type 1", true, false, true, "80F2FF", "AB0707", 0.4f},
      {"Type 2", false, true, true, "FFFF00", "FFB370", 0.4f},
      {"Type 3", true, true, true, "04D8DB", "5683D6", 0.4f},
      {"Type 4", false, false, true, "750CA6", "B98FCC", 0.4f},
      {"Type 5", false, false, true, "009C27", "74ED92", 0.4f},
      // A tag outside the table draws like "Type 5".
      {"Roof", true, false, true, "80F2FF", "4E7858", 0.4f},
      {"Roof", false, false, true, "009C27", "74ED92", 0.4f},
      // Tags hidden, or no tag: white, faces invisible unless selected.
      {"Type 1", false, false, false, "FFFFFF", "FFFFFF", 0.0f},
      {"", true, false, true, "80F2FF", "FFFFFF", 0.4f},
      {"", false, true, false, "FFFF00", "FFFFFF", 0.0f},
  };
  for (const auto& c : cases) {
    const TileBoxColours colours = tileBoxColours(c.tag, c.selected, c.hovered, c.tagsShown);
    EXPECT_EQ(colours.edge, rgba(c.edge, 0.8f)) << c.tag << c.selected << c.hovered;
    EXPECT_EQ(colours.face, rgba(c.face, c.faceAlpha)) << c.tag << c.selected << c.hovered;
  }
}

TEST(TileTags, StatisticsPageOfTenTiles) {
  // Ten default strings are ten untagged tiles. Three become "Type 2", one "Type 5" and one
  // "Roof", which leaves 5 for the "No tag" row.
  std::vector<QString> tags(10);
  tags[1] = tags[4] = tags[7] = "Type 2";
  tags[2] = "Type 5";
  tags[3] = "Roof";  // counted in the total, shown nowhere
  // The four values go in through one arg call. A percent sign without a digit after it is no
  // placeholder, so the widths and the sign after %4 stay as they are.
  const QString row =
      "<tr><td width=\"7%\" bgcolor=\"#%1\"></td><td width=\"30%\">%2</td>"
      "<td width=\"10%\" align=\"center\">%3/10</td>"
      "<td width=\"10%\" align=\"center\">%4%</td></tr>";
  const QString expected =
      "<!DOCTYPE html>\n<html>\n<body>\n<h1>&nbsp;</h1>"
      "<center><table border=\"1\" cellspacing=\"0\" cellpadding=\"8\" width=\"300px\" >"
      "<tr><th></th><th>Tag</th><th>Number</th><th>Percentage</th></tr>" +
      row.arg("FF7070", "Type 1", "0", "0.00") + row.arg("FFB370", "Type 2", "3", "30.00") +
      row.arg("96B0E0", "Type 3", "0", "0.00") + row.arg("B98FCC", "Type 4", "0", "0.00") +
      row.arg("74ED92", "Type 5", "1", "10.00") +
      "<tr><td width=\"7%\"></td><td width=\"30%\">No tag</td>"
      "<td width=\"10%\" align=\"center\">5/10</td>"
      "<td width=\"10%\" align=\"center\">50.00%</td></tr>"
      "</table></center>\n</body></html>";
  EXPECT_EQ(tagStatisticsHtml(tags), expected);
}

TEST(TileTags, StatisticsWithoutTilesShowZeroPercent) {
  const QString html = tagStatisticsHtml({});
  // One match for each of the six table entries, so no row may be dropped when there are no tiles.
  EXPECT_EQ(html.count("0/0"), 6);
  EXPECT_EQ(html.count("0.00%"), 6);
  // A floating-point 0 / 0 would not crash but print as "nan", which is why the text is searched
  // for it.
  EXPECT_FALSE(html.contains("nan", Qt::CaseInsensitive));
}

TEST(TileTags, CountTextAndTitleMark) {
  EXPECT_EQ(selectedTilesText(0, 1), "0/1 tile selected");
  EXPECT_EQ(selectedTilesText(1, 1), "1/1 tile selected");
  EXPECT_EQ(selectedTilesText(1, 5), "1/5 tiles selected");
  EXPECT_EQ(selectedTilesText(0, 0), "0/0 tile selected");

  // Qt lets a widget be built only while a QApplication exists, so the test program has to provide
  // one.
  QWidget window;
  window.setWindowTitle("Selection");
  setTitleModifiedMark(&window, true);
  // The second call must change nothing: one star after two marks, and below, no letter lost after
  // two removals.
  setTitleModifiedMark(&window, true);
  EXPECT_EQ(window.windowTitle(), "Selection*");
  setTitleModifiedMark(&window, false);
  setTitleModifiedMark(&window, false);
  EXPECT_EQ(window.windowTitle(), "Selection");
}

// Nine tiles of 10 m in a 3 x 3 grid, named by column and row.
struct Grid {
  // Adds the tiles row by row, so tile k lies in column k % 3 and row k / 3, and at() counts on
  // this order. Names put the column first: "Tile_21" is column 2, row 1, at index 5, with x from
  // 20 to 30 and y from 10 to 20.
  Grid() : f("LVX") {
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        f.addTile("Tile_" + std::to_string(column) + std::to_string(row),
                  {column * 10.0, row * 10.0, 0, column * 10.0 + 10, row * 10.0 + 10, 5});
  }
  MasterKernel::InternalTile* at(int column, int row) { return &f.recons->tile(row * 3 + column); }
  lvx::testing::ProductionFixture f;
};

TEST(TileEditState, CopiesTilesInLayoutOrderAndWritesBackOnlyWhenApplied) {
  Grid grid;
  grid.at(1, 1)->setTag("Type 2");
  grid.at(1, 1)->setDescription("roof");
  TileEditState state;
  state.reset(*grid.f.recons);
  ASSERT_EQ(state.size(), 9u);
  // Row 1 times 3 plus column 2 gives 5.
  EXPECT_EQ(state.indexOf(grid.at(2, 1)), 5);
  EXPECT_EQ(state.find(grid.at(1, 1))->tag, "Type 2");
  EXPECT_EQ(state.find(nullptr), nullptr);

  // Selected in reverse: returned in layout order.
  for (int k : {8, 3, 0}) state.entries()[k].selected = true;
  const auto selected = state.selectedTiles();
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0], &grid.f.recons->tile(0));
  EXPECT_EQ(selected[2], &grid.f.recons->tile(8));

  // Edits the working copy only; the tile must still show its empty tag until applyToTiles runs.
  state.find(grid.at(0, 0))->tag = "Type 1";
  state.find(grid.at(1, 1))->tag = "";
  EXPECT_EQ(grid.at(0, 0)->tag(), "");
  state.applyToTiles();
  EXPECT_EQ(grid.at(0, 0)->tag(), "Type 1");
  // A cleared tag has to overwrite the stored "Type 2", so an empty entry may not be skipped when
  // writing back.
  EXPECT_EQ(grid.at(1, 1)->tag(), "");
  // The description was never edited and must survive the round trip through the copy.
  EXPECT_EQ(grid.at(1, 1)->description(), "roof");
}

TEST(TileEditState, BlockBetweenAnchorAndHoveredTileInEitherOrder) {
  Grid grid;
  // Gives the names, without the "Tile_" prefix and in layout order, of the tiles lying wholly in
  // the block between an anchor and a hovered tile, each given as column and row. No block gives
  // an empty string.
  const auto inBlock = [&](int ac, int ar, int hc, int hr) {
    const auto range = blockBetween(grid.at(ac, ar)->box(), grid.at(hc, hr)->box());
    std::string names;
    for (int k = 0; k < 9; ++k)
      if (range && boxInside(grid.f.recons->tile(k).box(), *range))
        names += grid.f.recons->tile(k).name().substr(5) + " ";
    return names;
  };
  // The boxes span x 0 to 10 and 10 to 20, y 0 to 10 and 20 to 30, so the block is x 0 to 20, y 0
  // to 30: two columns of three tiles.
  EXPECT_EQ(inBlock(0, 0, 1, 2), "00 10 01 11 02 12 ");
  EXPECT_EQ(inBlock(2, 2, 1, 0), "10 20 11 21 12 22 ");
  // The axes are ordered separately: in x the hovered tile has the smaller minimum, in y the
  // anchor has. The block is x 0 to 30, y 0 to 20.
  EXPECT_EQ(inBlock(2, 0, 0, 1), "00 10 20 01 11 21 ");
  EXPECT_EQ(inBlock(1, 1, 1, 1), "11 ");
  // One unset bound in either box is enough to give no block.
  EXPECT_FALSE(blockBetween(MasterKernel::OptionalBox(0, 1, 0, 1, {}, 1), grid.at(0, 0)->box()));
}

TEST(TileEditState, TileContainingTakesTheFirstTileInLayoutOrder) {
  Grid grid;
  MasterKernel::Reconstruction& r = *grid.f.recons;
  // x 15 falls in column 1 and y 25 in row 2.
  EXPECT_EQ(r.tileContaining({15, 25, 2}), grid.at(1, 2));
  // On the border of two tiles: the earlier one.
  EXPECT_EQ(r.tileContaining({10, 5, 0}), grid.at(0, 0));
  // The tiles end at height 5, so a point at 6 is outside even though its x and y match a tile.
  EXPECT_EQ(r.tileContaining({15, 25, 6}), nullptr);
  EXPECT_EQ(r.tileContaining({-1, 5, 1}), nullptr);
}

}  // namespace
}  // namespace lvx::master
