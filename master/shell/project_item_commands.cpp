// The commands the project tree and the project page ask for, run on the item they name.

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/master_item.h"
#include "master/shell/main_window.h"
#include "master/shell/production_page_actions.h"

namespace lvx::master {

// Runs one command of the project tree or project page by handing it to the window's own handler
// or, for most production work, to productionHost_. The item is resolved once into its block and
// its production, and each case then picks the object its handler needs. Reconstruction commands
// ask the item for its reconstruction at the call. A command without a case falls through the
// switch and does nothing.
void LVXMaster_mainWindow::runProjectItemCommand(ProjectItemCommand command,
                                                 MasterKernel::MasterItem* item) {
  // Without an item nothing runs, not even NewBlock, ImportBlocks or ShowReferenceManager, which
  // make no other use of it.
  if (!item) return;
  MasterKernel::Block* block = item->block();
  // Null when the item is no production, which is why the productionHost_ cases test it before the
  // call.
  MasterKernel::Production* production = MasterKernel::MasterItem::asProduction(item);
  switch (command) {
    case ProjectItemCommand::NewBlock:
      newBlock();
      break;
    case ProjectItemCommand::ImportBlocks:
      importBlocks();
      break;
    case ProjectItemCommand::ShowReferenceManager:
      showReferenceManager();
      break;
    case ProjectItemCommand::OpenBlock:
      // Block handlers get the pointer just as the item gave it; this switch does not test it for
      // null.
      showProjectItem(block);
      break;
    case ProjectItemCommand::LoadBlock:
      loadBlock(block);
      break;
    case ProjectItemCommand::UnloadBlock:
      unloadBlock(block);
      break;
    case ProjectItemCommand::DeleteBlock:
      deleteBlock(block);
      break;
    case ProjectItemCommand::CloneBlock:
      cloneBlock(block);
      break;
    case ProjectItemCommand::SubmitNewBlockAT:
      submitNewBlockAT(block);
      break;
    case ProjectItemCommand::CancelBlockAT:
      cancelBlockAT(block);
      break;
    case ProjectItemCommand::SubmitAgainBlockAT:
      submitAgainBlockAT(block);
      break;
    case ProjectItemCommand::ExtractBlock:
      extractBlock(block);
      break;
    case ProjectItemCommand::ExportBlockToKML:
      exportBlockToKML(block);
      break;
    case ProjectItemCommand::ExportBlockATLogFile:
      exportBlockATLogFile(block);
      break;
    case ProjectItemCommand::OpenProductionOutputDirectory:
      if (production) productionHost_->openProductionOutputDirectory(production);
      break;
    case ProjectItemCommand::ResubmitProduction:
      if (production) productionHost_->resubmitProduction(production);
      // The refresh stands outside the condition, so it runs after the resubmission and also when
      // there was no production to resubmit.
      refreshProject();
      break;
    case ProjectItemCommand::SubmitProductionUpdate:
      if (production) productionHost_->submitProductionUpdate(production);
      refreshProject();
      break;
    case ProjectItemCommand::CancelProduction:
      // Unlike resubmitting and updating, cancelling asks for no refresh here.
      if (production) productionHost_->cancelProduction(production);
      break;
    case ProjectItemCommand::SplitBlock:
      splitBlock(block);
      break;
    case ProjectItemCommand::ExportBlockToXML:
      exportBlockToXML(block);
      break;
    case ProjectItemCommand::NewReconstruction:
      newReconstruction(block);
      break;
    case ProjectItemCommand::CloneReconstruction:
      // The reconstruction also goes on untested, so its handler sees whatever the item returns.
      cloneReconstruction(item->reconstruction());
      break;
    case ProjectItemCommand::DeleteReconstruction:
      deleteReconstruction(item->reconstruction());
      break;
    case ProjectItemCommand::ExportReconstructionTilingToKML:
      exportReconstructionTilingToKML(item->reconstruction());
      break;
    case ProjectItemCommand::ReconstructionColorEqualization:
      reconstructionColorEqualization(item->reconstruction());
      break;
    case ProjectItemCommand::ReconstructionQualityControl:
      reconstructionQualityControl(item->reconstruction());
      break;
    case ProjectItemCommand::SubmitNewProduction:
      submitNewProduction(item->reconstruction());
      break;
    case ProjectItemCommand::DeleteProduction:
      deleteProduction(production);
      break;
  }
}

}  // namespace lvx::master
