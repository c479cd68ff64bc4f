// The main window's side of the block page: the page's requests go to the window's commands.

#include "kernel/project/block.h"
#include "kernel/project/master_item.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/pages/block/block_ui.h"
#include "master/shell/main_window.h"

namespace lvx::master {

// Returns at once when the page exists, so each connection below is made a single time; connecting
// again would run a command twice for one request.
void LVXMaster_mainWindow::createBlockPage() {
  if (blockUi_) return;
  // The page gets a function rather than a value, so the GPU check runs when the page asks and not
  // at this point.
  blockUi_ = std::make_unique<BlockUi>(this, [this] { return gpuCapable(); });
  BlockUi* page = blockUi_.get();
  // Hands over the choice made while there was no page yet to receive it.
  page->setPreviewEnabled(previewEnabled_);
  connect(page, &BlockUi::showItemRequested, this, &LVXMaster_mainWindow::showProjectItem);
  connect(page, &BlockUi::editDescriptionRequested, this,
          &LVXMaster_mainWindow::editProjectItemDescription);
  connect(page, &BlockUi::monitorJobQueueRequested, this,
          &LVXMaster_mainWindow::openJobQueueMonitor);
  connect(page, &BlockUi::projectChanged, this, &LVXMaster_mainWindow::warnProjectChanged);
  // When cancelBlockAT returns false the page is left as it stands, with no cancel state set.
  connect(page, &BlockUi::cancelATRequested, this, [this, page](MasterKernel::Block* block) {
    if (!cancelBlockAT(block)) return;
    // Shown again first: showing the block clears the page's cancel state.
    showProjectItem(block);
    page->setCancelRequested();
  });
  // A submission that returns an output block moves the window on to that block; on null the item
  // shown stays.
  connect(page, &BlockUi::submitATRequested, this, [this](MasterKernel::Block* block) {
    if (MasterKernel::Block* output = submitNewBlockAT(block)) showProjectItem(output);
  });
  connect(page, &BlockUi::currentItemRequested, this, &LVXMaster_mainWindow::setCurrentProjectItem);
  connect(page, &BlockUi::submitAgainATRequested, this,
          qOverload<MasterKernel::Block*>(&LVXMaster_mainWindow::submitAgainBlockAT));
  // The overload without arguments is picked, so this command gets no block from the page, unlike
  // the overloads near it that take one.
  connect(page, &BlockUi::removeBlockRequested, this,
          qOverload<>(&LVXMaster_mainWindow::deleteBlock));
  connect(page, &BlockUi::exportKmlRequested, this,
          qOverload<MasterKernel::Block*>(&LVXMaster_mainWindow::exportBlockToKML));
  connect(page, &BlockUi::exportXmlRequested, this,
          qOverload<MasterKernel::Block*>(&LVXMaster_mainWindow::exportBlockToXML));
  connect(page, &BlockUi::newReconstructionRequested, this,
          qOverload<MasterKernel::Block*>(&LVXMaster_mainWindow::newReconstruction));
  connect(page, &BlockUi::cloneReconstructionRequested, this,
          qOverload<MasterKernel::Reconstruction*>(&LVXMaster_mainWindow::cloneReconstruction));
  connect(page, &BlockUi::deleteReconstructionRequested, this,
          qOverload<MasterKernel::Reconstruction*>(&LVXMaster_mainWindow::deleteReconstruction));
  // The thumbnails queued before the photos changed are replaced by those of the photos now.
  connect(page, &BlockUi::thumbnailsOutdated, this, [this] {
    // Cancelling comes first even when no block is shown, as the queued thumbnails are outdated
    // either way; new ones are queued only if the shown item is a block.
    cancelPhotoThumbnails();
    if (shownItem_ && shownItem_->block()) cachePhotoThumbnails(shownItem_->block());
  });
}

}  // namespace lvx::master
