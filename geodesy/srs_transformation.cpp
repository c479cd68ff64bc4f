/*
 * Converts points from one reference system to another through a chain of optional stages: source
 * frame, Y flip, OGR, target frame, Y flip. set() fills in the stages that a pair of systems
 * needs, with ECEF as the meeting point when a local frame is involved, and transform() runs those
 * present in that order. Scale, rotation and rigid frame at a point are derived from transform()
 * by small differences. The OGR stage is shared, so each thread works on a copy of its own where
 * one can be made.
 */
#include "geodesy/srs_transformation.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

namespace KVT {

// Gives the length of the difference steps, in source units, so that an angle step covers about a
// metre on the Earth: 1e-5 degree is about 1.1 m and 2e-7 radian about 1.3 m. The names must be
// the normalized ones; others get a step of 1.
double axisStep(const std::string& unitName) {
  if (unitName == "degree") return 1e-5;
  if (unitName == "radian") return 2e-7;
  return 1.0;
}

SRSTransformation::SRSTransformation(const std::string& source, const std::string& target) {
  set(SRS(source), SRS(target));
}

void SRSTransformation::clear() {
  sourceDefinition_.clear();
  targetDefinition_.clear();
  sourceFrame_.reset();
  targetFrame_.reset();
  sourceBingMaps_ = targetBingMaps_ = false;
  ogr_.reset();
  step_[0] = step_[1] = step_[2] = 1.0;
}

namespace {

std::shared_ptr<OGRCoordinateTransformation> makeOgrStage(const OGRSpatialReference& source,
                                                          const OGRSpatialReference& target) {
  OGRCoordinateTransformation* ct = OGRCreateCoordinateTransformation(&source, &target);
  if (!ct) return nullptr;
  // The object comes from GDAL, so it goes back through GDAL's own destroy function instead of a
  // plain delete.
  return std::shared_ptr<OGRCoordinateTransformation>(
      ct, [](OGRCoordinateTransformation* t) { OGRCoordinateTransformation::DestroyCT(t); });
}

}  // namespace

bool SRSTransformation::set(const SRS& source, const SRS& target) {
  clear();
  sourceDefinition_ = source.definition;
  targetDefinition_ = target.definition;
  // The steps follow the source units because scale() and localRotation() move the point before it
  // is transformed.
  step_[0] = axisStep(source.unitX);
  step_[1] = axisStep(source.unitY);
  step_[2] = axisStep(source.unitZ);
  sourceBingMaps_ = source.isBingMaps;
  targetBingMaps_ = target.isBingMaps;

  const bool sourceOgr = static_cast<bool>(source.spatialReference);
  const bool targetOgr = static_cast<bool>(target.spatialReference);
  const bool sourceEnu = source.localFrame.has_value();
  const bool targetEnu = target.localFrame.has_value();

  if (sourceOgr && targetOgr) {
    ogr_ = makeOgrStage(*source.spatialReference, *target.spatialReference);
    return static_cast<bool>(ogr_);
  }
  if (sourceOgr && targetEnu) {
    const SRS& ecef = ecefSRS();
    if (!ecef.spatialReference) return false;
    ogr_ = makeOgrStage(*source.spatialReference, *ecef.spatialReference);
    if (!ogr_) return false;
    // A local frame maps to ECEF, so the target side needs the inverse. It is stored after the OGR
    // stage is known to exist; otherwise a failure would leave a frame without the stage that
    // feeds it.
    targetFrame_ = target.localFrame->inverse();
    return true;
  }
  if (sourceEnu && targetOgr) {
    const SRS& ecef = ecefSRS();
    if (!ecef.spatialReference) return false;
    ogr_ = makeOgrStage(*ecef.spatialReference, *target.spatialReference);
    if (!ogr_) return false;
    sourceFrame_ = source.localFrame;
    return true;
  }
  if (sourceEnu && targetEnu) {
    sourceFrame_ = source.localFrame;
    targetFrame_ = target.localFrame->inverse();
    return true;
  }
  return false;
}

namespace {

struct ThreadStage {
  // The shared stage it copies: a stage destroyed and another made at the same address never
  // match, as they have different owners.
  std::weak_ptr<OGRCoordinateTransformation> original;
  std::unique_ptr<OGRCoordinateTransformation, void (*)(OGRCoordinateTransformation*)> copy;
};
constexpr std::size_t kThreadStages = 8;
thread_local std::vector<ThreadStage> threadStages;

}  // namespace

// Returns this thread's copy of the OGR stage, made on first use, or null if it cannot be cloned.
// ogr_ must be set. The thread's list owns the copy and a later call may drop it, so the pointer
// must not be kept.
OGRCoordinateTransformation* SRSTransformation::threadStage() const {
  for (const ThreadStage& stage : threadStages)
    if (!stage.original.owner_before(ogr_) && !ogr_.owner_before(stage.original))
      return stage.copy.get();
  OGRCoordinateTransformation* copy = nullptr;
  {
    // Cloning reads the shared stage, which transform() may be running in another thread under
    // this same lock.
    std::lock_guard<std::mutex> lock(mutex_);
    copy = ogr_->Clone();
  }
  if (!copy) return nullptr;
  // Copies of stages that are gone go first, then the oldest.
  threadStages.erase(std::remove_if(threadStages.begin(), threadStages.end(),
                                    [](const ThreadStage& s) { return s.original.expired(); }),
                     threadStages.end());
  // Age counts from the cloning, not from the last use. With eight live stages, a ninth pushes out
  // the first, which is cloned again when next needed.
  if (threadStages.size() >= kThreadStages) threadStages.erase(threadStages.begin());
  threadStages.push_back({ogr_, {copy, [](OGRCoordinateTransformation* t) {
                                   OGRCoordinateTransformation::DestroyCT(t);
                                 }}});
  return copy;
}

std::optional<Vec3> SRSTransformation::transform(const Vec3& point) const {
  Vec3 p = point;
  if (sourceFrame_) p = sourceFrame_->apply(p);
  // OGR's Y is negative below the top of a Bing map, while callers count downwards as positive. At
  // level 0 the bottom edge is 256 for the caller and -256 for OGR, hence a flip before the OGR
  // stage for a source and after it for a target.
  if (sourceBingMaps_) p[1] = -p[1];
  if (ogr_) {
    // OGR transformations keep PROJ state that is not safe to use from two threads at once.
    if (OGRCoordinateTransformation* stage = threadStage()) {
      if (!stage->Transform(1, &p[0], &p[1], &p[2])) return std::nullopt;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ogr_->Transform(1, &p[0], &p[1], &p[2])) return std::nullopt;
    }
  }
  if (targetFrame_) p = targetFrame_->apply(p);
  if (targetBingMaps_) p[1] = -p[1];
  return p;
}

Vec3 SRSTransformation::transformOrKeep(const Vec3& p) const {
  const std::optional<Vec3> t = transform(p);
  return t ? *t : p;
}

bool SRSTransformation::isNonIdentity() const {
  // Tells whether a stage is present, not whether points move: two equal OGR systems still count
  // as a transformation.
  return sourceFrame_ || targetFrame_ || sourceBingMaps_ || targetBingMaps_ || ogr_;
}

bool SRSTransformation::setOrigin(const std::string& text) {
  // A text that does not hold three numbers leaves the origin at zero, not at its former value.
  origin_ = Vec3{0, 0, 0};
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double x, y, z;
  if (!(in >> x >> y >> z)) return false;
  origin_ = Vec3{x, y, z};
  return true;
}

double SRSTransformation::scale(const Vec3& p, int axis) const {
  if (!isNonIdentity()) return 1.0;
  const double s = step_[axis];
  Vec3 plus = p, minus = p;
  plus[axis] += s / 2;
  minus[axis] -= s / 2;
  // Target length per source unit, from a central difference. From degrees to metres, a longitude
  // step at the equator gives about 1.113 m / 1e-5 = 111300. If neither end can be transformed,
  // both are kept and the result is about 1.
  return norm(transformOrKeep(plus) - transformOrKeep(minus)) / s;
}

double SRSTransformation::scaleX(const Vec3& p) const { return scale(p, 0); }
double SRSTransformation::scaleY(const Vec3& p) const { return scale(p, 1); }
double SRSTransformation::scaleZ(const Vec3& p) const { return scale(p, 2); }

std::optional<KVT::Matrix_3> SRSTransformation::localRotation(const Vec3& p) const {
  if (!isNonIdentity()) return KVT::Matrix_3::identity();
  Vec3 columns[3];
  for (int axis = 0; axis < 3; ++axis) {
    Vec3 plus = p, minus = p;
    plus[axis] += step_[axis] / 2;
    minus[axis] -= step_[axis] / 2;
    const std::optional<Vec3> a = transform(plus);
    const std::optional<Vec3> b = transform(minus);
    if (!a || !b) return std::nullopt;
    const Vec3 d = *a - *b;
    if (norm(d) == 0.0) return std::nullopt;
    // Unit length takes the scale out: a degree spans some 100 km and a unit of height one metre,
    // and the longer columns would otherwise dominate the fit below.
    columns[axis] = (1.0 / norm(d)) * d;
  }
  const KVT::Matrix_3 jacobian = KVT::Matrix_3::fromColumns(columns[0], columns[1], columns[2]);
  KVT::Matrix_3 u, vt;
  Vec3 singular;
  if (!jacobian.svd(u, singular, vt)) return std::nullopt;
  // Dropping the singular values leaves the orthogonal matrix nearest to the Jacobian, whose
  // columns need not be exactly perpendicular.
  return u * vt;
}

std::optional<RigidTransform> SRSTransformation::transformFrame(const Vec3& p) const {
  if (!isNonIdentity()) return RigidTransform::identity();
  const std::optional<Vec3> t = transform(p);
  const std::optional<KVT::Matrix_3> r = localRotation(p);
  if (!t || !r) return std::nullopt;
  // With c = p - R^T t, R (p - c) equals t, so the frame agrees with the full transformation at p.
  // This relies on R being orthogonal, its transpose being its inverse.
  return RigidTransform{*r, p - r->transposed() * *t};
}

}  // namespace KVT
