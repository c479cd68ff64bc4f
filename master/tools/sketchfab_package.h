#pragma once

// The upload package of a produced OBJ model: a copy turned from Z up (the production's frame) to
// Y up (the service's), packed into a zip archive in the program's temporary folder.

#include <filesystem>

namespace KVT {
class Mesh;
}  // namespace KVT

namespace lvx::master {

// (x, y, z) becomes (x, z, -y) for every position and normal.
void turnZUpToYUp(KVT::Mesh& mesh);

enum class PackageResult { Ready, LoadFailed, SaveFailed, ArchiveFailed };

struct UploadPackage {
  PackageResult result = PackageResult::LoadFailed;
  std::filesystem::path archive;  // when Ready: a new archive in the temporary folder
};

// Loads the model, saves the turned copy in a new folder of `temporaryFolder` named after the
// model (textures copied as they are), and packs the copy's files that exist into a new archive
// named after the model. The copy's folder is removed whatever the outcome; no archive is left
// on failure. Messages of the mesh reader and writer go to their streams.
UploadPackage prepareUploadPackage(const std::filesystem::path& objPath,
                                   const std::filesystem::path& temporaryFolder);

}  // namespace lvx::master
