#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "jobs/option_group.h"

namespace lvx::jobs {

// The option groups of the reconstruction steps, one bag per step. "double" and "tex_size" of
// the step groups are Shared: their text comes from the SharedReconsParams group of the same
// parameter set.
LVX_OPTION_GROUP(SharedReconsParams)
LVX_OPTION_GROUP(SelectPairsParams)
LVX_OPTION_GROUP(ExtractCloudParams)
LVX_OPTION_GROUP(GlobalMeshParams)
LVX_OPTION_GROUP(RefineMeshParams)
LVX_OPTION_GROUP(SimplifyMeshParams)
LVX_OPTION_GROUP(FinishMeshParams)
LVX_OPTION_GROUP(ExportMeshParams)

// The parameters of the reconstruction worker's steps: eight optional groups. An absent group or
// an unset option leaves the step's own default in force; a new set is empty.
class ReconsParams : public KVT::Serializable {
 public:
  ReconsParams() = default;
  ReconsParams(const ReconsParams&) = default;
  ReconsParams& operator=(const ReconsParams&) = default;
  virtual ~ReconsParams() = default;

  bool operator==(const ReconsParams& other) const;
  bool operator!=(const ReconsParams& other) const { return !(*this == other); }

  // Appends the version attribute "1", then one element per present group in field order, each
  // with its own version attribute and its set options.
  void save(KVT::ptree& node) const override;
  // Each group is read from the first child under its key, or becomes absent; other children are
  // ignored. Never fails.
  bool load(const KVT::ptree& node) override;

  // The options of one step's group for that step's command line, shared ones taken from
  // SharedReconsParams, leaving out the names the caller writes itself: as text (empty or
  // beginning with a blank, values unquoted) and as separate arguments (a value holding blanks
  // stays one argument). A group the set lacks gives only its shared options.
  std::string selectPairsCommandLine(const std::set<std::string>& exclusions = {}) const;
  std::vector<std::string> selectPairsArguments(const std::set<std::string>& exclusions = {}) const;
  std::string extractCloudCommandLine(const std::set<std::string>& exclusions = {}) const;
  std::vector<std::string> extractCloudArguments(
      const std::set<std::string>& exclusions = {}) const;
  std::string globalMeshCommandLine(const std::set<std::string>& exclusions = {}) const;
  std::vector<std::string> globalMeshArguments(const std::set<std::string>& exclusions = {}) const;
  std::string refineMeshCommandLine(const std::set<std::string>& exclusions = {}) const;
  std::vector<std::string> refineMeshArguments(const std::set<std::string>& exclusions = {}) const;
  std::string simplifyMeshCommandLine(const std::set<std::string>& exclusions = {}) const;
  std::vector<std::string> simplifyMeshArguments(
      const std::set<std::string>& exclusions = {}) const;
  std::string finishMeshCommandLine(const std::set<std::string>& exclusions = {}) const;
  std::vector<std::string> finishMeshArguments(const std::set<std::string>& exclusions = {}) const;

  // The groups in field order, as references: what saving, loading and comparing go through.
  template <typename Self>
  static auto groupsOf(Self& self) {
    return std::tie(self.sharedRecons, self.selectPairs, self.extractCloud, self.globalMesh,
                    self.refineMesh, self.simplifyMesh, self.finishMesh, self.exportMesh);
  }

  std::optional<SharedReconsParams> sharedRecons;
  std::optional<SelectPairsParams> selectPairs;
  std::optional<ExtractCloudParams> extractCloud;
  std::optional<GlobalMeshParams> globalMesh;
  std::optional<RefineMeshParams> refineMesh;
  std::optional<SimplifyMeshParams> simplifyMesh;
  std::optional<FinishMeshParams> finishMesh;
  std::optional<ExportMeshParams> exportMesh;
};

}  // namespace lvx::jobs
