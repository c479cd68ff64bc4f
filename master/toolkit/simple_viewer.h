#pragma once

// A dialog showing an embedded 3D viewer with two switches: the wireframe overlay and the
// textures. The viewer belongs to the caller; the dialog may also have none.

#include <QDialog>
#include <QPointer>

class QCheckBox;

namespace lvx::viewer {
class LVXViewerWidget;
}  // namespace lvx::viewer

namespace lvx::master {

class Dlg_simpleViewer : public QDialog {
  Q_OBJECT

 public:
  // The viewer joins the dialog's layout while the dialog lives and is handed back (without a
  // parent) when it closes for good; null shows the switches alone.
  explicit Dlg_simpleViewer(viewer::LVXViewerWidget* viewer, QWidget* parent = nullptr);
  ~Dlg_simpleViewer() override;

  // Null once the owner deleted it.
  viewer::LVXViewerWidget* viewerWidget() const;

 public slots:
  // Both do nothing without a viewer or before its scene exists.
  void toggleWireframe(bool on);
  void toggleTexture(bool on);

 private:
  QPointer<viewer::LVXViewerWidget> viewer_;
};

}  // namespace lvx::master
