#pragma once

// The dense cloud of a set of calibrated views: every camera pair matched on the GPU (or read
// from a pair cache that worker processes share), its points seen by the pair's two views,
// cropped to a region, merged, clustered and optionally smoothed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"

namespace lvx::reconstruction {

// The parameters that make a pair's points, as the 36 little-endian bytes whose SHA-256 names
// its cache file.
struct PairCacheKey {
  float threshold = 0.3f;
  int32_t step = 8;
  int32_t window = 3;
  int32_t mipmap = 0;
  int32_t level = 5;
  int32_t refine = 1;
  bool gray = false;
  bool useAlgo1 = false;
  bool doublePrecision = false;
  bool binary = true;
  int32_t first = -1;
  int32_t second = -1;

  std::array<unsigned char, 36> bytes() const;
};

// 64 upper-case hexadecimal digits.
std::string hashPairCacheKey(const PairCacheKey& key);

// "<stem>_<a>_<b><extension>" beside the cache path: the names an earlier layout gave, read only.
std::filesystem::path legacyPairCachePath(const std::filesystem::path& cachePath, int32_t first,
                                          int32_t second);

// The depth-map step in pixels: trunc(8 sampling / subSampling) >> mipmap, at least 1.
int32_t pixelStep(double sampling, double subSampling, int32_t mipmap);

// The fingerprint of a pair's two cameras (projection, image, depths, source photo and lens)
// that its cache file records: a file made with other cameras is computed again.
std::string pairCamerasFingerprint(const KVT::View& first, const KVT::View& second);

// What shapes a pair's points besides its key and cameras, as its cache file records it: the
// matching's version and the world's vertical that the ground is swept along (none: no ground
// planes). A file that records another, or none, is computed again.
std::string pairMatchingStamp(const std::optional<KVT::Vec3>& vertical);

// Keeps, in their order, the tracks the region concerns: inside it, or seen through it by one
// of the views of their visibility list.
void filterTracksByRegion(KVT::Tracks& tracks, const KVT::Region& region, const KVT::Views& views);

struct DenseCloudExtractor {
  const KVT::Views* views = nullptr;    // required
  const KVT::Pairs* pairs = nullptr;    // required
  const KVT::Region* region = nullptr;  // optional crop
  KVT::Tracks* output = nullptr;        // receives the clusters; none with cacheOnly
  float threshold = 0.3f;
  double sampling = 1.0;
  double subSampling = 1.0;
  int32_t window = 3;
  int32_t mipmap = 0;
  int32_t level = 5;
  int32_t refine = 1;
  bool gray = false;
  bool useAlgo1 = false;
  bool doublePrecision = false;
  bool binary = true;
  bool smooth = false;
  bool cacheOnly = false;
  std::string cache;  // a file path whose folder holds the pair cache; empty for none

  // The key of the current parameters for the pair.
  PairCacheKey key(int32_t first, int32_t second) const;
  // The pair's cache file: the legacy file when the parameters are the defaults and it exists,
  // else "<cache folder>/<2 digits>/<62 digits>.kvt" of the key's digest.
  std::filesystem::path pairCachePath(int32_t first, int32_t second) const;
  std::filesystem::path hashedPairCachePath(int32_t first, int32_t second) const;

  // Matches or reads every pair whose two views exist and appends the clustered cloud to the
  // output. Initialises the GPU context and releases it before returning, on every path. Pairs
  // are taken in order; one whose cache file another process is computing (its ".lock" held)
  // waits until it is the last one, and is then matched without the cache. Progress on the standard
  // output. False when the views or pairs are missing, the GPU context fails, a pair cannot be
  // matched (a GL error included) or there is no output outside cacheOnly; the output is then
  // unchanged.
  bool computeDenseCloud() const;
};

}  // namespace lvx::reconstruction
