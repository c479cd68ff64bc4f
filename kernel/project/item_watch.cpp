#include "kernel/project/item_watch.h"

namespace MasterKernel {

// No status monitor watches items yet: there is nothing to forget.
void forgetWatchedItem(const MasterItem*) {}

}  // namespace MasterKernel
