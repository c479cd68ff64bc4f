#pragma once

// The extraction dialog of the block menu: a KML file outlining a region and the height interval
// of the scene in it. It closes only on a region it could read and a usable interval, and gives
// both back; the caller extracts the block.

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

#include "kernel/reconstruction/roi.h"

namespace Ui {
class dlg_extractBlock;
}  // namespace Ui

namespace lvx::master {

struct BlockExtractRegion {
  // The system the region is read into and handed to the model in.
  static constexpr const char* kSRSDefinition = "EPSG:3857";

  QString kmlPath;
  double minHeight = 0;
  double maxHeight = 100;
  // The KML's polygons in kSRSDefinition, with the heights as their z bounds.
  MasterKernel::ROI region;
};

class Dlg_extractBlock : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_extractBlock(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Dlg_extractBlock() override;

  // Set once the dialog was accepted.
  const std::optional<BlockExtractRegion>& result() const { return result_; }

 public slots:
  // Asks for the KML file; the button is enabled when the chosen file exists.
  void openKML();
  // Follows the user's typing: the button is enabled when the text names an existing file.
  void kmlFileChanged();
  // Reads the region and the heights; a file without a usable region or a bad interval is
  // reported and the dialog stays open.
  void accept() override;

 private:
  void updateButton();

  std::unique_ptr<Ui::dlg_extractBlock> ui_;
  std::optional<BlockExtractRegion> result_;
};

// Runs the extraction dialog over `parent`; the region when the user confirmed one.
std::optional<BlockExtractRegion> askBlockExtractRegion(QWidget* parent);

}  // namespace lvx::master
