/*
 * Checks which entries the tag policy widget offers and what each policy does to a small set of
 * tiles. Entries are chosen by their index in the combo box, where separators count too, so the
 * expected numbers depend on the order in which the widget adds its entries.
 */
#include "master/pages/reconstruction/w_reset_tags.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>

#include "kernel/reconstruction/internal_tile.h"
#include "master/pages/reconstruction/tile_rows.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/screenshot.h"

namespace lvx::master {
namespace {

class ResetTags : public lvx::testing::GuiTest {
 protected:
  QComboBox* choice(W_resetTags& widget) {
    return widget.findChild<QComboBox*>("pcbTagChangeChoice");
  }
  // Three tiles: untagged, "Type 1" and a tag of no type.
  void makeTiles() {
    // The third tag matches no known type, which shows that keeping and replacing tags do not
    // depend on the list of types.
    const char* tags[] = {"", "Type 1", "roof"};
    for (const char* tag : tags) {
      tiles.push_back(std::make_unique<MasterKernel::InternalTile>(nullptr));
      tiles.back()->setTag(tag);
    }
  }
  // The pointers stay owned by the fixture and are valid only until the tiles are cleared.
  std::vector<MasterKernel::InternalTile*> pointers() {
    std::vector<MasterKernel::InternalTile*> list;
    for (auto& tile : tiles) list.push_back(tile.get());
    return list;
  }
  std::vector<std::string> tagsNow() {
    std::vector<std::string> list;
    for (auto& tile : tiles) list.push_back(tile->tag());
    return list;
  }
  std::vector<std::unique_ptr<MasterKernel::InternalTile>> tiles;
};

TEST_F(ResetTags, OffersKeepClearAndEachTagTypeAfterTheFirst) {
  W_resetTags widget(nullptr, tagPolicyTypes());
  QComboBox* box = choice(widget);
  // Keep, separator, clear, separator and five types make nine; "Type n" stands at index n + 3.
  ASSERT_EQ(box->count(), 9);
  EXPECT_EQ(box->itemText(0), "Keep tags");
  EXPECT_EQ(box->itemText(2), "Clear tags");
  EXPECT_EQ(box->itemText(4), "Set to Type 1");
  EXPECT_EQ(box->itemText(8), "Set to Type 5");
  for (int separator : {1, 3}) {
    // Qt marks a combo box separator with this accessible description.
    EXPECT_EQ(box->itemData(separator, Qt::AccessibleDescriptionRole).toString(), "separator");
    EXPECT_FALSE(box->model()->flags(box->model()->index(separator, 0)) & Qt::ItemIsSelectable);
  }
  EXPECT_EQ(box->currentIndex(), 0);
  const QImage icon = box->itemIcon(4).pixmap(10, 10).toImage();
  EXPECT_EQ(icon.size(), QSize(10, 10));
  EXPECT_EQ(icon.pixelColor(5, 5), QColor("#FF7070"));
  widget.show();
  box->showPopup();
  lvx::testing::saveScreenshot(box->view()->window(), "choices");
  box->hidePopup();

  // With only the type for untagged tiles there is no "Set to" entry, leaving keep, clear and
  // their two separators.
  W_resetTags bare(nullptr, {{"No tag", "FFFFFF"}});
  EXPECT_EQ(choice(bare)->count(), 4);
}

TEST_F(ResetTags, AppliesTheChosenPolicyToEveryListedTile) {
  struct Case {
    int entry;
    std::vector<std::string> tags;
  };
  // Entry 6 is "Set to Type 3", as 3 + 3 = 6; it also overwrites the empty tag and "roof".
  for (const Case& c : {Case{0, {"", "Type 1", "roof"}}, Case{2, {"", "", ""}},
                        Case{6, {"Type 3", "Type 3", "Type 3"}}}) {
    SCOPED_TRACE(c.entry);
    // The policy writes into the tiles, so each case needs new ones with the starting tags.
    tiles.clear();
    makeTiles();
    W_resetTags widget(nullptr, tagPolicyTypes());
    choice(widget)->setCurrentIndex(c.entry);
    widget.applyTagPolicy(pointers());
    EXPECT_EQ(tagsNow(), c.tags);
  }
  W_resetTags widget(nullptr, tagPolicyTypes());
  choice(widget)->setCurrentIndex(6);
  EXPECT_EQ(widget.chosenTag(), "Type 3");  // the name, not the entry's text
  // An empty list is accepted and changes nothing.
  widget.applyTagPolicy(std::vector<MasterKernel::InternalTile*>{});
}

}  // namespace
}  // namespace lvx::master
