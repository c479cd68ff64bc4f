#pragma once

#include <optional>
#include <string>

#include "core/serializable.h"

namespace KVT {

// The metadata of a produced model, kept as plain XML in "metadata.xml" under the root
// "ModelMetadata": the definition of the spatial reference system of the model's coordinates
// and the origin subtracted from them (three numbers joined by ","), each optional.
class ModelMetadata : public Serializable {
 public:
  std::optional<std::string> SRS;
  std::optional<std::string> SRSOrigin;

  // The version attribute 1, then each set field after its comment.
  void save(ptree& node) const override;
  // Reads the two fields (unset when absent); other elements and the version are ignored.
  bool load(const ptree& node) override;
};

// The metadata file's root key.
constexpr const char* kModelMetadataRoot = "ModelMetadata";

}  // namespace KVT
