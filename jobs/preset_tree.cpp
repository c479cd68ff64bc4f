/*
 * Lists and overlays two-level parameter trees, passing over attribute nodes at both levels.
 */
#include "jobs/preset_tree.h"

#include <iostream>

namespace KVT {

namespace {
const char* const kAttributes = "<xmlattr>";
}

void printPropertyTree(const ptree& tree, std::ostream& out) {
  for (const auto& [key, group] : tree) {
    if (key == kAttributes) continue;
    out << "-" << key << "\n";
    for (const auto& [name, option] : group)
      if (name != kAttributes) out << "    " << name << ": " << option.data() << "\n";
  }
  out << std::endl;
}

void printPropertyTree(const ptree& tree) { printPropertyTree(tree, std::cout); }

ptree mergePresetTree(const ptree& base, const ptree& overlay) {
  ptree result = base;
  for (const auto& [key, group] : overlay) {
    if (key == kAttributes) continue;
    ptree* target = firstChild(result, key);
    // The pointer leads into the result, so the options added below land in the returned tree.
    if (!target) target = &result.push_back({key, ptree()})->second;
    for (const auto& [name, option] : group) {
      if (name == kAttributes) continue;
      // Replaces the option's whole subtree. A group's own text is never copied: an overlay
      // "Description" leaves the base's text as it was.
      if (ptree* place = firstChild(*target, name))
        *place = option;
      else
        target->push_back({name, option});
    }
  }
  return result;
}

}  // namespace KVT
