#pragma once

#include <string>

#include "core/property_tree.h"

namespace KVT {

// A new empty last child under the (undotted) key, added without parsing the key as a path or
// copying a temporary tree: writers of large entries add their children this way.
ptree& appendChild(ptree& node, const std::string& key);

}  // namespace KVT
