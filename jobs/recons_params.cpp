/*
 * Supplies the element keys and option name tables of the reconstruction option groups, and builds
 * the ReconsParams operations on them. Saving, loading and comparing walk the tuple made by
 * groupsOf, so the order of that list is also the order of the elements in a file. Rendering for a
 * command line goes step by step instead: a macro stamps out two methods per step, and both hand
 * the step's group and the shared group to a small template.
 */
#include "jobs/recons_params.h"

namespace lvx::jobs {

// Rows: bool, int, double, string, shared.
const char* const SharedReconsParams::kKey = "SharedReconsParams";
// Rows are matched to types by position, so an empty row has to stay as {} or the rows after it
// change type. Here "double" is a bool and "tex_size" an int; a step group that lists the same
// name in its fifth row takes the text from this group.
const KVT::OptionNameTable SharedReconsParams::kNames = {
    {"double"}, {"tex_size"}, {"sampling", "tolerance"}, {}, {}};

const char* const SelectPairsParams::kKey = "SelectPairsParams";
const KVT::OptionNameTable SelectPairsParams::kNames = {
    {},
    {"min", "max"},
    {"coverage", "min_dist", "max_dist", "max_angle", "spacing"},
    {"exclude", "input"},
    {}};

const char* const ExtractCloudParams::kKey = "ExtractCloudParams";
const KVT::OptionNameTable ExtractCloudParams::kNames = {{"gray", "use_algo1", "smooth"},
                                                         {"mipmap", "window", "level", "refine"},
                                                         {"threshold", "sub_sampling"},
                                                         {},
                                                         {"double"}};

const char* const GlobalMeshParams::kKey = "GlobalMeshParams";
const KVT::OptionNameTable GlobalMeshParams::kNames = {
    {"old"}, {"component"}, {"smooth", "spacing", "bspacing"}, {}, {"double"}};

const char* const RefineMeshParams::kKey = "RefineMeshParams";
const KVT::OptionNameTable RefineMeshParams::kNames = {
    {"topology", "gray", "no_visibility"},
    {"window", "iteration", "min_mipmap", "max_mipmap", "memory"},
    {"subdivide", "smooth"},
    {},
    {"double"}};

const char* const SimplifyMeshParams::kKey = "SimplifyMeshParams";
const KVT::OptionNameTable SimplifyMeshParams::kNames = {
    {}, {}, {"tolerance", "tol_factor"}, {}, {"double"}};

const char* const FinishMeshParams::kKey = "FinishMeshParams";
// "mipmap" belongs to this group alone, although ExtractCloudParams and ExportMeshParams use the
// same name; only "tex_size" is drawn from the shared group.
const KVT::OptionNameTable FinishMeshParams::kNames = {
    {"no_visibility", "no_color_correction", "no_sharpness"},
    {"mipmap", "tex_quality"},
    {"tex_smooth"},
    {},
    {"tex_size"}};

const char* const ExportMeshParams::kKey = "ExportMeshParams";
const KVT::OptionNameTable ExportMeshParams::kNames = {
    {"normals"}, {"mipmap"}, {"tolerance", "tex_smooth"}, {"compression"}, {"tex_size"}};

namespace {

// The step's group, or an empty one of its kind, rendered with the shared group.
template <class Group>
std::string groupCommandLine(const std::optional<Group>& group,
                             const std::optional<SharedReconsParams>& shared,
                             const std::set<std::string>& exclusions) {
  // An absent group is replaced by a temporary empty one, so its shared options still come out:
  // with only "double" set in sharedRecons, the globalMesh text still carries it. A null pointer
  // stands for an absent shared group.
  return group.value_or(Group()).toCommandLine(shared ? &*shared : nullptr, exclusions);
}

template <class Group>
std::vector<std::string> groupArguments(const std::optional<Group>& group,
                                        const std::optional<SharedReconsParams>& shared,
                                        const std::set<std::string>& exclusions) {
  return group.value_or(Group()).toArguments(shared ? &*shared : nullptr, exclusions);
}

}  // namespace

// The first argument is pasted into the method names and the second names the field, so
// selectPairs yields selectPairsCommandLine and selectPairsArguments. Each pair also needs its
// declarations in the class.
#define LVX_STEP_ARGUMENTS(step, member)                                                          \
  std::string ReconsParams::step##CommandLine(const std::set<std::string>& exclusions) const {    \
    return groupCommandLine(member, sharedRecons, exclusions);                                    \
  }                                                                                               \
  std::vector<std::string> ReconsParams::step##Arguments(const std::set<std::string>& exclusions) \
      const {                                                                                     \
    return groupArguments(member, sharedRecons, exclusions);                                      \
  }

LVX_STEP_ARGUMENTS(selectPairs, selectPairs)
LVX_STEP_ARGUMENTS(extractCloud, extractCloud)
LVX_STEP_ARGUMENTS(globalMesh, globalMesh)
LVX_STEP_ARGUMENTS(refineMesh, refineMesh)
LVX_STEP_ARGUMENTS(simplifyMesh, simplifyMesh)
LVX_STEP_ARGUMENTS(finishMesh, finishMesh)
#undef LVX_STEP_ARGUMENTS

bool ReconsParams::operator==(const ReconsParams& o) const {
  // The tuples hold references to optionals, so nothing is copied, and an absent group differs
  // from a present group with no options set.
  return groupsOf(*this) == groupsOf(o);
}

void ReconsParams::save(KVT::ptree& node) const {
  writeVersion(node, 1);
  KVT::saveGroups(node, groupsOf(*this));
}

bool ReconsParams::load(const KVT::ptree& node) {
  // Self is non-const here, so the temporary tuple refers to the writable fields and loading fills
  // them in place; save and operator== get const references from the same list.
  KVT::loadGroups(node, groupsOf(*this));
  return true;
}

}  // namespace lvx::jobs
