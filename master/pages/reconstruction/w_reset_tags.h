#pragma once

// The tag policy of an operation that discards or replaces the model of tiles: keep their tags,
// clear them, or set one tag type on every modified tile. The operation hosts the widget and,
// once the user confirmed, applies the chosen policy to the tiles concerned. Applying changes only
// the tiles' tag fields: saving is the caller's.

#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace MasterKernel {
class InternalTile;
}  // namespace MasterKernel

namespace Ui {
class w_resetTags;
}  // namespace Ui

namespace lvx::master {

// Tag types as (name, colour "RRGGBB"); the first stands for the untagged tiles.
using TagTypes = std::vector<std::pair<std::string, std::string>>;

class W_resetTags : public QWidget {
  Q_OBJECT

 public:
  W_resetTags(QWidget* parent, const TagTypes& tagTypes);
  ~W_resetTags() override;

  // The tag of a "Set to" entry; empty for "Keep tags" and "Clear tags".
  QString chosenTag() const;
  void applyTagPolicy(MasterKernel::InternalTile& tile) const;
  void applyTagPolicy(const std::vector<MasterKernel::InternalTile*>& tiles) const;

 private:
  std::unique_ptr<Ui::w_resetTags> ui_;
};

}  // namespace lvx::master
