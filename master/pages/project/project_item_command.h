#pragma once

// The commands the navigation (tree, project page) asks the main window to run on one item of the
// project. The window runs each as its command of the same name.

namespace lvx::master {

enum class ProjectItemCommand {
  NewBlock,
  ImportBlocks,
  ShowReferenceManager,
  OpenBlock,
  LoadBlock,
  UnloadBlock,
  DeleteBlock,
  CloneBlock,
  SubmitNewBlockAT,
  CancelBlockAT,
  SubmitAgainBlockAT,
  SplitBlock,
  ExtractBlock,
  ExportBlockToXML,
  ExportBlockToKML,
  ExportBlockATLogFile,
  NewReconstruction,
  SubmitNewProduction,
  ReconstructionColorEqualization,
  ReconstructionQualityControl,
  ExportReconstructionTilingToKML,
  CloneReconstruction,
  DeleteReconstruction,
  OpenProductionOutputDirectory,
  ResubmitProduction,
  SubmitProductionUpdate,
  CancelProduction,
  DeleteProduction,
};

}  // namespace lvx::master
