// Reconstructions of version-1.0 projects: a folder of tile folders, converted in place.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "core/path_utils.h"
#include "data/calib.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/reconstruction/make_views_internal.h"
#include "kernel/reconstruction/old_model_names.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

// Time limit handed to the moves and copies made directly in this conversion.
constexpr KVT::Timeout kMoveTimeout = std::chrono::seconds(5);

void warn(const std::string& text) {
  KernelCallbacks::log(KernelCallbacks::kWarning, text.c_str());
}

// Links are followed, so a link to a regular file counts. A missing path or a failed query gives
// false, without an exception.
bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error));
}

// A text shorter than the prefix is compared over its whole length and so never matches.
bool startsWith(const std::string& text, const std::string& begin) {
  return text.compare(0, begin.size(), begin) == 0;
}

// The names of the regular files of a folder; the listing stops at an error.
std::vector<std::string> fileNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The names are collected before the caller acts on them, so files can be moved or renamed
  // without disturbing a running directory iteration. Subfolders such as "v1" are not listed.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    if (it->is_regular_file(statusError)) names.push_back(it->path().filename().string());
  }
  return names;
}

// A "v1" folder beside the file; false when it cannot be made.
bool makeBackupFolder(const fs::path& folder) {
  // The second test asks the file system itself, so a plain file named "v1" does not pass for the
  // folder.
  std::error_code error;
  return KVT::makeDirectories(folder / "v1") && fs::is_directory(folder / "v1", error);
}

// The retouched model of an old tile becomes its model; the models it replaced and the retouched
// files themselves are kept in "v1". Without that folder nothing is converted.
void convertRetouchedTile(InternalTile& tile) {
  const fs::path folder = tile.directory();
  if (!makeBackupFolder(folder)) {
    warn("Tile '" + tile.name() + "': no backup folder could be made; its retouched model " +
         "keeps its old name.");
    return;
  }
  const fs::path backup = folder / "v1";
  // "high" is also the beginning of "highest", so the models of both precisions move away. This
  // has to come first: the renames below only go to names that are free, and a later step gives
  // remaining old models the "geometry" names.
  for (const std::string& name : fileNames(folder))
    if (startsWith(name, "high") || startsWith(name, "textured_high"))
      KVT::moveFileReplace(folder / name, backup / name, kMoveTimeout);
  for (const std::string& name : fileNames(folder)) {
    std::string target;
    // The prefixes are 10 and 19 characters long, and what follows them is kept: "overriding.kvt"
    // becomes "geometry.kvt" and "textured_overriding.kvt" becomes "textured_geometry.kvt".
    if (startsWith(name, "overriding"))
      target = "geometry" + name.substr(10);
    else if (startsWith(name, "textured_overriding"))
      target = "textured_geometry" + name.substr(19);
    else
      continue;
    // The copy into "v1" must succeed before the file loses its old name; otherwise this file is
    // passed over and the loop goes on with the next.
    if (!KVT::copyFileRetry(folder / name, backup / name, true, kMoveTimeout)) continue;
    if (!KVT::moveFile(folder / name, folder / target, KVT::MoveTarget::NewOnly, kMoveTimeout))
      warn("'" + (folder / name).string() + "' keeps its name: '" + target + "' exists.");
  }
  tile.setTouchupLevel(TouchupLevel::Geometry);
}

// The views of a version-1 file get the source of their photo, as MakeViews gives it now.
void completeViews(KVT::Views& views, const KVT::Calib& at) {
  char name[32];
  for (KVT::View& view : views) {
    // The id is padded to six digits, so view 7 is named "000007.tif_pyramid". The name is set
    // even when the photo is not found below.
    std::snprintf(name, sizeof name, "%06d.tif_pyramid", view.id);
    view.imageName = name;
    const auto photo = at.photos.find(view.id);
    if (photo == at.photos.end()) {
      std::cerr << "Warning: view " << view.id << " has no photo in the block; its source is "
                << "left unset" << std::endl;
      continue;
    }
    view.source.sourcePhotoPath = at.absoluteImagePath(*photo);
    const auto camera = at.cameras.find(photo->cameraId);
    // When the camera is not in the block, the view keeps the camera it was loaded with, but still
    // gets the path and factors of its photo and counts as set.
    if (camera != at.cameras.end()) view.source.camera = *camera;
    view.source.factors = photo->factors;
    view.source.isSet = true;
  }
}

// The old file is copied into "v1" first and replaced only by a complete save.
void convertViewsFile(const fs::path& path, const KVT::Calib& at) {
  if (!isFile(path)) return;
  KVT::Views views;
  // Loading comes before the backup, so a file that cannot be read is left as it is and no "v1"
  // folder is made for it.
  if (!views.load(path, 0, {})) return;
  completeViews(views, at);
  const fs::path folder = path.parent_path();
  if (!makeBackupFolder(folder) ||
      !KVT::copyFileRetry(path, folder / "v1" / path.filename(), true, kMoveTimeout)) {
    warn("'" + path.string() + "' is not converted: it could not be kept in 'v1'.");
    return;
  }
  views.save(path);
}

}  // namespace

// Both outputs are written only on success, so the caller's values survive a file that cannot be
// opened or parsed. Only the failure to open is reported here.
bool readLocalOrigin(const fs::path& path, double& latitude, double& longitude) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "Error: failed to open file '" << path.string() << "' for reading" << std::endl;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const auto origin = KVT::make_views::parseOrigin(text.str());
  if (!origin) return false;
  latitude = origin->latitude;
  longitude = origin->longitude;
  return true;
}

// Rebuilds the settings from what lies on disk, as the old folder has no entry to read them from.
// The order matters: SRS, tile layout, precision, file renames, then region, tiling and views. A
// reconstruction without a directory is left unchanged.
void readReconstructionV1(Reconstruction& r) {
  Reconstruction_private& d = *r.d_;
  const fs::path folder = r.directory();
  if (folder.empty()) return;

  double latitude = 0, longitude = 0;
  if (isFile(folder / "local.txt") && readLocalOrigin(folder / "local.txt", latitude, longitude)) {
    KVT::SRS candidate;
    // The definition is tried on a separate object, so a refused one does not disturb the SRS
    // already set.
    if (candidate.setDefinition(KVT::makeENUDefinition(latitude, longitude))) {
      d.srs = candidate;
      r.applySrs();
    }
    d.setENUOrigin(latitude, longitude);
  }
  d.useSavedPreparation();

  const bool found = d.layout.loadFromTileFolders(folder);
  d.layoutOutOfDate = !found;
  // Without tiles there is nothing to derive precision, region or tiling from; the SRS set above
  // stays.
  if (d.layout.tiles.empty()) return;

  using Precision = ReconstructionSettings::GeometryPrecisionMode;
  // Has to be found before any file is renamed, since it is read from the old names. One
  // "highest.kvt" in any tile decides for Highest and ends the search; "high.kvt" decides only if
  // no tile has the other. With neither, Highest is used.
  std::optional<Precision> precision;
  for (const InternalTile& tile : d.layout.tiles) {
    if (isFile(tile.directory() / "highest.kvt")) {
      precision = Precision::Highest;
      break;
    }
    if (!precision && isFile(tile.directory() / "high.kvt")) precision = Precision::High;
  }
  r.settings_.geometryPrecisionMode = precision.value_or(Precision::Highest);

  // Retouched tiles go before the general renaming. Otherwise their old "high.kvt" could take the
  // name "geometry.kvt", and the retouched model would find it occupied.
  for (InternalTile& tile : d.layout.tiles)
    if (isFile(tile.directory() / "overriding.kvt")) convertRetouchedTile(tile);
  renameOldModelFiles(
      d.layout, r.settings_.geometryPrecisionMode == Precision::High ? "high" : "highest", nullptr);

  // The tile box holds the three minima and then the three maxima, while the region's box takes
  // minimum and maximum axis by axis, hence the index order 0, 3, 1, 4, 2, 5.
  const TileBox box = d.layout.boundingBox();
  r.roi_.setBox(OptionalBox(box[0], box[3], box[1], box[4], box[2], box[5]));
  // The tiling is told from the first tile's name alone: "Tile_0_0" has two separators and means a
  // planar grid, "Tile_0_0_0" has three and means a volumetric one, and fewer than two mean no
  // tiling.
  const std::string& first = d.layout.tiles.front().name();
  const auto separators = std::count(first.begin(), first.end(), '_');
  if (separators == 2) {
    r.tiling_.mode = TilingMode::RegularPlanarGrid;
    r.tiling_.tileSize = d.layout.maxTileExtent(false);
  } else if (separators > 2) {
    r.tiling_.mode = TilingMode::RegularVolumetricGrid;
    r.tiling_.tileSize = d.layout.maxTileExtent(true);
  } else {
    r.tiling_.mode = TilingMode::NoTiling;
  }
  // Done after the renames, when the model files have their final names.
  for (InternalTile& tile : d.layout.tiles) tile.refreshStatus();

  Block* block = r.parentBlock();
  KVT::Calib at;
  // Views need the block's photos. Without a block or its data the views files stay in their old
  // form, while everything converted above remains.
  if (!block || !block->atData(at, false)) return;
  convertViewsFile(folder / "views.bin", at);
  for (const InternalTile& tile : d.layout.tiles)
    convertViewsFile(tile.directory() / "views.bin", at);
}

}  // namespace MasterKernel
