#pragma once

// Small inputs for the tests of the texturing steps.

#include <cstdint>
#include <initializer_list>

#include "data/views.h"

namespace lvx::testing {

// Views with these ids and nothing else, in this order.
inline KVT::Views viewsWithIds(std::initializer_list<std::int32_t> ids) {
  KVT::Views views;
  for (const std::int32_t id : ids) {
    KVT::View view;
    view.id = id;
    views.insert(view);
  }
  return views;
}

}  // namespace lvx::testing
