#pragma once

#include <cstdint>
#include <string>

#include "core/property_tree.h"
#include "data/indexed_vector.h"

namespace MasterKernel {

// One spatial reference system of a project's table: an Id, a display name (UTF-8, may be
// empty) and a definition ("EPSG:4326", "ENU:...", WKT...; "Local:..." names a local frame).
struct SpatialReferenceSystem {
  int32_t id = -1;
  std::string name;
  std::string definition;

  bool operator==(const SpatialReferenceSystem& o) const {
    return id == o.id && name == o.name && definition == o.definition;
  }
};

// The project's table of spatial reference systems, so that control points, reconstructions and
// productions refer to a system by a small Id. Entries are added when a definition is first used
// and never removed.
class SpatialReferenceSystems {
 public:
  // The Id of the first entry whose definition equals the given one byte for byte (taking the
  // name when it is not empty), else of a new entry whose Id is one above the largest Id.
  int32_t findOrAdd(const std::string& definition, const std::string& name);
  // The name of the first entry with that definition; empty when there is none.
  std::string displayName(const std::string& definition) const;
  // True when the Id names no entry or the entry's definition begins with "Local:".
  bool isLocal(int32_t id) const;
  // The entry of that Id, or null.
  const SpatialReferenceSystem* find(int32_t id) const;

  // Appends one entry per "SRS" child (Id, Definition and Name required; a missing one is noted
  // in the context). An entry without a valid Id or with a repeated one is dropped with a warning
  // on the error stream. False when the context has failed: a value did not convert.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  // One "SRS" child per entry, in insertion order.
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  const KVT::IndexedVector<SpatialReferenceSystem>& entries() const { return entries_; }

 private:
  KVT::IndexedVector<SpatialReferenceSystem> entries_;
};

}  // namespace MasterKernel
