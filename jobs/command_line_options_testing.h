#pragma once

// Option groups filled for tests.

#include <string>

#include "jobs/command_line_options.h"

namespace lvx::testing {

// Every option of a group set: switches on, the n-th option in name order (from 1) the integer
// `firstInteger + n` or the real 0.123456789 n (more digits than six), texts `text`; the Shared
// ones stay unset.
template <class Group>
Group everyOption(int firstInteger, const std::string& text) {
  Group group;
  int n = 0;
  for (const auto& [name, slot] : group.names()) {
    ++n;
    switch (slot.kind) {
      case KVT::OptionKind::Bool:
        group.setBool(name, true);
        break;
      case KVT::OptionKind::Int:
        group.setInt(name, firstInteger + n);
        break;
      case KVT::OptionKind::Double:
        group.setDouble(name, 0.123456789 * n);
        break;
      case KVT::OptionKind::String:
        group.setString(name, text);
        break;
      case KVT::OptionKind::Shared:
        break;
    }
  }
  return group;
}

}  // namespace lvx::testing
