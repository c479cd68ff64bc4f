#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "core/property_tree.h"
#include "data/distortion.h"

namespace MasterKernel {

// A surveyed ground point: its position in the project's spatial reference system SRSId and
// where it is seen in the block's photos.
struct ControlPoint {
  struct Measurement {
    int32_t photoId = -1;
    KVT::Vec2 imagePosition{0, 0};  // pixels

    bool operator==(const Measurement& o) const {
      return photoId == o.photoId && imagePosition == o.imagePosition;
    }
  };

  std::string name;         // UTF-8
  std::string description;  // UTF-8
  KVT::Vec3 position{0, 0, 0};
  int32_t srsId = -1;
  std::vector<Measurement> measurements;

  bool operator==(const ControlPoint& o) const {
    return name == o.name && description == o.description && position == o.position &&
           srsId == o.srsId && measurements == o.measurements;
  }
};

// The control points of a block, in insertion order.
class ControlPoints {
 public:
  // At least three points with two or more measurements each.
  bool hasEnoughMeasuredPoints() const;
  // Points with at least one measurement.
  std::size_t measuredPointCount() const;
  std::size_t measurementCount() const;
  bool hasMeasurementOnPhoto(int32_t photoId) const;

  // Appends one point per "ControlPoint" child (the list is not cleared). Missing keys keep their
  // defaults and are noted in the context. False when the context has failed: a value did not
  // convert.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  // One "ControlPoint" child per point, in list order, every key written.
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  std::vector<ControlPoint> points;
};

}  // namespace MasterKernel
