// The "Reconstruction" entry of a block file, and the conversion of entries written before 1.2.

#include <fstream>
#include <set>
#include <system_error>

#include "core/path_utils.h"
#include "core/property_tree_children.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/old_model_names.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

// Turns one reconstruction into a block-file tree node and back. Reading fills a scratch object
// and moves it into the caller's reconstruction once the context reports no failure. The steps
// that depend on the project folder, such as presets, old tile folders and constraints, come after
// that move, because they ask the caller's object for its paths. Entries before 1.2 take their
// tiles from the folders on disk and have their model files renamed, while later entries carry the
// tiles themselves.
void logWarning(const std::string& text) {
  KernelCallbacks::log(KernelCallbacks::kWarning, text.c_str());
}

// The version is compared as a number: 1.1 selects the old conversion, 1.2 does not. Text that
// yields no number counts as current, so no folder conversion is started for it.
bool isBeforeVersion12(const KVT::ReadingContext& context) {
  const std::optional<double> version = KVT::valueFromText<double>(context.version);
  return version && *version < 1.2;
}

// The link itself is examined, not its target, so a dangling link counts as present. The error
// code keeps an unreadable path from throwing.
bool isPresent(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::exists(fs::symlink_status(path, error));
}

// The tiles of a current entry: names that cannot name a folder and repeated names are skipped.
void readLayoutTiles(const KVT::ptree& node, Reconstruction& r, KVT::ReadingContext& context) {
  const KVT::ptree* layout = KVT::firstChild(node, "Layout");
  if (!layout) return;
  std::set<std::string> names;
  // The count includes tiles that may be skipped below, so it is an upper bound and the vector
  // never reallocates in the loop.
  r.d().layout.tiles.reserve(layout->count("Tile"));
  for (const auto& [key, child] : *layout) {
    if (key != "Tile") continue;
    std::string name;
    KVT::readUserText(child, "Name", name, nullptr);
    if (!isPathComponent(name)) {
      logWarning("Tile '" + name + "' skipped: its name cannot name a folder.");
      continue;
    }
    // The first entry of a name wins: A, B, A leaves the tiles A and B. Skipped entries never
    // reach readInternalTile, so a bad value inside them cannot fail the whole read.
    if (!names.insert(name).second) {
      logWarning("Tile '" + name + "' is listed twice; the second is dropped.");
      continue;
    }
    // Bound to the reconstruction when the read is committed: its folder paths are set then.
    InternalTile tile(nullptr);
    readInternalTile(child, tile, &context);
    r.d().layout.tiles.push_back(std::move(tile));
  }
}

// Tiles of an old entry: the layout comes from the tile folders, the entry adds the user data.
void readOldLayout(const KVT::ptree& node, Reconstruction& r, KVT::ReadingContext& context) {
  // Must run after the commit, since both the folder and the tile lookup come from r itself.
  TileLayout& layout = r.d().layout;
  const fs::path folder = r.directory();
  const bool found = !folder.empty() && layout.loadFromTileFolders(folder);
  r.d().layoutOutOfDate = !found;
  if (const KVT::ptree* entries = KVT::firstChild(node, "Layout")) {
    std::set<std::string> reported;
    for (const auto& [key, child] : *entries) {
      if (key != "Tile") continue;
      std::string name;
      KVT::readUserText(child, "Name", name, nullptr);
      if (name.empty()) continue;
      if (InternalTile* tile = r.findTile(name)) {
        readInternalTile(child, *tile, &context);
        tile->setName(name);
      } else if (reported.insert(name).second) {
        logWarning("Tile '" + name + "' referenced in project file but not in layout.");
        r.d().invalidateLayout();
      }
    }
  }
  // Covers every tile found on disk, including those the entry does not mention.
  for (InternalTile& tile : layout.tiles) tile.d().migrateOldTileFolder();
}

void renameOldModels(Reconstruction& r) {
  // Append mode keeps the lines that earlier conversions put in the script, and binary mode keeps
  // line endings as written. Opening does not create the v2 folder: if it is missing, the open
  // fails and a null script is passed on.
  std::ofstream script;
  if (const Block* block = r.parentBlock())
    if (const Project* project = block->parentProject(); project && !project->directory().empty())
      script.open(project->directory() / "v2" / "restoreV2.bat", std::ios::app | std::ios::binary);
  const bool high =
      r.settings().geometryPrecisionMode == ReconstructionSettings::GeometryPrecisionMode::High;
  renameOldModelFiles(r.d().layout, high ? "high" : "highest", script ? &script : nullptr);
}

}  // namespace

// Returns false only before the commit, with the cause in the context. After the commit, problems
// with files are logged or ignored and the read still succeeds.
bool readReconstruction(const KVT::ptree& node, Reconstruction& r, KVT::ReadingContext& context) {
  // Everything that converts is read into a scratch reconstruction first: a value that fails the
  // block read leaves this one as constructed and touches neither the block nor the disk.
  Reconstruction scratch(nullptr, r.id_);
  // The scratch object is built without a parent, so the block is set by hand. The coordinate
  // systems are copied as the starting state for an entry that names none, and the two transforms
  // are rebuilt from them, one per direction.
  scratch.block_ = r.block_;
  scratch.d_->srs = r.d_->srs;
  scratch.d_->enuSRS = r.d_->enuSRS;
  scratch.d_->srsToENU.set(scratch.d_->srs, scratch.d_->enuSRS);
  scratch.d_->enuToSRS.set(scratch.d_->enuSRS, scratch.d_->srs);
  scratch.tiling_ = r.tiling_;
  Reconstruction& s = scratch;

  std::string id = r.id_;
  KVT::readChild(node, "Id", id, &context);
  std::string text = r.name();
  if (KVT::readUserText(node, "Name", text, &context)) s.setName(text);
  text = r.description();
  if (KVT::readUserText(node, "Description", text, &context)) s.setDescription(text);
  s.created_ = r.created_;
  s.lastModified_ = r.lastModified_;
  KVT::readChild(node, "CreatedDateTime", s.created_, &context);
  KVT::readChild(node, "LastModifiedDateTime", s.lastModified_, &context);
  std::optional<double> precision;
  KVT::readChild(node, "GeometryPrecision", precision, &context);
  // Only exactly 0.5 means Highest; 1 or 0.25 gives High. Settings is read later into the same
  // object.
  if (precision)
    s.settings_.geometryPrecisionMode = *precision == 0.5
                                            ? ReconstructionSettings::GeometryPrecisionMode::Highest
                                            : ReconstructionSettings::GeometryPrecisionMode::High;
  std::optional<std::string> srs;
  KVT::readChild(node, "SRS", srs, &context);
  if (srs) {
    // The definition is tried on a separate object, so one that is refused leaves the copied
    // system in place.
    KVT::SRS candidate;
    if (candidate.setDefinition(*srs)) {
      s.d_->srs = candidate;
      s.applySrs();
    }
  }
  std::optional<std::string> internal;
  KVT::readChild(node, "InternalSRS", internal, &context);
  // Without an InternalSRS, the SRS text serves as the source of the origin. It helps only if it
  // is itself an East-North-Up definition; otherwise the origin stays as it was.
  if (!internal) internal = srs;
  double latitude = 0, longitude = 0;
  if (internal && KVT::parseENUDefinition(*internal, latitude, longitude))
    s.d_->setENUOrigin(latitude, longitude);
  KVT::readChild(node, "Tiling", s.tiling_, &context);
  KVT::readChild(node, "ROI", s.roi_, &context);
  if (const KVT::ptree* settings = KVT::firstChild(node, "Settings"))
    s.settings_.readTree(*settings, context);
  else
    KVT::reportMissing(node, "Settings", &context);
  // Old entries get their tiles after the commit, because their layout is looked up in the folder
  // of r.
  const bool old = isBeforeVersion12(context);
  if (!old) readLayoutTiles(node, s, context);
  for (const auto& [key, child] : node) {
    if (key != "Production") continue;
    // Dropping the entry would lose the production at the next save.
    const ChildKind* kind = childKind(ItemKind::Production);
    if (!kind) {
      context.error = "Productions cannot be read by this program.";
      context.failingNode = &child;
      return false;
    }
    std::unique_ptr<ChildItem> production = kind->make(s);
    kind->read(*production, child, context);
    s.productions_.push_back(std::move(production));
  }
  s.nextProductionId_ = 1;
  KVT::readChild(node, "NextProductionId", s.nextProductionId_, &context);
  // The one check for all the reads above, productions included. It is the last point at which r
  // can still be left unchanged.
  if (context.failed()) return false;

  // Commit.
  if (!isPathComponent(id) && !id.empty()) {
    logWarning("Reconstruction Id '" + id + "' cannot name a folder; a new Id is given.");
    id.clear();
  }
  // A number is requested from the block only here, so a failed read does not ask for one. Without
  // a block the Id stays empty.
  if (id.empty() && r.block_) id = reconstructionFolderName(r.block_->takeNextReconstructionId());
  r.id_ = id;
  r.setName(s.name());
  r.setDescription(s.description());
  r.created_ = s.created_;
  r.lastModified_ = s.lastModified_;
  r.tiling_ = s.tiling_;
  r.roi_ = s.roi_;
  r.settings_ = s.settings_;
  // The moved part still refers to the scratch object, so owner and layout are pointed at r. This
  // follows the assignment of the Id, which the folder paths need. The scratch object then gets a
  // fresh part, so that it is not left with a null one.
  r.d_ = std::move(s.d_);
  r.d_->owner = &r;
  r.d_->layout.setReconstruction(&r);
  s.d_ = std::make_unique<Reconstruction_private>(&s);
  r.productions_ = std::move(s.productions_);
  // The productions were made with the scratch object as parent, and it is destroyed on return.
  for (auto& production : r.productions_) production->setParentItem(r);
  r.nextProductionId_ = s.nextProductionId_;

  const fs::path presets = r.presetsFilePath();
  // Presets on disk are applied over the settings from the entry. If the file cannot be loaded,
  // the entry's settings remain.
  if (isPresent(presets)) {
    lvx::jobs::ReconsParams params;
    if (params.loadFromFile(presets, true, "ReconsParams"))
      r.settings_.setReconsParams(params);
    else
      logWarning("Failed to load recons.cfg from project files. Presets will be lost.");
  }
  r.d_->useSavedPreparation();
  if (old) {
    readOldLayout(node, r, context);
    renameOldModels(r);
  } else {
    r.d_->layout.foldersWritten = true;
    r.d_->layoutOutOfDate = false;
  }
  // Status is refreshed once the tiles belong to r and, for old entries, once folders and model
  // files have been converted.
  for (InternalTile& tile : r.d_->layout.tiles) {
    tile.setName(tile.name());
    tile.refreshStatus();
  }
  const fs::path constraints = r.constraintsDirectory();
  if (!constraints.empty()) r.constraints_.load(constraints / "Constraints.xml");
  r.fixNextProductionId();
  return true;
}

void Reconstruction::write(KVT::ptree& node, KVT::WritingContext& context) const {
  writeReconstruction(node, *this, context);
}

void writeReconstruction(KVT::ptree& node, const Reconstruction& r, KVT::WritingContext& context) {
  KVT::writeChild(node, "Id", r.id(), &context);
  KVT::writeChild(node, "Name", r.name(), &context);
  KVT::writeChild(node, "Description", r.description(), &context);
  KVT::writeChild(node, "CreatedDateTime", r.createdDateTime(), &context);
  KVT::writeChild(node, "LastModifiedDateTime", r.lastModifiedDateTime(), &context);
  KVT::writeChild(node, "NextProductionId", r.nextProductionId(), &context);
  if (!r.srs().empty()) KVT::writeChild(node, "SRS", r.srs(), &context);
  if (!r.internalSRS().empty()) KVT::writeChild(node, "InternalSRS", r.internalSRS(), &context);
  KVT::writeChild(node, "Tiling", r.tiling(), &context);
  KVT::writeChild(node, "ROI", r.roi(), &context);
  // Written unconditionally, because the reader reports an entry without Settings.
  r.settings().writeTree(node.add_child("Settings", KVT::ptree()), context);
  // Constraints are kept in their own file, so writing an entry also touches the disk. The reader
  // loads the same file name from the same directory.
  const fs::path constraints = r.constraintsDirectory();
  if (!constraints.empty() && KVT::makeDirectories(constraints))
    r.constraints().save(constraints / "Constraints.xml");
  const std::vector<InternalTile>& tiles = r.d().layout.tiles;
  // No Layout is added when there are no tiles; the reader takes its absence as an empty list.
  if (!tiles.empty()) {
    KVT::ptree* layout = KVT::firstChild(node, "Layout");
    if (!layout) layout = &KVT::appendChild(node, "Layout");
    for (const InternalTile& tile : tiles)
      writeInternalTile(KVT::appendChild(*layout, "Tile"), tile, &context);
  }
  for (const auto& production : r.productions_)
    production->write(node.add_child("Production", KVT::ptree()), context);
}

}  // namespace MasterKernel
