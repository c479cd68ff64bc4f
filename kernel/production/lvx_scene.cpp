/*
 * Composes the text of a production's scene file and stores it, and prepares and runs the tree
 * export with its metadata. lvxScenePayload builds the text that writeLvxScene checks and writes;
 * lodTreeExportArguments builds the list that runLodTreeExport passes to the tool. Both builders
 * take "SRS" and "SRSOrigin" from the resolved options and read the origin through readOriginText,
 * so the scene and the tree describe the same frame. A refusal comes back as false or an empty
 * optional rather than as an exception thrown here.
 */
#include "kernel/production/lvx_scene.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "core/number_text.h"
#include "core/path_utils.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/lvx_scene_file.h"
#include "kernel/production/output_naming.h"

namespace MasterKernel {

namespace {

// The scene file's numbers: 10 significant digits.
std::string number(double value) { return KVT::numberText(value, 10); }

// A missing option reads as empty text, so callers treat an absent SRS and an empty one alike.
std::string option(const KVT::ptree& options, const std::string& key) {
  return options.get(key, std::string());
}

}  // namespace

std::string escapeQuotes(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  // Backslashes are counted instead of copied, because how many to write depends on what follows
  // them. For a\"b the count is 1 at the quote, so 2 * 1 + 1 = 3 backslashes go before it; for a\b
  // the single one is written back as it was.
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The split halves backslashes before a quote; an odd count makes the quote literal.
    escaped.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    escaped += c;
  }
  escaped.append(2 * backslashes, '\\');  // they stand before the closing quote
  return escaped;
}

KVT::Vec3 readOriginText(const std::string& text) {
  KVT::Vec3 origin{0.0, 0.0, 0.0};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  // The first piece that cannot be read ends the loop, and later numbers are not tried: "1,x,3"
  // gives 1, 0, 0.
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0) {
      // The comma must follow the number directly, since blanks are skipped only after it: "1 ,2"
      // stops after the 1.
      if (p == end || *p != ',') break;
      ++p;
    }
    while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // from_chars doesn't accept a leading plus sign, so it is stepped over here.
    if (p != end && *p == '+') ++p;
    double value = 0.0;
    const auto [next, error] = std::from_chars(p, end, value);
    // from_chars reports "1e999" as out of range but reads "inf" and "nan" without error, hence
    // the separate test for finite values.
    if (error != std::errc() || !std::isfinite(value)) break;
    origin[k] = value;
    p = next;
  }
  return origin;
}

std::filesystem::path sceneFileName(const std::filesystem::path& destination,
                                    const std::string& productionName) {
  return destination / (productionName + ".lvx");
}

std::optional<double> lodSizeOption(const KVT::ptree& resolvedOptions) {
  const auto node = resolvedOptions.get_child_optional("LODSize");
  // Only an absent option means 1; one that is present but empty goes on to the parser and is
  // refused.
  if (!node) return 1.0;
  // The smallest size accepted is a little above 0.000305, where 200 / size² reaches 2^31. For
  // 1e-300 the square underflows to 0, the quotient becomes infinite, and the same comparison
  // refuses it.
  const std::optional<double> size = KVT::valueFromText<double>(node->data());
  // A size so small that the page limit would not fit its 32-bit field is refused too.
  if (!size || !std::isfinite(*size) || *size <= 0.0 || 200.0 / (*size * *size) >= 2147483648.0) {
    std::cerr << "Error: Invalid value " << node->data() << " of option LODSize" << std::endl;
    return std::nullopt;
  }
  return size;
}

std::optional<std::string> lvxScenePayload(const std::vector<std::string>& tileNames,
                                           const KVT::ptree& resolvedOptions, bool georeferenced) {
  std::string payload;
  for (const std::string& tile : tileNames) {
    // Each entry ends with a blank and the next option starts with one, so two blanks stand
    // between the last tile and "--max_paged_lod".
    payload += "\"" + escapeQuotes("Data/" + tile + "/" + tile + ".lvx") + "\" ";
  }
  const std::optional<double> lodSize = lodSizeOption(resolvedOptions);
  if (!lodSize) return std::nullopt;
  // lodSizeOption has already kept the quotient below 2^31, so it fits the integer. The cast drops
  // the fraction: size 3 gives 22.2 and is written as 22.
  const auto maxPagedLod = static_cast<std::int32_t>(200.0 / (*lodSize * *lodSize));
  payload += " --max_paged_lod " + std::to_string(maxPagedLod);
  const std::string srs = option(resolvedOptions, "SRS");
  if (georeferenced && !srs.empty()) {
    const KVT::Vec3 origin = readOriginText(option(resolvedOptions, "SRSOrigin"));
    double latitude = 0.0, longitude = 0.0;
    // "--local" carries only latitude and longitude, so a local frame with a shifted origin must
    // take the "--srs" form. An origin text that is missing or unreadable from its start counts as
    // zero and keeps the short form.
    if (KVT::parseENUDefinition(srs, latitude, longitude) && origin[0] == 0.0 && origin[1] == 0.0 &&
        origin[2] == 0.0) {
      payload += " --local \"" + number(latitude) + " " + number(longitude) + "\"";
    } else {
      payload += " --srs \"" + escapeQuotes(srs) + "\" --srs_origin \"" + number(origin[0]) + " " +
                 number(origin[1]) + " " + number(origin[2]) + "\"";
    }
  }
  payload += " ";
  return payload;
}

bool writeLvxScene(const std::filesystem::path& destination, const std::string& productionName,
                   const std::string& payload) {
  const std::filesystem::path path = sceneFileName(destination, productionName);
  const KVT::LVXSceneFile scene{payload};
  // Checked before the folder is created, so a payload that cannot be stored leaves no empty
  // destination behind.
  switch (scene.check()) {
    case KVT::SceneFileWrite::NotLatin1:
      std::cerr << "Error: The scene file " << path.string()
                << " cannot store a name or value that holds characters beyond Latin-1"
                << std::endl;
      return false;
    case KVT::SceneFileWrite::TooLarge:
      std::cerr << "Error: The scene file " << path.string() << " cannot hold more than "
                << KVT::kMaxScenePayloadBytes << " bytes of tiles and options" << std::endl;
      return false;
    default:
      break;
  }
  if (!KVT::makeDirectories(destination)) return false;
  if (scene.write(path) != KVT::SceneFileWrite::Done) {
    std::cerr << "Error: Cannot write the scene file " << path.string() << std::endl;
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> lodTreeExportArguments(
    const std::filesystem::path& destination, const std::vector<std::string>& tileNames,
    const KVT::ptree& resolvedOptions, const ReconstructionFrame& frame) {
  std::vector<std::string> arguments{"ExportTree",
                                     "--centerLeaf",
                                     "--writeOnlyTriangles",
                                     "-f",
                                     "dae",
                                     "--tileXMLTree",
                                     "--dontWriteTiles",
                                     "--outputDir",
                                     (destination / "Data").string()};
  if (frame.georeferenced) {
    // The SRS goes in without escapeQuotes, because each argument reaches the tool as its own
    // string and is not split from a command line.
    const std::string srs = option(resolvedOptions, "SRS");
    if (!srs.empty()) {
      const KVT::Vec3 origin = readOriginText(option(resolvedOptions, "SRSOrigin"));
      arguments.insert(arguments.end(),
                       {"--srs", srs, "--srs_origin",
                        number(origin[0]) + " " + number(origin[1]) + " " + number(origin[2])});
    }
    double latitude = 0.0, longitude = 0.0;
    // A georeferenced frame always needs "--local", even when an SRS was added above, so a system
    // that isn't a local frame refuses the whole list.
    if (!KVT::parseENUDefinition(frame.internalSrs, latitude, longitude)) return std::nullopt;
    arguments.insert(arguments.end(), {"--local", number(latitude), number(longitude), "0"});
  }
  arguments.insert(arguments.end(), tileNames.begin(), tileNames.end());
  return arguments;
}

bool runLodTreeExport(const KVT::ToolEntry& exportTree, const std::filesystem::path& destination,
                      const std::filesystem::path& workingFolder,
                      const std::vector<std::string>& tileNames, const KVT::ptree& resolvedOptions,
                      const ReconstructionFrame& frame) {
  // Made before the frame is examined, so the destination exists even when the frame is then
  // refused.
  if (!KVT::makeDirectories(destination)) return false;
  const auto arguments = lodTreeExportArguments(destination, tileNames, resolvedOptions, frame);
  if (!arguments) {
    std::cerr << "Error: The reconstruction's frame " << frame.internalSrs
              << " is not a local frame" << std::endl;
    return false;
  }
  return KVT::runToolInProcess(exportTree, *arguments, workingFolder,
                               workingFolder / "CreateRootFiles.log", true, true, true) == 0;
}

bool writeLodTreeExportMetadata(const std::filesystem::path& destination,
                                const KVT::ptree& resolvedOptions,
                                const ReconstructionFrame& frame) {
  // Both stay empty without georeferencing or without an SRS, and the metadata file is still
  // written.
  std::string srs, origin;
  if (frame.georeferenced) srs = option(resolvedOptions, "SRS");
  if (!srs.empty()) {
    KVT::SRS target, internal;
    if (!target.setDefinition(srs) || !internal.setDefinition(frame.internalSrs)) return false;
    KVT::SRSTransformation transformation;
    // Zero is the origin of the internal frame; transforming it gives the model's origin in the
    // target system. If no transformation can be set up, it stays 0,0,0.
    KVT::Vec3 p{0.0, 0.0, 0.0};
    if (transformation.set(internal, target)) p = transformation.transformOrKeep(p);
    // Joined with commas, the form readOriginText reads, unlike the blanks used in the tool's
    // arguments.
    origin = number(p[0]) + "," + number(p[1]) + "," + number(p[2]);
  }
  return writeModelMetadataFile(destination, srs, origin);
}

}  // namespace MasterKernel
