/*
 * Maps the two optional metadata fields to XML children and back; load succeeds whatever is
 * absent, so a wrong root has to be caught by the caller.
 */
#include "kernel/production/formats/model_metadata.h"

namespace KVT {

void ModelMetadata::save(ptree& node) const {
  writeVersion(node, 1);
  if (SRS) {
    writeComment(node, "Spatial Reference System");
    writeChild(node, "SRS", *SRS);
  }
  if (SRSOrigin) {
    writeComment(node, "Origin in Spatial Reference System");
    writeChild(node, "SRSOrigin", *SRSOrigin);
  }
}

bool ModelMetadata::load(const ptree& node) {
  readChild(node, "SRS", SRS);
  readChild(node, "SRSOrigin", SRSOrigin);
  return true;
}

}  // namespace KVT
