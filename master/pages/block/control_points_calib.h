#pragma once

// The data set the control points editor works on: the block's AT data (control point positions
// in ECEF), the point being edited and, when a selection mode restricts them, the photos each
// point projects into.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/calib.h"

namespace MasterKernel {
class Block;
}  // namespace MasterKernel

namespace lvx::master {

// Where a point is expected in a photo, in pixels.
struct ImageHint {
  double x = 0;
  double y = 0;
  bool valid = false;
};

class ControlPointsCalib : public KVT::Calib {
 public:
  enum SelectionMode { AllPhotos = 0, ByPriorPose = 1, ByPose = 2 };

  MasterKernel::Block* block = nullptr;  // not owned; the data set is saved into it

  int selectionMode() const { return mode_; }
  // A restricting mode needs oriented poses (false, nothing changed, otherwise).
  bool setSelectionMode(int mode);
  // Makes the point current (-1: none) and lists its candidate photos with their hints.
  void selectControlPoint(int point);
  int currentPoint() const { return current_; }
  // Recomputes the point's potential images; nothing in mode AllPhotos or without force.
  void computePotentialImages(int point, bool force);
  const std::set<int>& potentialImages(int point) const { return potential_.at(point); }
  const std::vector<int>& candidates() const { return candidates_; }
  const std::vector<ImageHint>& candidateHints() const { return hints_; }

  // The images the picker offers for the current point: every photo (mode AllPhotos, in the data
  // set's order) or the candidates.
  int imageCount() const;
  int photoIdOfImage(int image) const;
  int imageIndexOfMeasurement(int measurement) const;
  // The images of the list already measured for the current point, leaving out the measurement
  // `skip` (-1: none); true when some image of the list is not measured yet.
  bool disabledImages(std::set<int>& out, int skip) const;

  // The point's ECEF position in the system of the definition; nothing when the conversion fails
  // (the ECEF numbers are not that system's).
  std::optional<KVT::Vec3> positionInSRS(int point, const std::string& definition) const;
  // Stores a position given in the system of the definition; false, nothing stored, when the
  // conversion fails.
  bool setPositionInSRS(int point, const std::string& definition, const KVT::Vec3& position);

  // Appends "Control point #<count>" at the origin of the system of the definition.
  void addControlPoint(const std::string& definition);
  void deleteControlPoint(int point);
  // False, nothing changed, when another measurement of the point is on the same photo.
  bool setMeasurement(int point, int measurement, int photoId, double x, double y);
  bool addMeasurement(int point, int photoId, double x, double y) {
    return setMeasurement(point, -1, photoId, x, y);
  }
  void deleteMeasurement(int point, int measurement);

  // Applies the data set to the block, then asks the GUI to save the project; its answer.
  bool save();
  // Empties everything: no data, mode AllPhotos, no current point.
  void reset();

 private:
  // The pixel of a point in a photo by the pose the mode uses; false behind the camera or
  // without pose or camera.
  KVT::Vec2 project(const KVT::Photo& photo, const KVT::Vec3& position, double& depth) const;

  int mode_ = AllPhotos;
  std::vector<std::set<int>> potential_;  // one per point while the mode is not AllPhotos
  std::vector<int> candidates_;
  std::vector<ImageHint> hints_;
  int current_ = -1;
};

}  // namespace lvx::master
