#pragma once

// The split dialog of the block menu: how to cut a large aerial block into sub-blocks. It opens
// with the block's local east-north-up system chosen, refuses values a split cannot use, and
// gives the settings back; the caller runs the split.

#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace MasterKernel {
class Block;
}  // namespace MasterKernel

namespace Ui {
class dlg_splitBlock;
}  // namespace Ui

namespace lvx::master {

class W_SRSRecentOrOther;

struct BlockSplitParameters {
  int maxPhotos = 5000;  // per sub-block
  double minHeight = 0;  // of the scene, meters
  double maxHeight = 100;
  double baseSize = 1000;  // sub-block sides are multiples of it
  double reserved = 0.1;   // not shown; passed on to the model unchanged
  std::optional<std::string> srsDefinition;
  std::optional<std::array<double, 2>> origin;  // X, Y in that system

  // Why a split cannot use these values; empty when it can.
  QString check() const;
};

class Dlg_splitBlock : public QDialog {
  Q_OBJECT

 public:
  // The fields show `preset`, the chooser the block's local east-north-up system.
  Dlg_splitBlock(QWidget* parent, MasterKernel::Block& block,
                 const BlockSplitParameters& preset = {});
  ~Dlg_splitBlock() override;

  // What the fields hold; the text of the first field that holds no usable value in `error`.
  std::optional<BlockSplitParameters> parameters(QString* error = nullptr) const;
  W_SRSRecentOrOther* srsChooser() const { return chooser_; }

 public slots:
  // Closes only with values a split can use; otherwise an error box says what is wrong.
  void accept() override;

 private:
  std::unique_ptr<Ui::dlg_splitBlock> ui_;
  W_SRSRecentOrOther* chooser_ = nullptr;
  BlockSplitParameters preset_;
};

// Runs the split dialog over `parent` for the block; the settings when the user confirmed them.
std::optional<BlockSplitParameters> askBlockSplitParameters(QWidget* parent,
                                                            MasterKernel::Block& block);

}  // namespace lvx::master
