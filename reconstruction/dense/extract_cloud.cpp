#include "reconstruction/dense/extract_cloud.h"

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "core/application.h"
#include "core/tool_frame.h"
#include "data/pairs.h"
#include "data/plain_forms.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/dense/dense_cloud.h"

namespace lvx::reconstruction {
namespace {

struct Options {
  std::string views = "views.bin";
  std::string base;
  std::string pairs = "pairs.txt";
  std::string output = "dense.kvt";
  std::string bbox;
};

// The numbers that would make the matching undefined or endless; a threshold outside (0, 1)
// stays accepted.
int checkNumbers(const DenseCloudExtractor& e) {
  if (!(e.subSampling > 0) || !std::isfinite(e.subSampling))
    return KVT::refuseOptionValue("sub_sampling", e.subSampling);
  if (e.mipmap < 0) return KVT::refuseOptionValue("mipmap", e.mipmap);
  // The window's footprint is shifted left by the level count.
  if (e.level < 0 || e.level >= 31) return KVT::refuseOptionValue("level", e.level);
  if (e.window < 0) return KVT::refuseOptionValue("window", e.window);
  if (!std::isfinite(e.threshold)) return KVT::refuseOptionValue("threshold", double(e.threshold));
  return 0;
}

// The pairs of the text: a pairs file when it names an existing entry, else a list of view ids
// that must all be views.
std::optional<KVT::Pairs> readPairs(const std::string& text, const std::string& viewsName,
                                    const KVT::Views& views) {
  std::error_code error;
  if (std::filesystem::exists(text, error)) {
    KVT::Pairs pairs;
    if (!pairs.load(text)) return std::nullopt;
    return pairs;
  }
  std::optional<KVT::Pairs> pairs = KVT::Pairs::parseList(text);
  if (!pairs) {
    std::cerr << "Error: \"" << text << "\" is neither a pairs file nor a list of view ids"
              << std::endl;
    return std::nullopt;
  }
  for (const auto& [a, b] : *pairs) {
    if (a == b) {
      std::cerr << "Error: Invalid pair (" << a << "," << b << ") as command argument \"" << text
                << "\"" << std::endl;
      return std::nullopt;
    }
    for (const int32_t id : {a, b}) {
      if (views.contains(id)) continue;
      std::cerr << "ERROR: Invalid pair (" << a << "," << b << ") as command argument \"" << text
                << "\"" << std::endl
                << "ERROR: Views of id " << id << " was not found in \"" << viewsName << "\""
                << std::endl;
      return std::nullopt;
    }
  }
  return pairs;
}

}  // namespace

int ExtractCloud(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  Options o;
  DenseCloudExtractor e;
  bool doublePrecision = false;
  KVT::ToolCommandLine commandLine(
      "Extracts a quasi-dense point cloud with visibility information from a calibrated "
      "multiview dataset, using a set of camera pairs. Pair-wise matching is performed using "
      "plane-sweeping with multi-resolution cross-correlation and symmetric cross-validation. "
      "Normals can be estimated and used to refine positions. Output points can be clustered.\n"
      "Usage: ExtractCloud [views_filename [pairs_filename [output_filename]]]");
  commandLine.value("views,v", &o.views, o.views, "views filename")
      .value("base", &o.base,
             "base path used to resolve relative paths in views file (default: use path of "
             "views file)")
      .value("mipmap,m", &e.mipmap, "mipmap level (0 = full resolution)")
      .value("pairs", &o.pairs, o.pairs,
             "camera pairs filename or list of pair. For example, \"1 2 3 4\" -> (1,2) and (3,4)")
      .flag("gray", &e.gray, "only use grayscale information for matching")
      .value("sampling", &e.sampling,
             "sampling factor (keep the same value along the whole reconstruction pipeline)")
      .value("sub_sampling", &e.subSampling, "sub sampling factor for extraction step")
      .value("threshold", &e.threshold, "matching score threshold, strictly between 0 and 1")
      .value("window", &e.window, "half-size of matching window, in pixels")
      .value("level", &e.level, "number of mipmap levels used for matching")
      .value("refine", &e.refine, "number of normal estimation / position refinement iterations")
      .value("output,o", &o.output, o.output, "output tracks filename")
      .flag("double", &doublePrecision, "double precision output")
      .value("bbox", &o.bbox,
             "bounding box used to crop tracks, as a filename or in \"xmin ymin zmin xmax ymax "
             "zmax\" format")
      .value("cache", &e.cache,
             "cache pair-wise results at the specified location (default: do not cache pair-wise "
             "results)")
      .flag("cache_only", &e.cacheOnly, "only compute pair-wise results")
      .flag("use_algo1", &e.useAlgo1, "use previous algorithm (version 1)")
      .flag("smooth", &e.smooth, "smooth point cloud")
      .positional("views")
      .positional("pairs")
      .positional("output");
  if (const std::optional<int> end = commandLine.parse(argc, argv)) return *end;
  e.doublePrecision = doublePrecision;
  if (const int refused = checkNumbers(e)) return refused;
  // Each pair's large buffers come and go while its points stay: with the threshold that glibc
  // raises after each freed large block they land in the main heap, which then cannot shrink
  // past the points and grows by tens of MB a pair. A fixed threshold maps them on their own.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const auto start = std::chrono::steady_clock::now();

  KVT::plainViewsReadable = true;
  KVT::Views views;
  if (!views.load(o.views, e.mipmap, o.base)) return 1;
  KVT::Region region;
  if (!o.bbox.empty()) {
    if (!region.loadFromFile(o.bbox)) {
      std::cerr << "Failed to read ROI from \"" << o.bbox << "\"" << std::endl;
      return 1;
    }
    e.region = &region;
  }
  const std::optional<KVT::Pairs> pairs = readPairs(o.pairs, o.views, views);
  if (!pairs) return 1;

  e.views = &views;
  e.pairs = &*pairs;
  KVT::Tracks tracks;
  if (!e.cacheOnly) e.output = &tracks;
  if (!e.computeDenseCloud()) return 1;
  if (!e.cacheOnly) {
    KVT::Tracks::SaveOptions save;
    save.weight = save.accuracy = save.sampling = save.normals = save.type = save.visibility = true;
    save.binary = true;
    save.doublePrecision = e.doublePrecision;
    if (!tracks.save(o.output, save)) return 1;
  }
  std::cout << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " seconds" << std::endl;
  return 0;
}

}  // namespace lvx::reconstruction
