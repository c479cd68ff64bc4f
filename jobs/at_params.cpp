#include "jobs/at_params.h"

namespace lvx::jobs {

// Rows: bool, int, double, string, shared.
const char* const ExtractKeysParams::kKey = "ExtractKeysParams";
const KVT::OptionNameTable ExtractKeysParams::kNames = {
    {}, {"num1", "num2", "num3"}, {"thres1", "thres2", "nb_Mpixels_max"}, {}, {}};

const char* const SelectCouplesParams::kKey = "SelectCouplesParams";
const KVT::OptionNameTable SelectCouplesParams::kNames = {
    {"all", "frustum_culling"},
    {"nb_keys_max", "grid_size", "nb_neighbors", "nb_matches", "graph_degree"},
    {},
    {"distance"},
    {}};

const char* const DurevEZParams::kKey = "DurevEZParams";
const KVT::OptionNameTable DurevEZParams::kNames = {
    {"large_distortion", "report_matches", "cache_rotations", "multi_component"},
    {"nb_keys_max", "grid_size", "nb_matches", "nb_triple_matches"},
    {"ratio", "desc_dist", "inlier_th_ratio"},
    {},
    {}};

const char* const MakeTiePointsParams::kKey = "MakeTiePointsParams";
const KVT::OptionNameTable MakeTiePointsParams::kNames = {
    {},
    {"nb_keys_max", "grid_size", "nb_photos", "nb_matches"},
    {"ratio", "inlier_th_ratio", "angle_min"},
    {},
    {}};

// Stored under this key, not the class name, in every file written so far.
const char* const ExtractBlocksParams::kKey = "ExtractBlocks2Params";
const KVT::OptionNameTable ExtractBlocksParams::kNames = {{}, {"min_nb_of_points"}, {}, {}, {}};

const char* const AdjustATParams::kKey = "AdjustATParams";
const KVT::OptionNameTable AdjustATParams::kNames = {
    {"subrotation", "subcenter", "tangential", "verbose"},
    {"iterations", "nb_tie_points_max"},
    {"inlier", "cross_validation", "center_constraint"},
    {},
    {}};

bool ATParams::operator==(const ATParams& o) const {
  return description == o.description && groupsOf(*this) == groupsOf(o);
}

void ATParams::save(KVT::ptree& node) const {
  writeVersion(node, 1);
  if (description) KVT::writeChild(node, "Description", *description);
  KVT::saveGroups(node, groupsOf(*this));
}

bool ATParams::load(const KVT::ptree& node) {
  const KVT::ptree* text = KVT::firstChild(node, "Description");
  description = text ? std::optional<std::string>(text->data()) : std::nullopt;
  KVT::loadGroups(node, groupsOf(*this));
  return true;
}

}  // namespace lvx::jobs
