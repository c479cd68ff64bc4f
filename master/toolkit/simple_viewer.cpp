/*
 * Builds a dialog that places a borrowed viewer above two check boxes and forwards their toggles
 * to the scene's rendering manipulator. The manipulator is looked up again at each toggle, so the
 * scene may be created after the dialog, and the viewer may be deleted before it.
 */
#include "master/toolkit/simple_viewer.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <osg/ref_ptr>

#include "master/viewer/viewer_widget.h"
#include "viewer/rendering_manipulator.h"

namespace lvx::master {

namespace {

// The scene's rendering manipulator, held while in use; null without a viewer or a scene.
osg::ref_ptr<viewer::LVXViewerRenderingManipulator> renderingOf(viewer::LVXViewerWidget* widget) {
  // A viewer deleted by its owner arrives here as null, because the dialog keeps it in a QPointer.
  if (!widget || !widget->scene()) return nullptr;
  return widget->scene()->renderingManipulator();
}

}  // namespace

Dlg_simpleViewer::Dlg_simpleViewer(viewer::LVXViewerWidget* viewer, QWidget* parent)
    : QDialog(parent), viewer_(viewer) {
  setWindowTitle(tr("3D view"));
  auto* layout = new QVBoxLayout(this);
  // Joining the layout makes the dialog the viewer's parent, which is why the destructor has to
  // release it.
  if (viewer) layout->addWidget(viewer, 1);
  auto* switches = new QHBoxLayout;
  auto* wireframe = new QCheckBox(tr("Wireframe"), this);
  wireframe->setObjectName("pcbWireframe");
  auto* texture = new QCheckBox(tr("Texture"), this);
  texture->setObjectName("pcbTexture");
  // Checked before the signals are connected, so the initial state does not call toggleTexture.
  texture->setChecked(true);
  switches->addWidget(wireframe);
  switches->addWidget(texture);
  switches->addStretch(1);
  layout->addLayout(switches);
  connect(wireframe, &QCheckBox::toggled, this, &Dlg_simpleViewer::toggleWireframe);
  connect(texture, &QCheckBox::toggled, this, &Dlg_simpleViewer::toggleTexture);
}

Dlg_simpleViewer::~Dlg_simpleViewer() {
  // The caller owns the viewer: take it out before the dialog deletes its children.
  if (viewer_ && viewer_->parent() == this) {
    viewer_->hide();
    viewer_->setParent(nullptr);
  }
}

viewer::LVXViewerWidget* Dlg_simpleViewer::viewerWidget() const { return viewer_; }

void Dlg_simpleViewer::toggleWireframe(bool on) {
  if (auto rendering = renderingOf(viewer_)) rendering->setWireframeOverlay(on);
}

void Dlg_simpleViewer::toggleTexture(bool on) {
  if (auto rendering = renderingOf(viewer_)) rendering->setTextured(on);
}

}  // namespace lvx::master
