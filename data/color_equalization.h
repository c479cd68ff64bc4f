#pragma once

// Colour equalization: every photo gets a law, one factor per colour channel, by which its colours
// are multiplied when they are used for texturing. Estimators gather measures about the photos
// (for instance while a tile is textured), are saved per tile as "color_equalization.bin", merged
// across tiles, and turned into laws.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/image.h"

namespace KVT {

struct ColorEqualizationEstimator {
  // Laws by photo id: the factors of red, green and blue.
  using Laws = std::map<int32_t, std::array<double, 3>>;

  virtual ~ColorEqualizationEstimator() = default;

  // The estimator's kind; callers choose how to feed it by this name.
  virtual std::string name() const = 0;
  virtual void clear() = 0;
  virtual bool empty() const = 0;
  // The file operations print each failure ("Cannot save", "Cannot load", "Bad file", "Bad
  // version" and the path) as one line on the standard output.
  virtual bool save(const std::filesystem::path& path) const = 0;
  // Adds the file's entries to what the estimator holds; after a failure the content is not to
  // be used.
  virtual bool load(const std::filesystem::path& path) = 0;
  // Adds another estimator's measures; throws std::bad_cast for an estimator of another kind.
  virtual void merge(const ColorEqualizationEstimator& other) = 0;
  // Writes the laws of the photos it can tell into `laws`, leaving other entries as they are.
  virtual bool estimate(Laws& laws) const = 0;
  // A measure relating two photos through the colours under which they see the same point.
  virtual bool addPairMeasure(const int32_t& photoA, const RGB<unsigned char>& colourA,
                              const int32_t& photoB, const RGB<unsigned char>& colourB) = 0;
  // A per-channel value measured for one photo, counted `weight` times.
  virtual bool addMeasure(const int32_t& photo, const std::array<double, 3>& values,
                          int32_t weight) = 0;
};

// The law of a photo is, per channel, the weighted geometric mean of its measured values.
class LinearLawMeanEstimator : public ColorEqualizationEstimator {
 public:
  struct Accumulator {
    std::array<double, 3> sums{0, 0, 0};  // per channel, the sum of weight x ln(value)
    int64_t count = 0;                    // the sum of the weights (32-bit in files)
  };

  std::string name() const override { return "LinearLawMeanEstimator"; }
  void clear() override { entries_.clear(); }
  bool empty() const override { return entries_.empty(); }
  bool save(const std::filesystem::path& path) const override;
  bool load(const std::filesystem::path& path) override;
  void merge(const ColorEqualizationEstimator& other) override;
  bool estimate(Laws& laws) const override;
  // Not supported by this estimator: false, nothing changes.
  bool addPairMeasure(const int32_t& photoA, const RGB<unsigned char>& colourA,
                      const int32_t& photoB, const RGB<unsigned char>& colourB) override;
  // Refuses (false, nothing changes) values that are not positive and finite, whose logarithm
  // would make the law 0 or not a number, and negative weights.
  bool addMeasure(const int32_t& photo, const std::array<double, 3>& values,
                  int32_t weight) override;

  const std::map<int32_t, Accumulator>& entries() const { return entries_; }

 private:
  std::map<int32_t, Accumulator> entries_;
};

}  // namespace KVT
