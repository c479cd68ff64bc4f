/*
 * Derives output paths from a job name, finds or deletes a job's files, and writes the model
 * metadata. The functions share no state and build on each other: tileOutputPath relies on
 * outputSubDirectory to refuse bad job names, deleteOutputs collects through tileOutputFiles and
 * listOutputFiles, and writeProductionMetadata chooses the reference system before handing over to
 * writeModelMetadataFile. Refusals and failures come back as an empty path or false.
 */
#include "kernel/production/output_naming.h"

#include <cstdio>
#include <iostream>
#include <system_error>

#include "core/path_utils.h"
#include "kernel/production/formats/model_metadata.h"
#include "kernel/project/model_functions.h"

namespace MasterKernel {

// The explicit range test keeps the result independent of the locale; other characters, such as
// the slash in "Orthophoto/DSM", pass unchanged.
std::string formatKey(const std::string& driverKey) {
  std::string key = driverKey;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::filesystem::path outputSubDirectory(const std::filesystem::path& outputDirectory,
                                         const std::string& jobName) {
  // A job name that is not one component would put the files outside the output directory.
  if (!isPathComponent(jobName)) return {};
  return outputDirectory / "Data" / jobName;
}

std::filesystem::path tileOutputPath(const std::filesystem::path& outputDirectory,
                                     const std::string& jobName, const std::string& formatKey) {
  const std::filesystem::path directory = outputSubDirectory(outputDirectory, jobName);
  // Without this check, joining an empty folder with "T.obj" would give a relative path in the
  // current directory.
  if (directory.empty()) return {};
  return directory / (jobName + "." + formatKey);
}

bool listOutputFiles(const std::filesystem::path& directory,
                     const std::function<bool(const std::filesystem::path&)>& belongs,
                     std::vector<std::filesystem::path>& files) {
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  // A failed increment ends the loop just as the last entry does, so the error is tested again
  // afterwards. Files found before the failure stay in the list.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    // A separate error code lets an entry whose type cannot be read be skipped without ending the
    // listing.
    std::error_code typeError;
    if (it->is_regular_file(typeError) && belongs(it->path())) files.push_back(it->path());
  }
  if (error) {
    std::cerr << "Error: Cannot list " << directory.string() << ": " << error.message()
              << std::endl;
    return false;
  }
  return true;
}

bool tileOutputFiles(const std::filesystem::path& directory, const std::string& prefix,
                     const std::function<bool(const std::string&)>& isOutputExtension,
                     std::vector<std::filesystem::path>& files) {
  return listOutputFiles(
      directory,
      [&](const std::filesystem::path& path) {
        return isOutputExtension(KVT::lowerCaseExtension(path)) &&
               path.stem().string().rfind(prefix, 0) == 0;
      },
      files);
}

bool deleteOutputs(const std::filesystem::path& directory, const std::string& prefix,
                   const std::function<bool(const std::string&)>& isOutputExtension) {
  std::vector<std::filesystem::path> files;
  // The paths are gathered before anything is removed, because changing a directory during
  // iteration leaves it unspecified what the iterator still sees. After a partial listing the
  // files found are still removed, and the result is false.
  const bool listed = tileOutputFiles(directory, prefix, isOutputExtension, files);
  for (const std::filesystem::path& file : files) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return listed;
}

std::filesystem::path tileFileName(const TileNodeReference& node, const std::string& extension) {
  const std::filesystem::path& tile = node.context->tileOutputPath;
  const int type = node.context->lodTreeType;
  if (type == kLodTreeNone) return tile;
  const std::string stem = tile.stem().string();
  std::string name;
  if (type == kLodTreeBingMaps) {
    name = stem + node.node;
  } else {
    // The longest int has 11 characters, so with "_L" and the terminator at most 14 bytes are
    // used.
    char level[16];
    std::snprintf(level, sizeof level, "_L%02d", node.level);
    name = stem + level;
    // Level 7 with node "0123" gives "_L07_0123"; a Unary tree drops the identifier, so level 3
    // with node "5" gives "_L03".
    if (type != kLodTreeUnary && !node.node.empty()) name += "_" + node.node;
  }
  // The extension is appended, not swapped for the part after a dot of the stem: "A.B" and "A.C"
  // would otherwise share their node files.
  if (!extension.empty()) name += extension.front() == '.' ? extension : "." + extension;
  return tile.parent_path() / name;
}

bool writeModelMetadataFile(const std::filesystem::path& outputDirectory, const std::string& srs,
                            const std::string& origin) {
  if (!KVT::makeDirectories(outputDirectory)) return false;
  KVT::ModelMetadata metadata;
  // An empty value leaves the field unset, which keeps its element out of the file.
  if (!srs.empty()) metadata.SRS = srs;
  if (!origin.empty()) metadata.SRSOrigin = origin;
  return metadata.saveToFile(outputDirectory / "metadata.xml", false, KVT::kModelMetadataRoot, "");
}

bool writeProductionMetadata(const std::filesystem::path& outputDirectory,
                             const KVT::ptree& resolvedOptions, const std::string& internalSrs) {
  std::string srs = internalSrs, origin;
  const std::string declared = resolvedOptions.get("SRS", std::string());
  // The origin is read only together with a declared system, since its coordinates mean nothing in
  // another one. An empty "SRS" with "1,2,3" as origin therefore writes the internal system alone.
  if (!declared.empty()) {
    srs = declared;
    origin = resolvedOptions.get("SRSOrigin", std::string());
  }
  return writeModelMetadataFile(outputDirectory, srs, origin);
}

}  // namespace MasterKernel
