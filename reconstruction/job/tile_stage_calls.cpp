/*
 * Builds, for five tools of the tile pipeline, an options struct and an argument vector that carry
 * the same values. A builder first lets groupOptions read the job's group and the shared group
 * into the options, then overwrites the fields the pipeline decides, prints those fields as
 * arguments, and last appends the arguments of the group itself. Where the group can hold a name
 * the builder writes, a `written` set takes that name out of both the group read and the group's
 * arguments. The builders run nothing and touch no file; they only name the files the tools pass
 * on to each other.
 */
#include "reconstruction/job/tile_stage_calls.h"

#include <set>

#include "core/number_text.h"
#include "reconstruction/job/precision_presets.h"

namespace lvx::reconstruction {

namespace {

using Arguments = std::vector<std::string>;

// Takes the additions by reference to another vector: appending a vector to itself would
// invalidate the iterators being read.
void append(Arguments& arguments, const Arguments& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

// The options a tool's group of the job sets, bar the names the pipeline writes itself, with the
// shared group's values of the options the group shares; the tool's defaults for the others.
template <class Stage, class Group>
typename Stage::Options groupOptions(const std::optional<Group>& group,
                                     const lvx::jobs::ReconsParams& params,
                                     const std::set<std::string>& exclusions) {
  // Works on a copy, since the same group in the job's parameters is read again for the command
  // line. A job without this group goes on with a default one.
  Group read = group.value_or(Group());
  // Takes the pipeline's own names out of the copy. A name the group does not know is skipped, and
  // the setter must match the option's kind, hence the switch.
  for (const std::string& name : exclusions) {
    const auto slot = read.names().find(name);
    if (slot == read.names().end()) continue;
    switch (slot->second.kind) {
      case KVT::OptionKind::Bool:
        read.setBool(name, std::nullopt);
        break;
      case KVT::OptionKind::Int:
        read.setInt(name, std::nullopt);
        break;
      case KVT::OptionKind::Double:
        read.setDouble(name, std::nullopt);
        break;
      case KVT::OptionKind::String:
        read.setString(name, std::nullopt);
        break;
      // A shared option has no value cleared here, so excluding its name does not hold back what
      // the shared group gives. Only the caller's later assignment replaces it.
      case KVT::OptionKind::Shared:
        break;
    }
  }
  typename Stage::Options options;
  // A null pointer tells the table that the job has no shared group.
  Stage::optionTable().read(read, params.sharedRecons ? &*params.sharedRecons : nullptr, options);
  return options;
}

// The views' base path: the image folder, when there is one.
template <class Options>
void passImageFolder(const TileJobSettings& s, StageCall<Options>& call) {
  // Without a folder neither the option nor the argument is set, so both forms leave the base as
  // the tool has it.
  if (s.imageFolder.empty()) return;
  call.options.base = s.imageFolder;
  append(call.arguments, {"--base", call.options.base.string()});
}

}  // namespace

// The sampling, levels and sub-sampling come from the precision, computed with the job's
// parameters at hand, and replace whatever the group asks for.
StageCall<ExtractCloudStage::Options> extractCloudCall(const TileJobSettings& s) {
  const auto& params = s.params;
  // These are the option names without their dashes. A further option written below that the group
  // also holds must be added here, or the command line could give it twice.
  const std::set<std::string> written = {"mipmap", "level", "sub_sampling"};
  StageCall<ExtractCloudStage::Options> call;
  // `o` refers to the options inside `call`, so the assignments below land in the result. This
  // must come first, because it replaces the whole struct.
  auto& o = call.options = groupOptions<ExtractCloudStage>(params.extractCloud, params, written);
  o.bbox = kOverlappingRegionFile;
  o.sampling = precisionSampling(s.precision, params);
  o.mipmap = precisionMipmap(s.precision, params);
  o.level = precisionLevel(s.precision, params);
  o.subSampling = precisionSubSampling(s.precision, params);
  // The arguments are printed from `o` rather than computed again, so the two forms cannot drift
  // apart.
  call.arguments = {"ExtractCloud",
                    "--bbox",
                    o.bbox,
                    "--sampling",
                    KVT::numberText(o.sampling),
                    "--mipmap",
                    std::to_string(o.mipmap),
                    "--level",
                    std::to_string(o.level),
                    "--sub_sampling",
                    KVT::numberText(o.subSampling)};
  passImageFolder(s, call);
  // With the cache path "/data/survey 1/cache dir" the option becomes "/data/survey 1/cache
  // dir/pair.kvt". It stays one element of the vector, so its blanks need no quoting.
  if (!s.cachePath.empty()) {
    o.cache = (s.cachePath / "pair.kvt").string();
    append(call.arguments, {"--cache", o.cache});
  }
  // The same set as for the options above: the group's arguments leave out the three names already
  // printed.
  append(call.arguments, params.extractCloudArguments(written));
  return call;
}

// Example: with a group spacing of 12, an open tile has an empty `written` set, so 12 reaches both
// the options and the arguments. A closed tile drops the 12 from both and gives 0 instead.
StageCall<GlobalMeshAPI::GlobalMeshStage::Options> globalMeshCall(const TileJobSettings& s) {
  const auto& params = s.params;
  // A closed tile keeps every interior triangle, whatever spacing the group asks for.
  const std::set<std::string> written =
      s.closed ? std::set<std::string>{"spacing"} : std::set<std::string>{};
  StageCall<GlobalMeshAPI::GlobalMeshStage::Options> call;
  auto& o = call.options =
      groupOptions<GlobalMeshAPI::GlobalMeshStage>(params.globalMesh, params, written);
  o.bbox = kOverlappingRegionFile;
  o.sampling = precisionSampling(s.precision, params);
  call.arguments = {"GlobalMesh", "--bbox", o.bbox, "--sampling", KVT::numberText(o.sampling)};
  // Has to test the same flag as the `written` set: the group's spacing is left out exactly when
  // this one is put in.
  if (s.closed) {
    o.spacing = 0;
    append(call.arguments, {"--spacing", "0"});
  }
  append(call.arguments, params.globalMeshArguments(written));
  return call;
}

// The mipmap range is printed from finest to coarsest level: levels 1 to 3 give "--min_mipmap 1
// --max_mipmap 3".
StageCall<RefineMeshAPI::RefineMeshStage::Options> refineMeshCall(const TileJobSettings& s) {
  const auto& params = s.params;
  const std::set<std::string> written = {"min_mipmap", "max_mipmap", "subdivide"};
  StageCall<RefineMeshAPI::RefineMeshStage::Options> call;
  auto& o = call.options =
      groupOptions<RefineMeshAPI::RefineMeshStage>(params.refineMesh, params, written);
  o.bbox = kOverlappingRegionFile;
  o.sampling = precisionSampling(s.precision, params);
  o.minMipmap = precisionMinMipmap(s.precision, params);
  // The tool's own max_mipmap stops a level short of the presets': the pipeline registers the
  // files of the presets' levels.
  o.maxMipmap = precisionMaxMipmap(s.precision, params);
  o.subdivide = precisionSubdivide(s.precision, params);
  call.arguments = {"RefineMesh",
                    "--bbox",
                    o.bbox,
                    "--sampling",
                    KVT::numberText(o.sampling),
                    "--min_mipmap",
                    std::to_string(o.minMipmap),
                    "--max_mipmap",
                    std::to_string(o.maxMipmap),
                    "--subdivide",
                    KVT::numberText(o.subdivide)};
  passImageFolder(s, call);
  append(call.arguments, params.refineMeshArguments(written));
  return call;
}

// The input name is derived from the precision and the parameters, so it must be asked for with
// the same settings refineMeshCall got. Input and output are positional and keep this order.
StageCall<SimplifyMeshAPI::SimplifyMeshStage::Options> simplifyMeshCall(const TileJobSettings& s) {
  const auto& params = s.params;
  const std::set<std::string> written = {"tolerance"};
  StageCall<SimplifyMeshAPI::SimplifyMeshStage::Options> call;
  auto& o = call.options =
      groupOptions<SimplifyMeshAPI::SimplifyMeshStage>(params.simplifyMesh, params, written);
  o.input = finalRefinedMeshFileName(s.precision, params);
  // finishMeshCall reads the file of this name, so the two must keep using the same function.
  o.output = geometryFileName();
  o.tolerance = precisionTolerance(s.precision, params);
  // The tool takes its limits from the accuracy each refined vertex carries; it has no option to
  // read them from the views.
  call.arguments = {"SimplifyMesh", o.input.string(), o.output.string(), "--tolerance",
                    KVT::numberText(o.tolerance)};
  append(call.arguments, params.simplifyMeshArguments(written));
  return call;
}

// Passes no exclusions, so every option of the group counts, and finishMeshArguments likewise
// takes no set. An empty `sharedEqualization` means that there is none to share.
StageCall<FinishMeshAPI::FinishMeshStage::Options> finishMeshCall(
    const TileJobSettings& s, const std::filesystem::path& sharedEqualization) {
  const auto& params = s.params;
  StageCall<FinishMeshAPI::FinishMeshStage::Options> call;
  auto& o = call.options =
      groupOptions<FinishMeshAPI::FinishMeshStage>(params.finishMesh, params, {});
  o.input = geometryFileName();
  o.output = texturedGeometryFileName();
  o.sampling = precisionSampling(s.precision, params);
  call.arguments = {"FinishMesh",      o.input.string(), "-o",
                    o.output.string(), "--sampling",     KVT::numberText(o.sampling)};
  passImageFolder(s, call);
  // The tight region here, where the cloud and mesh builders above pass the overlapping one.
  o.colorCorrectionBbox = kTightRegionFile;
  append(call.arguments, {"--color_correction_bbox", o.colorCorrectionBbox});
  // Without a shared file the option keeps what groupOptions read, and no argument is added.
  if (!sharedEqualization.empty()) {
    o.givenColorCorrection = sharedEqualization.string();
    append(call.arguments, {"--given_color_correction", o.givenColorCorrection});
  }
  append(call.arguments, params.finishMeshArguments());
  return call;
}

}  // namespace lvx::reconstruction
