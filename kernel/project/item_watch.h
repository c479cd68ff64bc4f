#pragma once

namespace MasterKernel {

class MasterItem;

// Tells the process-wide status monitor to forget an item that is being destroyed. Every item's
// destructor calls it before it releases anything, so the monitor thread never reads a dead item.
void forgetWatchedItem(const MasterItem* item);

}  // namespace MasterKernel
