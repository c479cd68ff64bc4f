#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "jobs/recons_params.h"

namespace lvx::jobs {

// The option groups of the AT steps; the ExtractBlocksParams group is stored under
// "ExtractBlocks2Params".
LVX_OPTION_GROUP(ExtractKeysParams)
LVX_OPTION_GROUP(SelectCouplesParams)
LVX_OPTION_GROUP(DurevEZParams)
LVX_OPTION_GROUP(MakeTiePointsParams)
LVX_OPTION_GROUP(ExtractBlocksParams)
LVX_OPTION_GROUP(AdjustATParams)

// The parameters of the AT worker's steps: a description (the preset name) and six optional
// groups. An absent group or an unset option leaves the step's own default in force.
class ATParams : public KVT::Serializable {
 public:
  ATParams() = default;
  ATParams(const ATParams&) = default;
  ATParams& operator=(const ATParams&) = default;
  virtual ~ATParams() = default;

  bool operator==(const ATParams& other) const;
  bool operator!=(const ATParams& other) const { return !(*this == other); }

  // Appends the version attribute "1", "Description" when set, then one element per present
  // group in field order.
  void save(KVT::ptree& node) const override;
  // The description from the first "Description" child (unset without one); each group from the
  // first child under its key, or absent. Never fails.
  bool load(const KVT::ptree& node) override;

  // The groups in field order, as references: what saving, loading and comparing go through.
  template <typename Self>
  static auto groupsOf(Self& self) {
    return std::tie(self.extractKeys, self.selectCouples, self.durevEZ, self.makeTiePoints,
                    self.extractBlocks, self.adjustAT);
  }

  std::optional<std::string> description;
  std::optional<ExtractKeysParams> extractKeys;
  std::optional<SelectCouplesParams> selectCouples;
  std::optional<DurevEZParams> durevEZ;
  std::optional<MakeTiePointsParams> makeTiePoints;
  std::optional<ExtractBlocksParams> extractBlocks;
  std::optional<AdjustATParams> adjustAT;
};

}  // namespace lvx::jobs
