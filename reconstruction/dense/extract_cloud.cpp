/*
 * Turns a calibrated set of views and its camera pairs into a dense point cloud on disk, as a
 * command-line tool. Control goes from the argument parser, which fills an options struct, to a
 * run that checks the numbers, loads the views, the optional crop region and the pairs, and hands
 * them to the extractor. The extractor gets pointers to these inputs and to the output tracks, all
 * locals of the run, so they have to stay alive until its computation returns. Each failing step
 * ends the run at once, so the output is saved only after the computation succeeds.
 */
#include "reconstruction/dense/extract_cloud.h"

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

// The pairs of the text: a pairs file when it names an existing entry, else a list of view ids
// that must all be views.
std::optional<KVT::Pairs> readPairs(const std::string& text, const std::string& viewsName,
                                    const KVT::Views& views) {
  std::error_code error;
  // The overload with an error code doesn't throw: text that can't be looked up as a path, such as
  // a list of ids longer than a file name may be, counts as not existing and is parsed as a list
  // below.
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
  // With views 1, 2 and 3, the list "1 2 3 3" gives (1,2), which passes, and (3,3), which is
  // refused here. The first bad pair refuses the whole list.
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

std::optional<KVT::OptionRefusal> ExtractCloudStage::Options::check() const {
  // Written as a negated comparison so that NaN, which fails every comparison, is refused too; the
  // second test catches infinity.
  if (!(subSampling > 0) || !std::isfinite(subSampling))
    return KVT::invalidOptionValue("sub_sampling", subSampling);
  if (mipmap < 0) return KVT::invalidOptionValue("mipmap", mipmap);
  // The window's footprint is shifted left by the level count.
  if (level < 0 || level >= 31) return KVT::invalidOptionValue("level", level);
  // A half-size: the default 3 gives windows of 2 * 3 + 1 = 7 pixels a side, and 0 is accepted as
  // a single pixel.
  if (window < 0) return KVT::invalidOptionValue("window", window);
  if (!std::isfinite(threshold)) return KVT::invalidOptionValue("threshold", double(threshold));
  // With cacheOnly no cloud is written, so the output name isn't checked.
  if (!cacheOnly) return KVT::containerFileRefusal(output);
  return std::nullopt;
}

const lvx::jobs::OptionTable<ExtractCloudStage::Options>& ExtractCloudStage::optionTable() {
  using O = Options;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The positional names at the end are in the order of the usage line: views, pairs,
  // output.
  static const auto table =
      lvx::jobs::OptionTable<O>(
          "Extracts a quasi-dense point cloud with visibility information from a calibrated "
          "multiview dataset, using a set of camera pairs. Pair-wise matching is performed using "
          "plane-sweeping with multi-resolution cross-correlation and symmetric "
          "cross-validation. Normals can be estimated and used to refine positions. Output "
          "points can be clustered.\nUsage: ExtractCloud [views_filename [pairs_filename "
          "[output_filename]]]")
          .value("views,v", &O::views, "views filename")
          .value("base", &O::base,
                 "base path used to resolve relative paths in views file (default: use path of "
                 "views file)")
          .value("mipmap,m", &O::mipmap, "mipmap level (0 = full resolution)")
          .value("pairs", &O::pairs,
                 "camera pairs filename or list of pair. For example, \"1 2 3 4\" -> (1,2) and "
                 "(3,4)")
          .flag("gray", &O::gray, "only use grayscale information for matching")
          .value("sampling", &O::sampling,
                 "sampling factor (keep the same value along the whole reconstruction pipeline)")
          .value("sub_sampling", &O::subSampling, "sub sampling factor for extraction step")
          .value("threshold", &O::threshold, "matching score threshold, strictly between 0 and 1")
          .value("window", &O::window, "half-size of matching window, in pixels")
          .value("level", &O::level, "number of mipmap levels used for matching")
          .value("refine", &O::refine,
                 "number of normal estimation / position refinement iterations")
          .value("output,o", &O::output, "output tracks filename")
          .flag("double", &O::doublePrecision, "double precision output")
          .value("bbox", &O::bbox,
                 "bounding box used to crop tracks, as a filename or in \"xmin ymin zmin xmax "
                 "ymax zmax\" format")
          .value("cache", &O::cache,
                 "cache pair-wise results at the specified location (default: do not cache "
                 "pair-wise results)")
          .flag("cache_only", &O::cacheOnly, "only compute pair-wise results")
          .flag("use_algo1", &O::useAlgo1, "use previous algorithm (version 1)")
          .flag("smooth", &O::smooth, "smooth point cloud")
          .positional("views")
          .positional("pairs")
          .positional("output");
  return table;
}

int ExtractCloudStage::run(const Options& o) {
  if (const auto refusal = o.check()) return KVT::printRefusal(*refusal);
  const auto start = std::chrono::steady_clock::now();

  // Set before the views are loaded, and left set when the run ends.
  KVT::plainViewsReadable = true;
  KVT::Views views;
  if (!views.load(o.views, o.mipmap, o.base)) return 1;
  DenseCloudExtractor e;
  // Declared outside the block below because the extractor keeps its address until the
  // computation; without a bbox the extractor's region is left as constructed.
  KVT::Region region;
  if (!o.bbox.empty()) {
    if (!region.loadFromFile(o.bbox)) {
      std::cerr << "Failed to read ROI from \"" << o.bbox << "\"" << std::endl;
      return 1;
    }
    e.region = &region;
  }
  const std::optional<KVT::Pairs> pairs = readPairs(o.pairs, o.views.string(), views);
  if (!pairs) return 1;

  e.views = &views;
  // Points into the optional itself, which therefore has to outlive the computation.
  e.pairs = &*pairs;
  e.threshold = o.threshold;
  e.sampling = o.sampling;
  e.subSampling = o.subSampling;
  e.window = o.window;
  e.mipmap = o.mipmap;
  e.level = o.level;
  e.refine = o.refine;
  e.gray = o.gray;
  e.useAlgo1 = o.useAlgo1;
  e.doublePrecision = o.doublePrecision;
  e.smooth = o.smooth;
  e.cacheOnly = o.cacheOnly;
  e.cache = o.cache;
  KVT::Tracks tracks;
  // The extractor fills these tracks through the pointer. With cacheOnly it gets none, and the
  // save below is skipped as well.
  if (!e.cacheOnly) e.output = &tracks;
  if (!e.computeDenseCloud()) return 1;
  if (!e.cacheOnly) {
    KVT::Tracks::SaveOptions save;
    save.weight = save.accuracy = save.sampling = save.normals = save.type = save.visibility = true;
    save.binary = true;
    save.doublePrecision = e.doublePrecision;
    if (!tracks.save(o.output, save)) return 1;
  }
  // Covers loading, matching and saving, but not option parsing; a failed run returns earlier and
  // prints no time.
  std::cout << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " seconds" << std::endl;
  return 0;
}

int ExtractCloud(int argc, char** argv) {
  if (KVT::beginRun(argc, argv)) return 0;
  ExtractCloudStage::Options o;
  // A value from the parser is an exit code that ends the tool here; an empty result means the
  // options are filled and the stage can run.
  if (const std::optional<int> end = ExtractCloudStage::optionTable().parse(argc, argv, o))
    return *end;
  return ExtractCloudStage::run(o);
}

}  // namespace lvx::reconstruction
