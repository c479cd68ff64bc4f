/*
 * Keeps a table that maps definitions to small Ids and back. Lookups by definition scan the
 * entries in order, while lookups by Id go through the indexed container. That container also
 * refuses bad or repeated Ids, which readTree relies on when it inserts what it read.
 */
#include "kernel/project/spatial_reference_systems.h"

#include <algorithm>

namespace MasterKernel {

int32_t SpatialReferenceSystems::findOrAdd(const std::string& definition, const std::string& name) {
  // Starting at -1 gives the first entry of an empty table Id 0. With Ids 0 and 2 the next is 3.
  int32_t largest = -1;
  for (auto& entry : entries_) {
    if (entry.definition == definition) {
      if (!name.empty()) entry.name = name;
      return entry.id;
    }
    largest = std::max(largest, entry.id);
  }
  // One above the largest Id: the entry count collides after a table whose Ids have gaps.
  const SpatialReferenceSystem entry{largest + 1, name, definition};
  return entries_.insert(entry) ? entry.id : -1;
}

std::string SpatialReferenceSystems::displayName(const std::string& definition) const {
  for (const auto& entry : entries_)
    if (entry.definition == definition) return entry.name;
  return std::string();
}

bool SpatialReferenceSystems::isLocal(int32_t id) const {
  const SpatialReferenceSystem* entry = find(id);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  return !entry || entry->definition.rfind("Local:", 0) == 0;
}

const SpatialReferenceSystem* SpatialReferenceSystems::find(int32_t id) const {
  const auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : &*found;
}

bool SpatialReferenceSystems::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  for (const auto& [key, child] : node) {
    if (key != "SRS") continue;
    SpatialReferenceSystem entry;
    KVT::readChild(child, "Id", entry.id, &context);
    KVT::readChild(child, "Definition", entry.definition, &context);
    KVT::readUserText(child, "Name", entry.name, &context);
    entries_.insert(entry);
  }
  // A dropped entry does not make the read fail.
  return !context.failed();
}

void SpatialReferenceSystems::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  for (const auto& entry : entries_) {
    KVT::ptree& srs = node.add_child("SRS", KVT::ptree());
    KVT::writeChild(srs, "Id", static_cast<int>(entry.id), &context);
    KVT::writeChild(srs, "Definition", entry.definition, &context);
    KVT::writeChild(srs, "Name", entry.name, &context);
  }
}

}  // namespace MasterKernel
