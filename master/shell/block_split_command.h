#pragma once

// Splitting a block into sub-blocks on a regular grid: the settings asked of the user, the
// project model's split, and the report on how to define reconstructions that fit the sub-blocks.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "kernel/project/project.h"
#include "master/pages/block/block_split_dialog.h"

class QWidget;

namespace lvx::master {

// Asks the user for the split settings; nothing when the user cancels.
using SplitSettingsDialog =
    std::function<std::optional<BlockSplitParameters>(QWidget* parent, MasterKernel::Block& block)>;
// The project model's split (a seam for tests).
using SplitRunner = std::function<bool(MasterKernel::Project&, MasterKernel::Block&,
                                       const MasterKernel::Project::SplitOptions&,
                                       std::vector<MasterKernel::Project::SubBlock>&)>;

SplitRunner projectSplit();

// The settings as the project model takes them.
MasterKernel::Project::SplitOptions splitOptions(const BlockSplitParameters& parameters);

// The HTML report of a split that made at least one sub-block; names and values are escaped.
QString splitReport(const QString& blockName,
                    const std::vector<MasterKernel::Project::SubBlock>& subBlocks);

// The steps of the command that other parts of the program provide.
struct SplitCommandSteps {
  SplitSettingsDialog dialog = askBlockSplitParameters;
  SplitRunner split = projectSplit();
};

// Asks for the settings, splits and shows the report; true when the project changed (the caller
// marks it modified and refreshes). Failures are shown over `parent`.
bool runBlockSplit(QWidget* parent, MasterKernel::Project& project, MasterKernel::Block& block,
                   const SplitCommandSteps& steps);

}  // namespace lvx::master
