#pragma once

// The option text of the orientation tool as the AT pipeline passes it: every value of its
// parameter group, including the switches the tool accepts without effect.

#include <string>

#include "jobs/at_params.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

inline std::string durevezParamsText(bool fusion) {
  lvx::jobs::DurevEZParams params;
  params.setBool("large_distortion", false);
  params.setBool("report_matches", true);
  params.setBool("cache_rotations", true);
  params.setBool("multi_component", fusion);
  params.setInt("nb_keys_max", 5000);
  params.setInt("grid_size", 4);
  params.setInt("nb_matches", 15);
  params.setInt("nb_triple_matches", 5);
  params.setDouble("ratio", 0.8);
  params.setDouble("desc_dist", 0);
  params.setDouble("inlier_th_ratio", 0.003);
  return params.toCommandLine();
}

}  // namespace lvx::testing
