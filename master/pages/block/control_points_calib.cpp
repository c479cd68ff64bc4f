/*
 * Keeps control points in ECEF and works out which photos the image picker offers for the current
 * one. In a restricting mode potential_ holds one set of photo ids per control point, filled by
 * projecting the point into each photo; selectControlPoint() merges the current point's set with
 * its measured photos into candidates_, with a parallel list of expected pixels in hints_. In mode
 * AllPhotos the photo list itself is used and potential_ stays empty. Image numbers are positions
 * in the list offered, not photo ids, and hold until that list changes.
 */
#include "master/pages/block/control_points_calib.h"

#include <algorithm>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"

namespace lvx::master {
namespace {

// Compared as text: exactly this definition skips the conversion, so such coordinates are stored
// and returned without rounding.
constexpr const char* kECEF = "EPSG:4978";

// A point between the display system and ECEF; nothing when either system or the route is
// missing, or the point cannot be carried.
std::optional<KVT::Vec3> convert(const KVT::SRS& source, const KVT::SRS& target,
                                 const KVT::Vec3& point) {
  KVT::SRSTransformation transformation;
  if (!transformation.set(source, target)) return std::nullopt;
  return transformation.transform(point);
}

// An SRS object exists even for a definition that could not be built; one of these two members
// tells that it is usable.
bool valid(const KVT::SRS& srs) { return srs.spatialReference || srs.localFrame; }

}  // namespace

bool ControlPointsCalib::setSelectionMode(int mode) {
  if (mode < AllPhotos || mode > ByPose) return false;
  // Both refusals come before the first change, so a failed call leaves the mode and the sets as
  // they were.
  if (mode != AllPhotos && !isOriented()) return false;
  // Sized when leaving AllPhotos; between two restricting modes the size already matches, and the
  // loop below clears and refills each set.
  if (mode_ == AllPhotos && mode != AllPhotos) potential_.assign(controlPoints.size(), {});
  if (mode == AllPhotos) potential_.clear();
  mode_ = mode;
  if (mode_ != AllPhotos)
    for (int point = 0; point < int(controlPoints.size()); ++point)
      computePotentialImages(point, true);
  return true;
}

KVT::Vec2 ControlPointsCalib::project(const KVT::Photo& photo, const KVT::Vec3& position,
                                      double& depth) const {
  return mode_ == ByPriorPose ? projectWithInitialPose(photo, position, depth)
                              : projectWithPose(photo, position, depth);
}

void ControlPointsCalib::computePotentialImages(int point, bool force) {
  if (mode_ == AllPhotos || !force) return;
  std::set<int>& set = potential_.at(point);
  set.clear();
  // The .at() calls throw for a point out of range, in potential_ as well as in the data set.
  const KVT::Vec3& position = controlPoints.at(point).position;
  for (const KVT::Photo& photo : photos) {
    double depth = 0;
    const KVT::Vec2 pixel = project(photo, position, depth);
    if (isMeasureInImage(photo, pixel, depth)) set.insert(photo.id);
  }
}

void ControlPointsCalib::selectControlPoint(int point) {
  current_ = point;
  if (mode_ == AllPhotos) return;
  candidates_.clear();
  hints_.clear();
  if (point < 0) return;
  const KVT::CalibPoint& record = controlPoints.at(point);
  const std::set<int>& set = potential_.at(point);
  candidates_.assign(set.begin(), set.end());
  // Measured photos are offered even when the point does not project into them, or their
  // measurements could not be reached. With a potential set {10, 12} and a measurement on photo 11
  // the candidates become 10, 11, 12.
  for (const KVT::ImageMeasure& measure : record.measures)
    if (!set.count(measure.photoId) &&
        std::find(candidates_.begin(), candidates_.end(), measure.photoId) == candidates_.end())
      candidates_.push_back(measure.photoId);
  // The ids added last must fall into place: imageIndexOfMeasurement() searches this list by
  // bisection.
  std::sort(candidates_.begin(), candidates_.end());
  for (int id : candidates_) {
    ImageHint hint;
    // A photo id the data set does not hold still gets a hint, marked not valid, so that hints_
    // and candidates_ keep the same indices.
    const auto photo = photos.find(id);
    if (photo != photos.end()) {
      double depth = 0;
      const KVT::Vec2 pixel = project(*photo, record.position, depth);
      hint = {pixel[0], pixel[1], true};
    }
    hints_.push_back(hint);
  }
}

int ControlPointsCalib::imageCount() const {
  return mode_ == AllPhotos ? int(photos.size()) : int(candidates_.size());
}

int ControlPointsCalib::photoIdOfImage(int image) const {
  if (image < 0 || image >= imageCount()) return -1;
  return mode_ == AllPhotos ? photos[image].id : candidates_[image];
}

int ControlPointsCalib::imageIndexOfMeasurement(int measurement) const {
  if (current_ < 0) return -1;
  const auto& measures = controlPoints.at(current_).measures;
  if (measurement < 0 || measurement >= int(measures.size())) return -1;
  const int id = measures[measurement].photoId;
  if (mode_ == AllPhotos) {
    if (!photos.contains(id)) return -1;
    return int(photos.find(id) - photos.begin());
  }
  const auto it = std::lower_bound(candidates_.begin(), candidates_.end(), id);
  return it == candidates_.end() ? -1 : int(it - candidates_.begin());
}

bool ControlPointsCalib::disabledImages(std::set<int>& out, int skip) const {
  // The result compares the size of `out` with the length of the list, so `out` has to be empty on
  // entry; it is added to, not cleared.
  std::set<int> measured;
  if (current_ >= 0) {
    const auto& measures = controlPoints.at(current_).measures;
    for (int i = 0; i < int(measures.size()); ++i)
      if (i != skip) measured.insert(measures[i].photoId);
  }
  if (mode_ == AllPhotos) {
    // Measured photos missing from the data set have no image number and do not count as disabled.
    for (int id : measured)
      if (photos.contains(id)) out.insert(int(photos.find(id) - photos.begin()));
    return photos.size() > out.size();
  }
  for (int i = 0; i < int(candidates_.size()); ++i)
    if (measured.count(candidates_[i])) out.insert(i);
  return candidates_.size() > out.size();
}

std::optional<KVT::Vec3> ControlPointsCalib::positionInSRS(int point,
                                                           const std::string& definition) const {
  const KVT::Vec3& position = controlPoints.at(point).position;
  if (definition == kECEF) return position;
  const KVT::SRS target(definition);
  if (!valid(target)) return std::nullopt;
  return convert(KVT::ecefSRS(), target, position);
}

bool ControlPointsCalib::setPositionInSRS(int point, const std::string& definition,
                                          const KVT::Vec3& position) {
  std::optional<KVT::Vec3> ecef = position;
  if (definition != kECEF) {
    const KVT::SRS source(definition);
    ecef = valid(source) ? convert(source, KVT::ecefSRS(), position) : std::nullopt;
  }
  if (!ecef) return false;
  controlPoints.at(point).position = *ecef;
  // The sets follow the new position at once; candidates_ and hints_ stay until
  // selectControlPoint() runs again.
  if (mode_ != AllPhotos) computePotentialImages(point, true);
  return true;
}

void ControlPointsCalib::addControlPoint(const std::string& definition) {
  KVT::CalibPoint point;
  if (definition != kECEF) {
    const KVT::SRS source(definition);
    if (valid(source))
      point.position = convert(source, KVT::ecefSRS(), {0, 0, 0}).value_or(KVT::Vec3{0, 0, 0});
  }
  controlPoints.push_back(point);
  // Named after the append, so the number includes the new point: the first one is #1. Deleting
  // points can make a number come up twice.
  controlPoints.back().name = "Control point #" + std::to_string(controlPoints.size());
  if (mode_ != AllPhotos) {
    potential_.emplace_back();
    computePotentialImages(int(controlPoints.size()) - 1, true);
  }
}

void ControlPointsCalib::deleteControlPoint(int point) {
  if (point < 0 || point >= int(controlPoints.size())) return;
  controlPoints.erase(controlPoints.begin() + point);
  if (mode_ != AllPhotos) potential_.erase(potential_.begin() + point);
  // The index must keep naming the same point: with 3 current, deleting 1 makes it 2, while
  // deleting 3 itself leaves no current point.
  if (current_ == point)
    selectControlPoint(-1);
  else if (current_ > point)
    --current_;
}

bool ControlPointsCalib::setMeasurement(int point, int measurement, int photoId, double x,
                                        double y) {
  auto& measures = controlPoints.at(point).measures;
  // The measurement being replaced is left out of the search, so it may keep its photo and just
  // move. With -1, as addMeasurement() passes, all are compared.
  for (int i = 0; i < int(measures.size()); ++i)
    if (i != measurement && measures[i].photoId == photoId) return false;
  const KVT::ImageMeasure value{-1, photoId, x, y};
  if (measurement >= 0 && measurement < int(measures.size()))
    measures[measurement] = value;
  else
    measures.push_back(value);
  return true;
}

void ControlPointsCalib::deleteMeasurement(int point, int measurement) {
  auto& measures = controlPoints.at(point).measures;
  if (measurement < 0 || measurement >= int(measures.size())) return;
  measures.erase(measures.begin() + measurement);
}

bool ControlPointsCalib::save() {
  if (!block) return false;
  block->setATData(*this);
  // The project writes only the blocks marked modified.
  block->setModified(true);
  return MasterKernel::KernelCallbacks::requestSave();
}

void ControlPointsCalib::reset() {
  // `block` is not touched here; the owner of the data set assigns it.
  clear(kAllSections);
  baseDirectory.clear();
  potential_.clear();
  candidates_.clear();
  hints_.clear();
  mode_ = AllPhotos;
  current_ = -1;
}

}  // namespace lvx::master
