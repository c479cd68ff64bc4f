/*
 * Fills a combo box with the tag policies and applies the chosen one to tiles. Each "Set to" entry
 * carries its tag name as item data, while "Clear tags" carries none and so writes an empty tag.
 */
#include "master/pages/reconstruction/w_reset_tags.h"

#include "kernel/reconstruction/internal_tile.h"
#include "master/toolkit/delegates.h"
#include "ui_w_resetTags.h"
#include "viewer/tag_icon.h"

namespace lvx::master {

W_resetTags::W_resetTags(QWidget* parent, const TagTypes& tagTypes)
    : QWidget(parent), ui_(std::make_unique<Ui::w_resetTags>()) {
  ui_->setupUi(this);
  QComboBox* choice = ui_->pcbTagChangeChoice;
  choice->setItemDelegate(new CustomSeparatorComboBoxDelegate(choice));
  choice->clear();
  choice->addItem(tr("Keep tags"));
  choice->insertSeparator(choice->count());
  choice->addItem(tr("Clear tags"));
  choice->insertSeparator(choice->count());
  // Starts at 1 because the first type stands for untagged tiles, which "Clear tags" covers.
  for (std::size_t i = 1; i < tagTypes.size(); ++i) {
    const QString name = QString::fromStdString(tagTypes[i].first);
    choice->addItem(viewer::tagIcon(tagTypes[i].second), tr("Set to") + " " + name, name);
  }
}

W_resetTags::~W_resetTags() = default;

QString W_resetTags::chosenTag() const { return ui_->pcbTagChangeChoice->currentData().toString(); }

void W_resetTags::applyTagPolicy(MasterKernel::InternalTile& tile) const {
  // The index has to decide here: chosenTag() is empty for both "Keep tags" and "Clear tags", and
  // going on would erase the tags.
  if (ui_->pcbTagChangeChoice->currentIndex() == 0) return;
  tile.setTag(chosenTag().toStdString());
}

// Null pointers in the list are skipped.
void W_resetTags::applyTagPolicy(const std::vector<MasterKernel::InternalTile*>& tiles) const {
  for (MasterKernel::InternalTile* tile : tiles)
    if (tile) applyTagPolicy(*tile);
}

}  // namespace lvx::master
