#pragma once

// For the tests of the tile tools: a reconstruction whose layout is a row of hand-made tiles, each
// in its own folder with the model files a test gives it, and a stand-in for the viewer program
// that records how it was started.

#include <QFile>
#include <QLabel>
#include <QStringList>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/toolkit/viewer_program_testing.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

struct TileToolsProject {
  // `tiles` tiles "Tile_0", "Tile_1"... side by side, 10 units wide.
  explicit TileToolsProject(int tiles) {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    recons = block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    for (int i = 0; i < tiles; ++i) {
      MasterKernel::InternalTile tile(recons);
      tile.setName("Tile_" + std::to_string(i));
      tile.d().tight = {10.0 * i, 0, 0, 10.0 * i + 10, 10, 3};
      recons->d().layout.tiles.push_back(tile);
    }
    for (int i = 0; i < tiles; ++i) std::filesystem::create_directories(tile(i).directory());
    recons->d().layoutOutOfDate = false;  // the tiles stand for a layout read from a project
  }
  MasterKernel::InternalTile& tile(int i) { return recons->tile(i); }
  // Model files as a production leaves them; the status follows.
  void giveModels(int i, bool geometry, bool textured) {
    if (geometry) writeFile(tile(i).geometryPath(), "model");
    if (textured) writeFile(tile(i).texturedGeometryPath(), "model");
    tile(i).refreshStatus();
  }

  // For a main window, which then owns the project (the folder stays this object's).
  MasterKernel::Project* release() { return owned.release(); }

  TempDir dir;
  std::unique_ptr<MasterKernel::Project> owned = std::make_unique<MasterKernel::Project>();
  MasterKernel::Project& project = *owned;
  MasterKernel::Block* block = nullptr;
  MasterKernel::Reconstruction* recons = nullptr;
};

// Every label text of a dialog, one a line: what a confirmation says.
inline QString labelTexts(QWidget* dialog) {
  QStringList texts;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  return texts.join('\n');
}

}  // namespace lvx::testing
