/*
 * Keeps one tile of a reconstruction in step across its in-memory record, the files in its folder,
 * the jobs of the productions and the status monitor. The tile's file paths derive from
 * directory(), which is empty when the tile has no usable folder, and presence checks ask the disk
 * each time. Undoing work goes through reset(), which cancels jobs, deletes files, then updates
 * status, touch-up level and productions in that order; applying a touch-up model runs the same
 * reset before writing. Tile and private part point at each other, so copies and moves must keep
 * that link right.
 */
#include "kernel/reconstruction/internal_tile.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <iostream>
#include <set>
#include <system_error>

#include "core/file_ops.h"
#include "core/path_utils.h"
#include "core/property_tree_children.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "kernel/reconstruction/touchup_model.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

boost::posix_time::ptime nowInSeconds() {
  return boost::posix_time::second_clock::universal_time();
}

// The status monitor of the tile's reconstruction, when it is watched.
std::shared_ptr<ReconstructionStatusMonitor> monitorOf(const InternalTile& tile) {
  if (!tile.reconstruction()) return nullptr;
  return std::dynamic_pointer_cast<ReconstructionStatusMonitor>(
      MasterStatusMonitor::instance().d().monitorOf(tile.reconstruction()));
}

// Any status but "not found" or an error counts as existing.
bool isPresent(const fs::path& path) {
  if (path.empty()) return false;
  // With the error_code overload a path that cannot be examined gives false here instead of
  // throwing.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status);
}

// Removes a file that exists; false when it is still there afterwards.
bool removeExisting(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  return !error && !isPresent(path);
}

// An absent or empty path counts as removed, so a tile without a folder passes; the warning is
// logged only when the file is still there.
bool removeOrLog(const fs::path& path, const char* message) {
  if (!isPresent(path) || removeExisting(path)) return true;
  KernelCallbacks::log(KernelCallbacks::kWarning, message);
  return false;
}

// TileBox order is xmin, ymin, zmin, xmax, ymax, zmax. With bind the region is given the addresses
// of the reconstruction's own transformations, so the reconstruction has to outlive that use;
// without it the region is the bare box.
KVT::Region boxRegion(const TileBox& box, const Reconstruction* reconstruction, bool bind) {
  KVT::Region region;
  region.kind = KVT::Region::Box3D;
  region.cuboid = KVT::makeBox3(box[0], box[1], box[2], box[3], box[4], box[5]);
  if (bind && reconstruction)
    region.useTransformations(&reconstruction->d().srsToENU, &reconstruction->d().enuToSRS);
  return region;
}

// Changes box only on success: a missing child or a region of another kind returns false and
// leaves the old values. The region is read under its own context, whose outcome is then merged
// into the caller's: a new message replaces the old one, but an error already recorded there is
// kept.
bool readBoxRegion(const KVT::ptree& node, const std::string& key, TileBox& box,
                   KVT::ReadingContext* context) {
  KVT::Region region;
  KVT::RegionReadingContext regionContext(false);
  const bool read = KVT::readChild(node, key, region, &regionContext);
  if (context) {
    if (!regionContext.message.empty()) context->message = regionContext.message;
    if (regionContext.failed() && !context->failed()) context->error = regionContext.error;
  }
  if (!read || region.kind != KVT::Region::Box3D) return false;
  const KVT::Box3& c = region.cuboid;
  box = {c.xmin(), c.ymin(), c.zmin(), c.xmax(), c.ymax(), c.zmax()};
  return true;
}

}  // namespace

// The match is exact, and any other text, including the empty one left by an absent entry, means
// None.
TouchupLevel touchupLevelFromName(const std::string& text) {
  if (text == "Geometry") return TouchupLevel::Geometry;
  if (text == "GeometryAndTexture") return TouchupLevel::GeometryAndTexture;
  return TouchupLevel::None;
}

// ---- InternalTile_private ----

InternalTile_private& InternalTile_private::operator=(const InternalTile_private& other) {
  // owner_ is deliberately not assigned: each private part stays bound to the tile that holds it,
  // and only the contents are copied.
  tight = other.tight;
  overlapping = other.overlapping;
  views = other.views;
  pairs = other.pairs;
  record = other.record;
  return *this;
}

KVT::Region InternalTile_private::tightRegion(bool bind) const {
  return boxRegion(tight, owner_->reconstruction(), bind);
}

KVT::Region InternalTile_private::overlappingRegion(bool bind) const {
  return boxRegion(overlapping, owner_->reconstruction(), bind);
}

// The old status has to be compared before it is overwritten, since only a real change drops the
// cached editability. The time is renewed even when the status stays the same, and the monitor is
// told last so that it receives the finished record.
void InternalTile_private::setStatus(TileStatus status) {
  // A processed tile can end the reconstruction's editability, a reset one can give it back.
  if (record.status != static_cast<std::int32_t>(status) && owner_->reconstruction())
    owner_->reconstruction()->d().editable.reset();
  record.status = static_cast<std::int32_t>(status);
  record.time = currentFileTime();
  if (const auto monitor = monitorOf(*owner_)) monitor->setTileStatus(owner_->name(), record);
}

// Jobs are cancelled before any file is deleted, so that none is still working on them. If either
// step fails the result is false and status, touch-up level and productions stay as they were,
// though some files may already be gone.
bool InternalTile_private::reset(int parts, bool requestSave) {
  InternalTile& tile = *owner_;
  if (!tile.cancelJobs()) return false;
  if (!tile.removeFiles(parts)) return false;
  Reconstruction* reconstruction = tile.reconstruction();
  if (reconstruction) reconstruction->forgetEditabilityIfFalse();
  // Asked after the deletion, so it tells what is left. Example: a Completed tile reset with
  // ResetTexture alone still has geometry.kvt, so it falls back to GeometryProcessed, and a
  // GeometryAndTexture touch-up becomes Geometry; without that file they become Unprocessed and
  // None.
  const bool geometry = tile.hasGeometry();
  if (parts & ResetGeometry)
    setStatus(TileStatus::Unprocessed);
  else if (record.status == static_cast<std::int32_t>(TileStatus::Completed))
    setStatus(geometry ? TileStatus::GeometryProcessed : TileStatus::Unprocessed);
  tile.setModificationTime(nowInSeconds());
  if (parts & ResetGeometry)
    tile.setTouchupLevel(TouchupLevel::None);
  else if ((parts & ResetTexture) && tile.touchupLevel() == TouchupLevel::GeometryAndTexture)
    tile.setTouchupLevel(geometry ? TouchupLevel::Geometry : TouchupLevel::None);
  if (reconstruction)
    for (ProductionItem* production : reconstruction->productionItems())
      production->tileReset(tile, parts, geometry);
  if (reconstruction) reconstruction->markBlockModified();
  if (requestSave) KernelCallbacks::requestSave();
  return true;
}

// pairs.txt is written only once views.bin has been saved.
bool InternalTile_private::saveViewsAndPairs(const fs::path& folder) const {
  std::ostream silent(nullptr);  // discards the writers' progress lines, this call only
  return views.save(folder / "views.bin", silent) && pairs.save(folder / "pairs.txt", silent);
}

// Moves the old box files out of the tile folder. False means that the tile is not attached to a
// project, has no folder, or the backup folder could not be made; having none of the four files
// still gives true.
bool InternalTile_private::migrateOldTileFolder() {
  const Reconstruction* reconstruction = owner_->reconstruction();
  if (!reconstruction || !reconstruction->parentBlock()) return false;
  const Block* block = reconstruction->parentBlock();
  const Project* project = block->parentProject();
  const fs::path tileFolder = owner_->directory();
  if (!project || tileFolder.empty()) return false;
  // The backup mirrors the project layout: tile folder t of reconstruction r in block b goes to
  // "v2/Project files/b/r/t", so tiles of the same name in different reconstructions do not
  // collide.
  const fs::path backup = project->directory() / "v2" / "Project files" /
                          block->directory().filename() / reconstruction->directory().filename() /
                          tileFolder.filename();
  if (!KVT::makeDirectories(backup)) return false;
  for (const char* name :
       {"tile_tight.xml", "tile_tight.txt", "tile_overlapping.xml", "tile_overlapping.txt"})
    if (isPresent(tileFolder / name))
      KVT::moveFileReplace(tileFolder / name, backup / name, KVT::kFileTimeout);
  return true;
}

// ---- InternalTile ----

InternalTile::InternalTile(Reconstruction* reconstruction)
    : d_(std::make_unique<InternalTile_private>(this)),
      reconstruction_(reconstruction),
      modified_(nowInSeconds()) {}

// The copy gets a private part of its own, but shares reconstruction and name with the source, so
// both tiles resolve to the same folder on disk.
InternalTile::InternalTile(const InternalTile& other)
    : d_(std::make_unique<InternalTile_private>(this)),
      reconstruction_(other.reconstruction_),
      name_(other.name_),
      description_(other.description_),
      tag_(other.tag_),
      modified_(other.modified_),
      touchupLevel_(other.touchupLevel_) {
  *d_ = *other.d_;
}

InternalTile& InternalTile::operator=(const InternalTile& other) {
  if (this == &other) return *this;
  *d_ = *other.d_;
  reconstruction_ = other.reconstruction_;
  name_ = other.name_;
  description_ = other.description_;
  tag_ = other.tag_;
  modified_ = other.modified_;
  touchupLevel_ = other.touchupLevel_;
  return *this;
}

InternalTile::InternalTile(InternalTile&& other) noexcept
    : d_(std::move(other.d_)),
      reconstruction_(other.reconstruction_),
      name_(std::move(other.name_)),
      description_(std::move(other.description_)),
      tag_(std::move(other.tag_)),
      modified_(other.modified_),
      touchupLevel_(other.touchupLevel_) {
  // The private part taken over still names the old tile as its owner and would read that tile's
  // name and reconstruction.
  d_->setOwner(this);
  // The moved-from tile gets an empty private part, because the methods dereference d_ without a
  // check.
  other.d_ = std::make_unique<InternalTile_private>(&other);
}

InternalTile& InternalTile::operator=(InternalTile&& other) noexcept {
  if (this == &other) return *this;
  // Swapping keeps both d_ pointers non-null; the source ends up with this tile's former boxes,
  // views, pairs and record, and both owner links must then be set again.
  std::swap(d_, other.d_);
  d_->setOwner(this);
  other.d_->setOwner(&other);
  reconstruction_ = other.reconstruction_;
  name_ = std::move(other.name_);
  description_ = std::move(other.description_);
  tag_ = std::move(other.tag_);
  modified_ = other.modified_;
  touchupLevel_ = other.touchupLevel_;
  return *this;
}

InternalTile::~InternalTile() = default;

// The record holds its own copies of the two result paths, computed here, so a rename has to come
// through this method. name_ is assigned first because directory() reads it.
void InternalTile::setName(const std::string& name) {
  name_ = name;
  const fs::path folder = directory();
  d_->record.texturedResultPath = folder.empty() ? folder : folder / "textured_geometry.kvt";
  d_->record.geometryPath = folder.empty() ? folder : folder / "geometry.kvt";
}

// Empty when there is no reconstruction, the name cannot be a single path component, or the
// reconstruction has no folder. The last case is tested because an empty path joined with the name
// would point into the working directory.
fs::path InternalTile::directory() const {
  if (!reconstruction_ || !isPathComponent(name_)) return {};
  const fs::path folder = reconstruction_->directory();
  return folder.empty() ? folder : folder / name_;
}

fs::path InternalTile::geometryPath() const {
  const fs::path folder = directory();
  return folder.empty() ? folder : folder / "geometry.kvt";
}

fs::path InternalTile::texturedGeometryPath() const {
  const fs::path folder = directory();
  return folder.empty() ? folder : folder / "textured_geometry.kvt";
}

fs::path InternalTile::colorEqualizationPath() const {
  const fs::path folder = directory();
  return folder.empty() ? folder : folder / "color_equalization.bin";
}

fs::path InternalTile::refinedModelPath() const {
  const fs::path folder = directory();
  if (folder.empty()) return folder;
  // A non-empty folder implies that reconstruction_ is set, so it needs no check here. Every mode
  // other than Medium uses refined_0.kvt.
  const bool medium = reconstruction_->settings().geometryPrecisionMode ==
                      ReconstructionSettings::GeometryPrecisionMode::Medium;
  return folder / (medium ? "refined_1.kvt" : "refined_0.kvt");
}

bool InternalTile::hasGeometry() const { return isPresent(geometryPath()); }

bool InternalTile::hasTexturedGeometry() const { return isPresent(texturedGeometryPath()); }

void InternalTile::refreshStatus() {
  const std::int32_t before = d_->record.status;
  refreshTileStatus(d_->record);
  // Editability depends on the tiles' statuses, so the cached value is dropped only when the
  // refresh changed this one.
  if (d_->record.status != before && reconstruction_) reconstruction_->d().editable.reset();
}

void InternalTile::syncStatusFromMonitor() {
  if (const auto monitor = monitorOf(*this)) monitor->syncTileStatus(name_, d_->record);
}

// Files count as well as the record: a tile recorded as Unprocessed whose folder holds
// geometry.kvt is processed.
bool InternalTile::isProcessed() const {
  return status() != TileStatus::Unprocessed || hasGeometry() || hasTexturedGeometry();
}

// Reorders from corner by corner to axis by axis: {0, 10, 20, 5, 15, 25} becomes (0, 5, 10, 15,
// 20, 25).
OptionalBox InternalTile::box() const {
  const TileBox& b = d_->tight;
  return OptionalBox(b[0], b[3], b[1], b[4], b[2], b[5]);
}

// Job states of all productions are merged into one bit mask, and the first match in the order of
// the list below wins: one failed and one pending job give Pending. Finished jobs are not in that
// list, so alone they give NotSubmitted unless the tile itself is Completed.
JobStatus InternalTile::jobStatus() const {
  if (status() == TileStatus::Completed) return JobStatus::Completed;
  std::int32_t seen = 0;
  if (reconstruction_)
    for (const ProductionItem* production : reconstruction_->productionItems())
      seen |= production->tileJobStatuses(*this);
  for (JobStatus first :
       {JobStatus::Running, JobStatus::Pending, JobStatus::Failed, JobStatus::Cancelled})
    if (inMask(seen, first)) return first;
  return JobStatus::NotSubmitted;
}

bool InternalTile::cancelJobs() {
  if (!reconstruction_) return true;
  const ChildList<ProductionItem> productions = reconstruction_->productionItems();
  for (ProductionItem* production : productions) production->updateTileJobs(*this);
  // The pending jobs of every production first, then the running ones.
  bool cancelled = true;
  // The call stands left of && so that every production is asked even after one has failed; the
  // other way round, the first failure would skip the rest.
  for (ProductionItem* production : productions)
    cancelled = production->cancelTileJobs(*this, bit(JobStatus::Pending)) && cancelled;
  for (ProductionItem* production : productions)
    cancelled = production->cancelTileJobs(*this, bit(JobStatus::Running)) && cancelled;
  return cancelled;
}

// parts is a bit mask of Reset flags. The first failure that is checked ends the work, and files
// removed before it are not restored.
bool InternalTile::removeFiles(int parts) {
  if (parts & ResetGeometry) {
    // Remembered before the deletion, after which the answer would be lost; the colour
    // equalization file goes only together with an existing geometry.
    const bool hadGeometry = hasGeometry();
    if (!removeOrLog(geometryPath(), "Unable to remove untextured model file")) return false;
    if (hadGeometry &&
        !removeOrLog(colorEqualizationPath(), "Unable to remove color equalization file"))
      return false;
  }
  if (parts & ResetTexture) {
    if (!removeOrLog(texturedGeometryPath(), "Unable to remove textured model file")) return false;
    std::error_code error;
    const fs::path folder = directory();
    if (!folder.empty()) {
      // Names are collected first and deleted afterwards, because removing entries during a
      // directory iteration leaves it unspecified whether the iterator still sees them.
      std::vector<fs::path> textures;
      for (fs::directory_iterator it(folder, error), end; !error && it != end;
           it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Prefix and extension must both match: "textured_0.jpg" is taken, "textured_geometry.kvt"
        // is not.
        if (name.rfind("textured_", 0) == 0 && it->path().extension() == ".jpg")
          textures.push_back(it->path());
      }
      // A texture that cannot be deleted neither stops the reset nor is logged.
      for (const fs::path& texture : textures) removeExisting(texture);
    }
  }
  if (parts & ResetCache) {
    if (!removeOrLog(refinedModelPath(), "Unable to remove tile cache")) return false;
    const fs::path folder = directory();
    if (!folder.empty() && !removeOrLog(folder / "visib.kvt", "Unable to remove tile cache"))
      return false;
  }
  return true;
}

// Despite the name this applies the model to the tile, replacing its files. Returns 0 when
// applied, 1 when the file cannot be loaded, 2 when applying failed.
int InternalTile::testTouchupFile(const fs::path& path, TouchupLevel level) {
  TouchupModel model(path, level);
  if (!model.load()) return 1;
  return applyTouchupModel(model) ? 0 : 2;
}

bool InternalTile::applyTouchupModel(TouchupModel& model) {
  if (model.level() == TouchupLevel::None) return true;
  // Loading comes before the reset, so an unreadable model leaves the tile's present files alone.
  if (!model.isLoaded() && !model.load()) return false;
  if (!d_->reset(ResetGeometry | ResetTexture, false)) return false;
  const bool textured = model.level() == TouchupLevel::GeometryAndTexture;
  if (!KVT::makeDirectories(directory())) return false;
  if (!model.save(textured ? texturedGeometryPath() : geometryPath(), true)) return false;
  // Set after the reset, which puts the level back to None. The status stays Unprocessed, and
  // isProcessed() recognises the tile by its files.
  touchupLevel_ = model.level();
  // The textured level also leaves a geometry.kvt, so a later texture-only reset still finds
  // geometry and drops the level to Geometry instead of None.
  if (textured) model.save(geometryPath(), false);
  return true;
}

// For the Geometry level the textured file is preferred when present, and its textures are left
// out on saving. Level None or a missing source gives false.
bool InternalTile::exportForRetouching(const fs::path& path, TouchupLevel level) const {
  fs::path source;
  if (level == TouchupLevel::GeometryAndTexture)
    source = texturedGeometryPath();
  else if (level == TouchupLevel::Geometry)
    source = hasTexturedGeometry() ? texturedGeometryPath() : geometryPath();
  else
    return false;
  if (!isPresent(source)) return false;
  KVT::Mesh mesh;
  if (!mesh.load(source)) return false;
  mesh.jpegQuality = 100;
  mesh.withTextures = level == TouchupLevel::GeometryAndTexture;
  if (!mesh.save(path)) return false;
  // The tile's box goes next to the mesh, without the reconstruction's transformations:
  // "out/a.obj" gets "out/a_bbox.obj".
  return d_->tightRegion(false).saveBoxAsObj(path.parent_path() /
                                             (path.stem().string() + "_bbox.obj"));
}

// ---- entry ----

bool readInternalTile(const KVT::ptree& node, InternalTile& tile, KVT::ReadingContext* context) {
  // Starting from the current name keeps it when the node has none; setName() runs either way and
  // so refreshes the record's paths.
  std::string text = tile.name();
  KVT::readUserText(node, "Name", text, context);
  tile.setName(text);
  text = tile.description();
  if (KVT::readUserText(node, "Description", text, context)) tile.setDescription(text);
  text = tile.tag();
  if (KVT::readUserText(node, "Tag", text, context)) tile.setTag(text);
  boost::posix_time::ptime time = tile.modificationTime();
  if (KVT::readChild(node, "LastModifiedDateTime", time, context)) tile.setModificationTime(time);
  std::string level;
  KVT::readChild(node, "Touchup.Level", level, context);
  // Set unconditionally, unlike the fields above: an entry without a level resets the tile to
  // None, which matches the writer leaving None out.
  tile.setTouchupLevel(touchupLevelFromName(level));
  readBoxRegion(node, "TightRegion", tile.d().tight, context);
  readBoxRegion(node, "OverlappingRegion", tile.d().overlapping, context);
  // The result is true whatever was found; problems can be seen only through context.
  return true;
}

void writeInternalTile(KVT::ptree& node, const InternalTile& tile, KVT::WritingContext* context) {
  KVT::writeChild(node, "Name", tile.name(), context);
  KVT::writeChild(node, "Description", tile.description(), context);
  KVT::writeChild(node, "Tag", tile.tag(), context);
  KVT::writeChild(node, "LastModifiedDateTime", tile.modificationTime(), context);
  if (tile.touchupLevel() == TouchupLevel::Geometry)
    KVT::writeChild(node, "Touchup.Level", std::string("Geometry"), context);
  else if (tile.touchupLevel() == TouchupLevel::GeometryAndTexture)
    KVT::writeChild(node, "Touchup.Level", std::string("GeometryAndTexture"), context);
  // Both boxes are saved unbound, as plain coordinates, which is the form readBoxRegion() takes
  // them back in.
  KVT::RegionWritingContext regions(false);
  tile.d().tightRegion(false).save(KVT::appendChild(node, "TightRegion"), &regions);
  tile.d().overlappingRegion(false).save(KVT::appendChild(node, "OverlappingRegion"), &regions);
}

}  // namespace MasterKernel
