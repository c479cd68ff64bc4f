#pragma once

// Writes a block to an XML file in one of two formats: the first in a system the user chooses,
// with pose and tie point options; the second in ECEF.

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace MasterKernel {
class Block;
}  // namespace MasterKernel

namespace lvx::master {

class W_SRSRecentOrOther;

// What the first format's writer is given besides the block and the path.
struct BlockExportOptions {
  int poseCode = 0;
  std::string srsDefinition;
  bool tiePoints = false;
};

// The block writers of both formats; true when the file was written.
struct BlockXmlWriters {
  std::function<bool(const MasterKernel::Block&, const std::filesystem::path&,
                     const BlockExportOptions&)>
      first;
  std::function<bool(const MasterKernel::Block&, const std::filesystem::path&)> second;
  // The project model's writers.
  static BlockXmlWriters kernel();
};

class Dlg_exportBlock : public QDialog {
  Q_OBJECT

 public:
  Dlg_exportBlock(QWidget* parent, MasterKernel::Block& block,
                  BlockXmlWriters writers = BlockXmlWriters::kernel());
  ~Dlg_exportBlock() override;

  QComboBox* outputFormat() const { return format_; }
  QLineEdit* outputFile() const { return file_; }
  W_SRSRecentOrOther* srsSelector() const { return srs_; }
  QWidget* srsArea() const { return srsArea_; }
  QWidget* poseOptionsArea() const { return poseArea_; }
  QComboBox* poseOption() const { return pose_; }
  QWidget* tiePointOptionsArea() const { return tieArea_; }
  QCheckBox* tiePointOption() const { return tie_; }

 public slots:
  void outputFormatChanged();
  void chooseOutputFile();
  void outputFileEdited();
  void exportBlock();

 private:
  MasterKernel::Block& block_;
  BlockXmlWriters writers_;
  bool chosenInDialog_ = false;
  QComboBox* format_;
  QLineEdit* file_;
  QWidget* srsArea_;
  W_SRSRecentOrOther* srs_;
  QWidget* poseArea_;
  QComboBox* pose_;
  QWidget* tieArea_;
  QCheckBox* tie_;
};

}  // namespace lvx::master
