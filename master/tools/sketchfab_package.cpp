#include "master/tools/sketchfab_package.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "data/mesh.h"
#include "kernel/project/file_utilities.h"
#include "master/tools/sketchfab_upload.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

// Removes a folder with its content when it goes out of scope.
class RemovedFolder {
 public:
  explicit RemovedFolder(fs::path folder) : folder_(std::move(folder)) {}
  ~RemovedFolder() {
    std::error_code error;
    if (!folder_.empty()) fs::remove_all(folder_, error);
  }
  RemovedFolder(const RemovedFolder&) = delete;
  RemovedFolder& operator=(const RemovedFolder&) = delete;

 private:
  fs::path folder_;
};

// The texture file of each material as the model's libraries name it, read as the mesh reader
// reads them: each library once, in the order the OBJ file names them.
std::vector<fs::path> materialTextureFiles(const fs::path& objPath) {
  std::vector<fs::path> textures;
  std::vector<std::string> names;
  std::set<fs::path> libraries;
  KVT::Mesh scratch;
  std::ifstream obj(objPath);
  std::string line;
  while (std::getline(obj, line)) {
    std::istringstream tokens(line);
    std::string keyword, name;
    if (!(tokens >> keyword) || KVT::asciiLowerCase(keyword) != "mtllib" || !(tokens >> name))
      continue;
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path library = (objPath.parent_path() / name).lexically_normal();
    if (libraries.insert(library).second && !scratch.readMtl(library, names, textures)) break;
  }
  return textures;
}

bool isJpegFile(const fs::path& path) {
  const std::string extension = KVT::asciiLowerCase(path.extension().string());
  return extension == ".jpg" || extension == ".jpeg";
}

// Saves the mesh with the model's own JPEG textures copied beside it: publishing costs no texture
// quality, and nothing is encoded again.
bool saveWithOriginalTextures(KVT::Mesh& mesh, const fs::path& objPath, const fs::path& copyPath) {
  const std::vector<fs::path> originals = materialTextureFiles(objPath);
  for (size_t i = 0; i < mesh.materials.size() && i < originals.size() && i < 256; ++i) {
    KVT::Mesh::Material& material = mesh.materials[i];
    if (!material.hasTexture() || !isJpegFile(originals[i])) continue;
    std::error_code error;
    fs::copy_file(originals[i], KVT::Mesh::texturePath(copyPath, int(i)),
                  fs::copy_options::overwrite_existing, error);
    if (error) return false;
    // The library still names the texture (its size is kept); the writer skips its pixels.
    material.texture = KVT::Image<KVT::RGB<unsigned char>>();
  }
  return mesh.save(copyPath);
}

}  // namespace

void turnZUpToYUp(KVT::Mesh& mesh) {
  for (auto& p : mesh.positions) p = {p[0], p[2], -p[1]};
  for (auto& n : mesh.normals) n = {n[0], n[2], -n[1]};
}

UploadPackage prepareUploadPackage(const fs::path& objPath, const fs::path& temporaryFolder) {
  UploadPackage package;
  const std::string stem = objPath.stem().string();
  // Made here and nowhere else: a name that exists already is not taken over.
  const fs::path copyFolder = KVT::firstFreeNumberedPath(temporaryFolder / stem);
  const bool made = !temporaryFolder.empty() && mkdir(copyFolder.c_str(), S_IRWXU) == 0;
  RemovedFolder removed(made ? copyFolder : fs::path());

  KVT::Mesh mesh;
  if (!mesh.load(objPath)) return package;
  turnZUpToYUp(mesh);
  const fs::path copyPath = copyFolder / objPath.filename();
  if (!made || !saveWithOriginalTextures(mesh, objPath, copyPath)) {
    package.result = PackageResult::SaveFailed;
    return package;
  }
  // An untextured model has no MTL file, though the listing names one.
  std::vector<fs::path> files;
  for (const fs::path& file : listModelFiles(copyPath)) {
    std::error_code error;
    if (fs::is_regular_file(file, error)) files.push_back(file);
  }
  const fs::path archive = KVT::firstFreeNumberedPath(temporaryFolder / (stem + ".zip"));
  if (!createZipArchive(files, archive)) {
    package.result = PackageResult::ArchiveFailed;
    return package;
  }
  package.result = PackageResult::Ready;
  package.archive = archive;
  return package;
}

}  // namespace lvx::master
