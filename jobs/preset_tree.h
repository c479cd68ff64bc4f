#pragma once

#include <ostream>

#include "core/property_tree.h"

namespace KVT {

// Lists a two-level tree (a stored parameter set): per child except "<xmlattr>" a line "-" and
// its key, under it per grandchild except "<xmlattr>" four blanks, the key, ": " and the value;
// then one empty line. Printed on the standard output unless another stream is given.
void printPropertyTree(const ptree& tree, std::ostream& out);
void printPropertyTree(const ptree& tree);

// The base with the overlay's two-level entries laid over it: each group of the overlay (a child
// other than "<xmlattr>") is found in the base, or added empty; each of its options replaces the
// base group's first option of that key, or is added. Nothing of the base is removed.
ptree mergePresetTree(const ptree& base, const ptree& overlay);

}  // namespace KVT
