#include "kernel/production/formats/i3s_node_frame.h"

namespace lvx::kernel {

const KVT::SRSTransformation& I3SNodeFrame::transformation() const {
  static const KVT::SRSTransformation identity;
  return transformation_ ? *transformation_ : identity;
}

KVT::Vec3 I3SNodeFrame::map(const KVT::Vec3& p) const {
  const KVT::Vec3 q = transformation_ ? transformation_->transformOrKeep(p) : p;
  return {q[0] - origin_[0], q[1] - origin_[1], q[2] - origin_[2]};
}

bool I3SNodeFrame::isActive() const {
  if (transformation_ && transformation_->isNonIdentity()) return true;
  // Written as "not equal to 0" so that NaN counts as set.
  return !(origin_[0] == 0) || !(origin_[1] == 0) || !(origin_[2] == 0);
}

}  // namespace lvx::kernel
