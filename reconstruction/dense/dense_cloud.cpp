#include "reconstruction/dense/dense_cloud.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/digest.h"
#include "core/glsl_program.h"
#include "core/gpu_context.h"
#include "core/path_utils.h"
#include "core/semaphore_file.h"
#include "core/tool_launcher.h"
#include "data/track_filter.h"
#include "data/upright_vertical.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/core/region_operations.h"
#include "reconstruction/core/view_set.h"
#include "reconstruction/dense/dense_cloud_internal.h"
#include "reconstruction/dense/depth_maps.h"

namespace lvx::reconstruction {
namespace {

const char* const kCamerasComment = "cameras ";
const char* const kMatchingComment = "matching ";

template <class T>
void putLittleEndian(unsigned char* out, T value) {
  uint32_t bits = 0;
  static_assert(sizeof(T) == 4, "four-byte fields");
  std::memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Where a pair's points are stored: the camera frame of its first view.
KVT::RigidTransform cacheFrame(const KVT::View& first) {
  return {first.camera.rotation, first.camera.center};
}

// The value a float field of the file holds. Through a volatile: with -frounding-math the
// compiler may drop a double-float-double round trip.
double asStoredFloat(double c) {
  volatile float stored = static_cast<float>(c);
  return stored;
}

// The list as reading its cache file would give it back, so that a pair computed now and the
// same pair read later give the same cloud.
void roundTripThroughCache(KVT::Tracks& tracks, const KVT::RigidTransform& frame,
                           bool doublePrecision) {
  const KVT::RigidTransform back = frame.inverse();
  for (KVT::Track& t : tracks) {
    KVT::Vec3 stored = frame.apply(t.position);
    if (!doublePrecision)
      for (double& c : stored) c = asStoredFloat(c);
    t.position = back.apply(stored);
    KVT::Vec3 n = frame.rotate({t.normal[0], t.normal[1], t.normal[2]});
    for (double& c : n) c = asStoredFloat(c);
    n = back.rotate(n);
    t.normal = {float(n[0]), float(n[1]), float(n[2])};
  }
}

// Runs with the GPU context made current; releases it when it ends, on every path.
struct GpuContextScope {
  GpuContextScope() = default;
  GpuContextScope(const GpuContextScope&) = delete;
  GpuContextScope& operator=(const GpuContextScope&) = delete;
  ~GpuContextScope() { release(); }
  void release() {
    if (held) KVT::GPUContext::instance().release();
    held = false;
  }
  bool held = true;
};

}  // namespace

std::array<unsigned char, 36> PairCacheKey::bytes() const {
  std::array<unsigned char, 36> out{};
  putLittleEndian(&out[0], threshold);
  putLittleEndian(&out[4], step);
  putLittleEndian(&out[8], window);
  putLittleEndian(&out[12], mipmap);
  putLittleEndian(&out[16], level);
  putLittleEndian(&out[20], refine);
  out[24] = gray ? 1 : 0;
  out[25] = useAlgo1 ? 1 : 0;
  out[26] = doublePrecision ? 1 : 0;
  out[27] = binary ? 1 : 0;
  putLittleEndian(&out[28], first);
  putLittleEndian(&out[32], second);
  return out;
}

std::string hashPairCacheKey(const PairCacheKey& key) {
  const std::array<unsigned char, 36> b = key.bytes();
  return KVT::sha256Hex(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::filesystem::path legacyPairCachePath(const std::filesystem::path& cachePath, int32_t first,
                                          int32_t second) {
  return cachePath.parent_path() / (cachePath.stem().string() + "_" + std::to_string(first) + "_" +
                                    std::to_string(second) + cachePath.extension().string());
}

int32_t pixelStep(double sampling, double subSampling, int32_t mipmap) {
  const double pixels = std::trunc(8 * sampling / subSampling);
  if (!(pixels > 1)) return 1;
  const int64_t whole = pixels >= 2147483647.0 ? 2147483647 : int64_t(pixels);
  const int64_t step = mipmap >= 63 ? 0 : (whole >> std::max(mipmap, 0));
  return int32_t(std::max<int64_t>(step, 1));
}

std::string pairCamerasFingerprint(const KVT::View& first, const KVT::View& second) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  KVT::writeViewRecord(text, first) << "\n";
  KVT::writeViewRecord(text, second) << "\n";
  return KVT::sha256Hex(text.str());
}

std::string pairMatchingStamp(const std::optional<KVT::Vec3>& vertical) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(17);
  text << "version " << kDepthMapsVersion << "\nvertical";
  if (vertical)
    text << " " << (*vertical)[0] << " " << (*vertical)[1] << " " << (*vertical)[2];
  else
    text << " none";
  return KVT::sha256Hex(text.str());
}

void filterTracksByRegion(KVT::Tracks& tracks, const KVT::Region& region, const KVT::Views& views) {
  const KVT::RegionTrackFilter filter(region, views);
  KVT::keepTracksInOrder(tracks, [&](const KVT::Track& t) { return filter.accepts(t); });
}

PairCacheKey DenseCloudExtractor::key(int32_t first, int32_t second) const {
  PairCacheKey k;
  k.threshold = threshold;
  k.step = pixelStep(sampling, subSampling, mipmap);
  k.window = window;
  k.mipmap = mipmap;
  k.level = level;
  k.refine = refine;
  k.gray = gray;
  k.useAlgo1 = useAlgo1;
  k.doublePrecision = doublePrecision;
  k.binary = binary;
  k.first = first;
  k.second = second;
  return k;
}

std::filesystem::path DenseCloudExtractor::hashedPairCachePath(int32_t first,
                                                               int32_t second) const {
  return std::filesystem::path(cache).parent_path() /
         KVT::hashedSubPath(hashPairCacheKey(key(first, second)), "kvt");
}

std::filesystem::path DenseCloudExtractor::pairCachePath(int32_t first, int32_t second) const {
  if (hashPairCacheKey(key(-1, -1)) == hashPairCacheKey(PairCacheKey())) {
    const std::filesystem::path legacy = legacyPairCachePath(cache, first, second);
    std::error_code error;
    if (std::filesystem::exists(legacy, error)) return legacy;
  }
  return hashedPairCachePath(first, second);
}

bool readPairCache(const std::filesystem::path& path, bool legacy, const KVT::View& first,
                   const std::string& fingerprint, const std::string& stamp, KVT::Tracks& out) {
  const KVT::RigidTransform back = cacheFrame(first).inverse();
  KVT::Tracks read;
  std::vector<std::string> comments;
  if (!read.load(path, &back, &comments)) return false;
  std::optional<std::string> cameras, matching;
  for (const std::string& c : comments) {
    if (c.rfind(kCamerasComment, 0) == 0) cameras = c.substr(std::strlen(kCamerasComment));
    if (c.rfind(kMatchingComment, 0) == 0) matching = c.substr(std::strlen(kMatchingComment));
  }
  // Files of the earlier layout record neither; they are read as they are.
  const bool recorded = cameras || matching || !legacy;
  if (recorded && cameras != fingerprint) {
    std::cout << "Cached points of \"" << path.string()
              << "\" were made with other cameras: computing them again" << std::endl;
    return false;
  }
  if (recorded && matching != stamp) {
    std::cout << "Cached points of \"" << path.string()
              << "\" were made by another matching: computing them again" << std::endl;
    return false;
  }
  out.swap(read);
  return true;
}

void keepViewsSeeingTheirClusters(KVT::Tracks& tracks, size_t first, const KVT::Views& views) {
  auto sees = [&](int32_t id, const KVT::Vec3& p) {
    const auto view = views.find(id);
    if (view == views.end()) return false;
    double depth = 0;
    const std::array<double, 2> uv = KVT::projectPoint(view->camera.projection, p, &depth);
    return depth > 0 && uv[0] >= -0.5 && uv[1] >= -0.5 && uv[0] <= view->imageWidth() - 0.5 &&
           uv[1] <= view->imageHeight() - 0.5;
  };
  size_t kept = first;
  for (size_t i = first; i < tracks.size(); ++i) {
    KVT::Track& t = tracks[i];
    t.visibility.erase(std::remove_if(t.visibility.begin(), t.visibility.end(),
                                      [&](int32_t id) { return !sees(id, t.position); }),
                       t.visibility.end());
    if (t.visibility.empty()) continue;
    if (kept != i) tracks[kept] = std::move(t);
    ++kept;
  }
  tracks.resize(kept);
}

bool DenseCloudExtractor::computeDenseCloud() const {
  if (!views || !pairs) return false;
  const int32_t step = pixelStep(sampling, subSampling, mipmap);

  KVT::GPUContext& context = KVT::GPUContext::instance();
  if (!context.initialize() || !context.makeCurrent()) {
    context.release();
    return false;
  }
  GpuContextScope gpu;
  if (!context.checkCapabilities()) return false;

  KVT::Pairs remaining = *pairs;
  KVT::Views workViews = *views;
  remaining.keepPairsOfViews(workViews);
  KVT::keepViewsOfPairs(workViews, remaining);
  std::cout << remaining.size() << " pairs used, " << workViews.size() << " views used"
            << std::endl;
  // Upright photos show which way is up, all the views together better than a pair's: the ground
  // the matching follows is then level.
  std::vector<KVT::Matrix_3> rotations;
  for (const KVT::View& v : *views) rotations.push_back(v.camera.rotation);
  const std::optional<KVT::Vec3> vertical = data::uprightVertical(rotations);
  const std::string stamp = pairMatchingStamp(vertical);

  // Each pair's points by pair: they are merged in pair order, whichever order other processes'
  // locks made the pairs come in, since the clustering depends on that order.
  std::map<std::pair<int32_t, int32_t>, KVT::Tracks> pairPoints;
  const size_t total = remaining.size();
  try {
    size_t position = 0;
    auto pair = remaining.begin();
    while (!remaining.empty()) {
      const auto [a, b] = *pair;
      const KVT::View& first = *workViews.find(a);
      const KVT::View& second = *workViews.find(b);
      KVT::Tracks list;
      bool fromCache = false;
      std::string fingerprint;
      if (!cache.empty()) {
        fingerprint = pairCamerasFingerprint(first, second);
        const std::filesystem::path file = pairCachePath(a, b);
        std::error_code error;
        if (std::filesystem::exists(file, error))
          fromCache = readPairCache(file, file != hashedPairCachePath(a, b), first, fingerprint,
                                    stamp, list);
      }
      // New files always go under the hashed name, even when a legacy file failed to read.
      std::optional<KVT::SemaphoreFile> lock;
      std::filesystem::path target;
      if (!fromCache && !cache.empty()) {
        target = hashedPairCachePath(a, b);
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        lock.emplace(target);
        if (!lock->lock(false, KVT::Timeout(0))) {
          lock.reset();
          if (position + 1 < remaining.size()) {
            ++pair;
            ++position;
            continue;
          }
          // The last pair: a process never waits for another, which may never finish, so it
          // matches the pair itself and leaves the cache file to the lock's holder.
          std::cout << "Cannot lock the cache of pair " << a << "-" << b
                    << ": computing the pair without it" << std::endl;
        }
        // The holder may have finished the file between the first look and the lock.
        if (lock && std::filesystem::exists(target, error) &&
            readPairCache(target, false, first, fingerprint, stamp, list)) {
          fromCache = true;
          lock.reset();
        }
      }
      if (!fromCache) {
        std::cout << "Computing new " << a << "-" << b << " pair:" << std::endl;
        if (!computeDepthMaps(first, second, step, threshold, window, level, refine, list, gray,
                              useAlgo1, vertical))
          return false;
        if (!cache.empty()) {
          const KVT::RigidTransform frame = cacheFrame(first);
          if (lock) {
            KVT::Tracks::SaveOptions options;
            options.weight = options.accuracy = options.sampling = options.normals = true;
            options.binary = binary;
            options.doublePrecision = doublePrecision;
            options.comments = {kCamerasComment + fingerprint, kMatchingComment + stamp};
            // A cache that cannot be written only costs a later run the matching.
            list.save(target, options, &frame);
          }
          roundTripThroughCache(list, frame, doublePrecision);
        }
      }
      if (!cacheOnly) {
        for (KVT::Track& t : list) t.visibility = {a, b};
        if (region) filterTracksByRegion(list, *region, workViews);
        if (fromCache) list.estimateMissingNormals(workViews, float(step));
        pairPoints[{a, b}] = std::move(list);
      }
      remaining.erase(pair);
      // The pair's large buffers are freed while its points stay, so the heap cannot shrink past
      // them; handing the freed pages back keeps the worker at one pair's working set without
      // changing the allocator's settings for the tools that run after this one.
      malloc_trim(0);
      KVT::reportToolProgress(double(total - remaining.size()) / double(total));
      pair = remaining.begin();
      position = 0;
    }
  } catch (const KVT::GLError&) {
    // The message is printed; the unwinding released the lock and the GL objects.
    return false;
  }
  gpu.release();

  if (cacheOnly) return true;
  if (!output) return false;
  KVT::Tracks merged;
  for (auto& [pair, list] : pairPoints) {
    merged.insert(merged.end(), std::make_move_iterator(list.begin()),
                  std::make_move_iterator(list.end()));
    KVT::Tracks().swap(list);
  }
  if (subSampling != 1.0)
    for (KVT::Track& t : merged) t.sampling *= float(subSampling);
  std::cout << "Clustering " << merged.size() << " tracks... " << std::flush;
  const size_t before = output->size();
  KVT::Tracks::cluster(merged, *output);
  keepViewsSeeingTheirClusters(*output, before, workViews);
  std::cout << output->size() - before << " clusters" << std::endl;
  if (smooth) {
    std::cout << "Smoothing tracks... " << std::flush;
    KVT::Tracks clusters(output->begin() + long(before), output->end());
    KVT::smoothPositions(clusters, false);
    std::copy(clusters.begin(), clusters.end(), output->begin() + long(before));
    std::cout << "OK" << std::endl;
  }
  return true;
}

}  // namespace lvx::reconstruction
