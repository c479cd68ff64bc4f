#pragma once

#include <optional>
#include <tuple>

#include "jobs/command_line_options.h"

// Declares an option group: a bag built from the group's own name table (kNames), stored under
// its key (kKey). Copies keep the group's class.
#define LVX_OPTION_GROUP(Class)                  \
  class Class : public KVT::CommandLineOptions { \
   public:                                       \
    static const char* const kKey;               \
    static const KVT::OptionNameTable kNames;    \
    Class() : KVT::CommandLineOptions(kNames) {} \
  };

namespace KVT {

// Appends the group, when present, as an element under its key.
template <typename Group>
void saveGroup(ptree& node, const std::optional<Group>& group) {
  if (group) group->save(Serializable::writeSection(node, Group::kKey, ""));
}

// A fresh group loaded from the first child under its key, or absent when there is none.
template <typename Group>
void loadGroup(const ptree& node, std::optional<Group>& group) {
  const ptree* child = firstChild(node, Group::kKey);
  if (!child) {
    group.reset();
    return;
  }
  group.emplace();
  group->load(*child);
}

// Every group of a parameter set, given as a tuple of references in field order, appended by
// saveGroup or loaded by loadGroup: the one walk over a set's groups.
template <typename Groups>
void saveGroups(ptree& node, const Groups& groups) {
  std::apply([&](const auto&... group) { (saveGroup(node, group), ...); }, groups);
}
template <typename Groups>
void loadGroups(const ptree& node, const Groups& groups) {
  std::apply([&](auto&... group) { (loadGroup(node, group), ...); }, groups);
}

}  // namespace KVT
