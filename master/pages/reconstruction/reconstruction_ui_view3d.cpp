// The reconstruction 3D view of the "Spatial framework" tab: it holds the reconstruction and
// renders only while its tab is current.

#include <QLayout>
#include <QTabWidget>

#include "master/pages/reconstruction/reconstruction_ui_internal.h"
#include "master/views3d/reconstruction3d_view.h"

namespace lvx::master {

void ReconstructionUi::createView3d() {
  view3d_ = new W_reconstruction3dView(w_->frame3dView);
  // The view's tool bar may be cut: the page must not widen the main window.
  view3d_->setMinimumWidth(200);
  w_->frame3dView->layout()->addWidget(view3d_);
  view3d_->suspendRendering(true);
}

void ReconstructionUi::view3dShown(bool shown) {
  if (shown) {
    if (view3d_->reconstruction() != reconstruction_) view3d_->setReconstruction(reconstruction_);
    if (view3d_->isRenderingSuspended()) view3d_->suspendRendering(false);
  } else if (!view3d_->isRenderingSuspended()) {
    view3d_->suspendRendering(true);
  }
}

void ReconstructionUi::view3dRefresh() {
  if (reconstruction_ && isCurrentTab(w_->tabSpatialFramework)) {
    if (view3d_->reconstruction() == reconstruction_)
      view3d_->refresh();
    else
      view3d_->setReconstruction(reconstruction_);
    if (view3d_->isRenderingSuspended()) view3d_->suspendRendering(false);
    return;
  }
  if (view3d_->reconstruction()) view3d_->setReconstruction(nullptr);
  if (!view3d_->isRenderingSuspended()) view3d_->suspendRendering(true);
}

void ReconstructionUi::view3dShowRoiOrTiling(int what) { view3d_->showRoiOrTiling(what); }

void ReconstructionUi::view3dSrsChanged() { view3d_->onSrsChanged(); }

}  // namespace lvx::master
