/*
 * Creates, edits, copies, saves and removes a reconstruction, the item under a block that owns
 * productions, surface constraints and a tile layout. Changes to the SRS, tiling or region first
 * ask isEditable(), then mark the layout or the whole set-up out of date and call touch(); the
 * layout is rebuilt later, when a method such as tileCount() or saveFiles() needs it. Editability
 * is cached in d_, so code that adds or removes a production, a constraint or a processed tile has
 * to drop an answer that may no longer hold. Importing or deleting a constraint and merging colour
 * laws reset the tiles concerned, then request a save.
 */
#include "kernel/reconstruction/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <set>

#include <CGAL/intersections.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/container_file.h"
#include "core/path_utils.h"
#include "data/color_equalization.h"
#include "geodesy/tile_kml.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/item_watch.h"
#include "kernel/project/model_functions.h"
#include "kernel/reconstruction/roi_filter.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

boost::posix_time::ptime nowInSeconds() {
  return boost::posix_time::second_clock::universal_time();
}

void logWarning(const std::string& text) {
  KernelCallbacks::log(KernelCallbacks::kWarning, text.c_str());
}

// The empty id makes the constructor take the block's next reconstruction number; the readers
// below work on the object made here.
std::unique_ptr<ChildItem> makeReconstruction(MasterItem& block) {
  return std::make_unique<Reconstruction>(block.block(), "");
}

// The static_cast relies on the registration below: this reader is registered with
// makeReconstruction under one item kind, so the item it receives has to be a Reconstruction.
bool readEntry(ChildItem& item, const KVT::ptree& node, KVT::ReadingContext& context) {
  return readReconstruction(node, static_cast<Reconstruction&>(item), context);
}

// Id and name are set before the conversion because the folder to convert is found through the id,
// as directory() does.
void readFolderVersion1(ChildItem& item, const std::string& id) {
  auto& reconstruction = static_cast<Reconstruction&>(item);
  reconstruction.setId(id);
  reconstruction.setName(id);
  readReconstructionV1(reconstruction);
}

}  // namespace

// In the file of the class's virtual table, so that a program that makes reconstructions reads
// them; the library's link names it for the programs that only read (kernel/CMakeLists.txt).
extern "C" const bool lvx_reconstruction_kind =
    (registerChildKind(ItemKind::Reconstruction,
                       {makeReconstruction, readEntry, readFolderVersion1}),
     true);

std::string productionId(unsigned int number) { return "Production_" + std::to_string(number); }

// ---- Reconstruction_private ----

bool Reconstruction_private::setENUOrigin(double latitude, double longitude) {
  // The frame is built in a local variable so that a refused origin leaves enuSRS and both
  // transformations as they were.
  KVT::SRS frame;
  if (!frame.setLocalENU(latitude, longitude)) return false;
  enuSRS = frame;
  srsToENU.set(srs, enuSRS);
  return enuToSRS.set(enuSRS, srs);
}

void Reconstruction_private::clearDefaultOrigin() { owner->tiling_.defaultOrigin.reset(); }

// ---- Reconstruction ----

Reconstruction::Reconstruction(Block* block, const std::string& id)
    : block_(block),
      created_(nowInSeconds()),
      lastModified_(created_),
      d_(std::make_unique<Reconstruction_private>(this)) {
  // A given id is kept and uses up no number of the block. Without an id and without a block, the
  // id stays empty and directory() returns an empty path.
  id_ = id.empty() && block ? reconstructionFolderName(block->takeNextReconstructionId()) : id;
  setName(id_);
  if (block && block->isGeoreferenced()) {
    double latitude = 0, longitude = 0;
    // applySrs() runs only when the block has an origin and the SRS accepts the ENU definition
    // made from it; it derives the internal frame and both transformations from d_->srs, so the
    // definition has to be in place first.
    if (block->defaultENUOrigin(latitude, longitude) &&
        d_->srs.setDefinition(KVT::makeENUDefinition(latitude, longitude)))
      applySrs();
    tiling_.tileSize = 0;
  }
}

// The base class is default-constructed, so name and description are carried over by hand. block_
// is still the source's block until setParentItem() is called, as copyFor() does.
Reconstruction::Reconstruction(const Reconstruction& other)
    : ChildItem(),
      block_(other.block_),
      id_(other.id_),
      tiling_(other.tiling_),
      created_(other.created_),
      lastModified_(other.lastModified_),
      roi_(other.roi_),
      constraints_(other.constraints_),
      settings_(other.settings_),
      nextProductionId_(other.nextProductionId_),
      d_(std::make_unique<Reconstruction_private>(*other.d_)) {
  setName(other.name());
  setDescription(other.description());
  // The copied private part and its layout have to point to this object, or they would go on using
  // the source reconstruction. This is done before the productions are copied, since copyFor()
  // receives this object as their parent.
  d_->owner = this;
  d_->layout.setReconstruction(this);
  for (const auto& production : other.productions_)
    productions_.push_back(production->copyFor(*this));
}

// Members are destroyed in reverse order of declaration, which would release d_ before the
// productions. Clearing by hand turns this round, so productions are destroyed while the layout
// and its tiles still exist.
Reconstruction::~Reconstruction() {
  forgetWatchedItem(this);
  productions_.clear();
  d_.reset();
}

MasterItem* Reconstruction::parent() const { return block_; }

std::unique_ptr<ChildItem> Reconstruction::copyFor(MasterItem& parent) const {
  auto copy = std::make_unique<Reconstruction>(*this);
  copy->setParentItem(parent);
  return copy;
}

// The monitor is given the status records by tile name, collected from the layout as it stands; an
// outdated layout is not recomputed here.
std::shared_ptr<ItemStatusMonitor> Reconstruction::createStatusMonitor() const {
  std::map<std::string, TileStatusRecord> tiles;
  for (const InternalTile& tile : d_->layout.tiles) tiles[tile.name()] = tile.d().record;
  return std::make_shared<ReconstructionStatusMonitor>(id_, tiles);
}

MasterItem* Reconstruction::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return productions_[static_cast<std::size_t>(index)].get();
}

Project* Reconstruction::project() { return block_ ? block_->project() : nullptr; }

void Reconstruction::touch() {
  lastModified_ = nowInSeconds();
  markBlockModified();
}

void Reconstruction::markBlockModified() {
  if (block_) block_->setModified(true);
}

// An id that is not a valid path component gives an empty path, so it cannot lead to a folder
// outside the block's. Callers have to test for empty before they create or delete anything.
fs::path Reconstruction::directory() const {
  if (!block_ || !isPathComponent(id_)) return {};
  const fs::path folder = block_->directory();
  return folder.empty() ? folder : folder / id_;
}

// Appending to an empty path would give the relative path "Constraints", which resolves against
// the working directory; the empty path is therefore passed on. The two methods below do the same.
fs::path Reconstruction::constraintsDirectory() const {
  const fs::path folder = directory();
  return folder.empty() ? folder : folder / "Constraints";
}

fs::path Reconstruction::productionsDirectory() const {
  const fs::path folder = directory();
  return folder.empty() ? folder : folder / "Productions";
}

fs::path Reconstruction::presetsFilePath() const {
  const fs::path folder = directory();
  return folder.empty() ? folder : folder / "recons.cfg";
}

bool Reconstruction::clone(const Reconstruction* source) {
  touch();
  if (!source) return false;
  block_ = source->block_;
  tiling_ = source->tiling_;
  roi_ = source->roi_;
  settings_ = source->settings_;
  d_ = std::make_unique<Reconstruction_private>(*source->d_);
  d_->owner = this;
  d_->layout.setReconstruction(this);
  d_->loadSavedPreparation = false;  // the copy has no preparation files of its own yet
  setUniqueName(source->name() + " - copy");
  setDescription(source->name() + " copy");
  // The copy shares the source's tile geometry but none of its results, so status, touch-up level,
  // description and tag start afresh.
  for (InternalTile& tile : d_->layout.tiles) {
    tile.d().setStatus(TileStatus::Unprocessed);
    tile.setName(tile.name());
    tile.setTouchupLevel(TouchupLevel::None);
    tile.setDescription({});
    tile.setTag({});
    tile.setModificationTime(nowInSeconds());
  }
  // The cached answer came from the source, which may have productions or processed tiles; the
  // copy has neither and must work it out again.
  d_->editable.reset();
  // The copied layout may say its folders are written, but that was true of the source's folder.
  // With false, the next saveFiles() writes them for this reconstruction.
  d_->layout.foldersWritten = false;
  productions_.clear();
  nextProductionId_ = 1;
  return true;
}

int Reconstruction::discard(int flags) {
  for (InternalTile& tile : d_->layout.tiles) tile.cancelJobs();
  // The flags are bits: 12, for example, is 8 + 4 and removes first the folder, then the
  // productions. If the folder cannot be moved, the method returns 1 before it deletes any
  // production.
  if (flags & 8) {
    const fs::path folder = directory();
    if (folder.empty() || !KVT::isInsideFolder(folder, block_->directory())) {
      logWarning("The folder of reconstruction '" + id_ +
                 "' is not removed: it does not lie inside its block's folder.");
      return 1;
    }
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present. A folder that does not exist needs no removal and is not a failure.
    if (fs::exists(fs::symlink_status(folder, error)) && !KVT::renameToTrash(folder)) return 1;
  }
  if (flags & 4) deleteProductions();
  return 0;
}

bool Reconstruction::hasUniformSRSUnits() const {
  return srsXUnit() == srsYUnit() && srsYUnit() == srsZUnit();
}

bool Reconstruction::isGeoreferenced() const { return block_ && block_->isGeoreferenced(); }

bool Reconstruction::editableOrLog(const char* operation) {
  if (isEditable()) return true;
  logWarning(std::string(operation) + " refused: reconstruction '" + name() +
             "' has productions, constraints or processed tiles.");
  return false;
}

// An ENU definition carries its own origin, which wins over the block's default one. The order
// matters: the frames are rebuilt first, then everything expressed in the old SRS is dropped, and
// the set-up is marked as needed.
void Reconstruction::applySrs() {
  double latitude = 0, longitude = 0;
  const bool origin = KVT::parseENUDefinition(d_->srs.definition, latitude, longitude) ||
                      (block_ && block_->defaultENUOrigin(latitude, longitude));
  if (origin) {
    d_->setENUOrigin(latitude, longitude);
  } else {
    // No origin to place a new frame at: keep the previous one, rebound to the new SRS.
    d_->srsToENU.set(d_->srs, d_->enuSRS);
    d_->enuToSRS.set(d_->enuSRS, d_->srs);
    logWarning("No ENU origin for SRS '" + d_->srs.definition +
               "': the previous internal frame is kept.");
  }
  // The polygons are coordinates in the previous SRS and mean nothing in the new one. A tile size
  // of 0 asks the next set-up to choose one.
  roi_.polygons.clear();
  tiling_.tileSize = 0;
  tiling_.autoOrigin = true;
  // One tile size serves all axes of a volumetric grid, so X, Y and Z need the same unit. With
  // degrees for X and Y and metres for Z, the planar grid is used instead.
  if (tiling_.mode == TilingMode::RegularVolumetricGrid && !hasUniformSRSUnits())
    tiling_.mode = TilingMode::RegularPlanarGrid;
  // A Bing Maps SRS fixes the grid: size 256 from origin (0, 0, 0). This has to follow the general
  // defaults above, which would otherwise put back size 0 and the automatic origin.
  if (bingMapsLevel()) {
    tiling_.mode = TilingMode::RegularPlanarGrid;
    tiling_.tileSize = 256;
    tiling_.autoOrigin = false;
    tiling_.customOrigin = {0, 0, 0};
  }
  d_->setUpNeeded = true;
  d_->loadSavedPreparation = false;
  d_->invalidateLayout();
  tiling_.defaultOrigin.reset();
}

// Setting the current definition again succeeds even when the reconstruction cannot be edited. A
// new one is parsed into a candidate, so a refused definition leaves the SRS, region and tiling
// untouched.
bool Reconstruction::setSrs(const std::string& definition) {
  if (definition == d_->srs.definition) return true;
  if (!editableOrLog("Changing the SRS")) return false;
  KVT::SRS candidate;
  if (!candidate.setDefinition(definition)) return false;
  d_->srs = candidate;
  applySrs();
  touch();
  return true;
}

std::optional<int> Reconstruction::bingMapsLevel() const {
  int level = 1;
  if (!KVT::parseBingMapsDefinition(d_->srs.definition, level)) return std::nullopt;
  return level;
}

KVT::Vec3 Reconstruction::transformPoint(const KVT::Vec3& point) const {
  return isGeoreferenced() ? d_->srsToENU.transformOrKeep(point) : point;
}

// The geometric mean of the X and Y scales at the origin of the local frame, in SRS units per
// frame unit: scales of 2 and 8 give sqrt(16) = 4.
double Reconstruction::srsScaleFactor() const {
  if (!isGeoreferenced()) return 1;
  const KVT::Vec3 origin{0, 0, 0};
  return std::sqrt(d_->enuToSRS.scaleY(origin) * d_->enuToSRS.scaleX(origin));
}

// The first value from the block's resolutions is multiplied by 2500 and 5000, then taken to SRS
// units. With 0.0213 and scale 1 the products 53.25 and 106.5 are rounded to two digits, giving 53
// and 110.
void Reconstruction::recommendedTileSizeRange(double& minimum, double& maximum) const {
  double resolution = 0, median = 0, largest = 0;
  if (block_) block_->resolutions(resolution, median, largest);
  const double scale = srsScaleFactor();
  minimum = KVT::roundToSignificantDigits(resolution * 2500 * scale, 2);
  maximum = KVT::roundToSignificantDigits(resolution * 5000 * scale, 2);
}

void Reconstruction::setTiling(const TilingSettings& tiling) {
  if (tiling == tiling_) return;
  if (!editableOrLog("Changing the tiling")) return;
  // Has to be computed before the assignment below, while tiling_ still holds the old values. The
  // default origin is dropped only if cells would be placed differently.
  const bool placement = tiling_.placesCellsDifferently(tiling);
  tiling_ = tiling;
  d_->invalidateLayout();
  if (placement) tiling_.defaultOrigin.reset();
  touch();
}

void Reconstruction::setROI(const ROI& roi) {
  if (roi == roi_) return;
  if (!editableOrLog("Changing the region of interest")) return;
  roi_ = roi;
  d_->invalidateLayout();
  touch();
}

void Reconstruction::setROIZRange(std::optional<double> zMin, std::optional<double> zMax) {
  if (!zMin && !zMax) return;
  if (!editableOrLog("Changing the height range")) return;
  roi_.setZRange(zMin, zMax);
  d_->invalidateLayout();
  touch();
}

void Reconstruction::setSettings(const ReconstructionSettings& settings) {
  if (settings != settings_ || settings.presetName != settings_.presetName) {
    // Only a different pair selection needs an editable reconstruction, because it makes the
    // preparation data obsolete; other settings can change after productions exist. A refusal
    // returns before the assignment, so none of the new settings is taken.
    if (!settings.hasSamePairSelection(settings_)) {
      if (!editableOrLog("Changing the pair selection")) return;
      d_->setUpNeeded = true;
      d_->loadSavedPreparation = false;
      d_->invalidateLayout();
    }
  }
  settings_ = settings;
  touch();
}

// Looks at the tiles of the layout as it is, without bringing it up to date. Once cached, the
// answer is not checked again until someone resets it.
bool Reconstruction::isEditable() {
  if (d_->editable) return *d_->editable;
  bool editable = productions_.empty() && constraints_.empty();
  for (const InternalTile& tile : d_->layout.tiles)
    if (editable && tile.isProcessed()) editable = false;
  d_->editable = editable;
  return editable;
}

void Reconstruction::forgetEditabilityIfFalse() {
  // An optional without a value does not compare equal to false, so this acts only on a cached
  // "no"; a cached "yes" is kept.
  if (d_->editable == false) d_->editable.reset();
}

InternalTile* Reconstruction::findTile(const std::string& name) {
  for (InternalTile& tile : d_->layout.tiles)
    if (tile.name() == name) return &tile;
  return nullptr;
}

InternalTile* Reconstruction::tileContaining(const KVT::Vec3& point) {
  for (InternalTile& tile : d_->layout.tiles)
    if (tile.box().contains(point)) return &tile;
  return nullptr;
}

int Reconstruction::tileCount() {
  d_->updateLayoutIfNeeded();
  return static_cast<int>(d_->layout.tiles.size());
}

ROI Reconstruction::defaultROI() {
  ROI roi;
  d_->fillDefaultROI(roi);
  return roi;
}

std::vector<InternalTile*> Reconstruction::tilesIntersecting(
    const std::vector<ExtrudedPolygon2d>& polygons) {
  d_->updateLayoutIfNeeded();
  return filterTilesByROI(polygons, d_->layout.tiles);
}

// A name with no tile counts as a failure, like a reset that is refused. Names are appended to the
// caller's list, which is not cleared first.
void Reconstruction::resetTiles(std::vector<std::string> tileNames, int parts,
                                std::vector<std::string>* failures) {
  for (const std::string& name : tileNames) {
    InternalTile* tile = findTile(name);
    if (tile && tile->d().reset(parts, false)) continue;
    if (failures) failures->push_back(name);
  }
  KernelCallbacks::requestSave();
}

ProductionItem* Reconstruction::adoptProduction(std::unique_ptr<ChildItem> production) {
  // The check comes before any change, so a throw leaves the list as it was; the rejected item is
  // destroyed with its unique_ptr. A null pointer is refused too, since dynamic_cast of null gives
  // null.
  auto* item = dynamic_cast<ProductionItem*>(production.get());
  if (!item || item->kind() != ItemKind::Production)
    throw std::invalid_argument("A reconstruction holds only productions.");
  // A cached "yes" stops being true with the first production. If there are productions already,
  // the answer cannot have been "yes" because of them.
  if (d_->editable == true && productions_.empty()) d_->editable.reset();
  item->setParentItem(*this);
  productions_.push_back(std::move(production));
  return item;
}

bool Reconstruction::removeProduction(Production* production, int flags) {
  // Each item answers production() with itself.
  auto found = std::find_if(productions_.begin(), productions_.end(), [&](const auto& p) {
    return production && p->production() == production;
  });
  if (found == productions_.end()) return false;
  // Removing the last production may make the reconstruction editable again, so a cached "no" is
  // dropped. Constraints or processed tiles can still give "no" when it is asked next.
  if (d_->editable == false && productions_.size() == 1) d_->editable.reset();
  ChildItem& item = **found;
  item.discard(flags);
  // The number goes back only if it was the last one given out: with a next number of 5, removing
  // "Production_4" makes it 4 again, while removing "Production_2" leaves 5. The item is read here
  // because erase destroys it.
  if (item.givesNumberBack(flags) && nextProductionId_ > 1 &&
      item.id() == productionId(nextProductionId_ - 1))
    --nextProductionId_;
  productions_.erase(found);
  return true;
}

void Reconstruction::deleteProductions() {
  if (d_->editable == false && !productions_.empty()) d_->editable.reset();
  productions_.clear();
}

// With "Production_2" and "Production_7" and a next number of 3, the next number becomes 8. It is
// never lowered, and a trailing number at the largest unsigned value is left alone because adding
// 1 would wrap to 0.
void Reconstruction::fixNextProductionId() {
  unsigned int largest = 0;
  for (const auto& production : productions_)
    largest = std::max(largest, KVT::trailingNumber(production->id()));
  if (largest >= nextProductionId_ && largest < std::numeric_limits<unsigned int>::max())
    nextProductionId_ = largest + 1;
}

unsigned int Reconstruction::takeNextProductionId() {
  const unsigned int id = nextProductionId_;
  if (nextProductionId_ < std::numeric_limits<unsigned int>::max()) ++nextProductionId_;
  return id;
}

void Reconstruction::saveFiles() {
  const fs::path folder = directory();
  if (folder.empty()) return;
  KVT::makeDirectories(folder);
  // The set-up comes first because savePreparation() writes the data it builds, and the layout is
  // computed from the same data. The folder has to exist before either is written.
  d_->ensureSetUp();
  if (!d_->preparationSaved) d_->savePreparation();
  d_->updateLayoutIfNeeded();
  // The old tile folders are removed before the new ones are written, so that tiles of an earlier
  // layout leave none behind. When foldersWritten is still true, the folders on disk are not
  // touched.
  if (!d_->layout.foldersWritten) {
    removeTileFolders(folder);
    d_->layout.writeTileFolders(folder);
  }
  if (settings_.reconsParams && !settings_.saveParamsPreset(presetsFilePath()))
    logWarning("Failed to write reconstruction preset. Preset will be ignored.");
}

bool Reconstruction::exportTilingToKml(const fs::path& path) {
  if (!isGeoreferenced()) return false;
  d_->updateLayoutIfNeeded();
  std::vector<const InternalTile*> tiles;
  for (const InternalTile& tile : d_->layout.tiles) tiles.push_back(&tile);
  return exportTilesToKml(path, tiles);
}

bool Reconstruction::exportTilesToKml(const fs::path& path,
                                      const std::vector<const InternalTile*>& tiles) const {
  KVT::SRSTransformation toWgs84;
  if (!toWgs84.set(d_->srs, KVT::wgs84SRS())) return false;
  return KVT::writePlainFile(path, [&](std::ostream& out) {
           KVT::writeTileKmlHeader(out, path.filename().string());
           for (const InternalTile* tile : tiles) {
             // The footprint comes from the tile's tight box, not the larger overlapping one used
             // for constraints. The array holds the three minima, then the three maxima.
             const TileBox& b = tile->d().tight;
             KVT::writeTileKmlPlacemark(toWgs84, out, tile->name(), "",
                                        KVT::makeBox3(b[0], b[1], b[2], b[3], b[4], b[5]));
           }
           KVT::writeTileKmlFooter(out);
           // Flushing before the test makes a write error that is still hidden in the stream's
           // buffer, such as a full disk, show up in the result.
           out.flush();
           return !out.fail();
         }) == KVT::FileWrite::Done;
}

void Reconstruction::discardTexturedResults(InternalTile& tile) {
  tile.d().reset(ResetTexture, false);
  for (ProductionItem* production : productionItems()) production->colorLawsReset(tile);
}

bool Reconstruction::computeColorEqualization(std::string* failure) {
  const auto fail = [failure](const std::string& reason) {
    if (failure) *failure = reason;
    return false;
  };
  if (failure) failure->clear();
  d_->updateLayoutIfNeeded();
  std::vector<InternalTile*> candidates;
  for (InternalTile& tile : d_->layout.tiles) {
    // The error_code form of status keeps an unreadable path from throwing; such a tile is simply
    // not a candidate.
    std::error_code error;
    const fs::path laws = tile.colorEqualizationPath();
    if (!laws.empty() && fs::exists(fs::status(laws, error))) candidates.push_back(&tile);
  }
  const fs::path folder = directory();
  if (folder.empty()) return fail("The reconstruction has no folder for its color equalization.");
  if (candidates.size() < 2)
    return fail(
        "Minimum 2 tiles with texture information are required to perform inter-tile color "
        "equalization.");
  // Each tile counts for two steps, one for merging and one for resetting: with 3 tiles, steps 1
  // to 3 merge and 4 to 6 reset.
  KernelCallbacks::beginProgress(static_cast<std::int32_t>(2 * candidates.size()),
                                 "Processing inter-tile color equalization...");
  std::int32_t step = 0;
  // Every return between beginProgress and the end of the work goes through this lambda, so the
  // progress display is closed on failure and cancel as well.
  const auto finish = [](bool result) {
    KernelCallbacks::endProgress();
    return result;
  };
  // Merge first: until the merged laws are on disk nothing changes, so a cancel or a failure
  // loses nothing.
  KVT::LinearLawMeanEstimator merged;
  for (InternalTile* tile : candidates) {
    KVT::LinearLawMeanEstimator laws;
    if (!laws.load(tile->colorEqualizationPath()))
      return finish(fail("The color equalization file \"" + tile->colorEqualizationPath().string() +
                         "\" of tile '" + tile->name() + "' cannot be read."));
    merged.merge(laws);
    if (!KernelCallbacks::stepProgress(++step)) return finish(false);
  }
  const fs::path target = folder / "color_equalization.bin";
  if (merged.empty())
    return finish(fail("The color equalization files of the tiles hold no photo."));
  if (!merged.save(target))
    return finish(
        fail("The color equalization file \"" + target.string() + "\" cannot be written."));
  for (InternalTile* tile : candidates) {
    discardTexturedResults(*tile);
    // The answer to a cancel is not looked at here: the merged laws are already on disk, and
    // stopping halfway would leave some tiles with textures made before them.
    KernelCallbacks::stepProgress(++step);
  }
  finish(true);
  touch();
  KernelCallbacks::requestSave();
  return true;
}

bool Reconstruction::deleteColorEqualization() {
  d_->updateLayoutIfNeeded();
  for (InternalTile& tile : d_->layout.tiles) discardTexturedResults(tile);
  const fs::path folder = directory();
  std::error_code error;
  if (!folder.empty()) fs::remove(folder / "color_equalization.bin", error);
  return true;
}

std::vector<InternalTile*> Reconstruction::tilesAffectedByConstraint(
    SurfaceConstraint& constraint) {
  // The call is made for its effect of loading the mesh, which the bounding boxes below are
  // computed from.
  for (SurfaceConstraintMesh& mesh : constraint.meshes) mesh.mesh();
  if (!constraint.hasBoundingBoxes()) constraint.computeBoundingBoxes(d_->enuToSRS);
  std::vector<InternalTile*> touched;
  for (InternalTile& tile : d_->layout.tiles) {
    const TileBox& b = tile.d().overlapping;
    // The same six numbers are passed in two orders: (0, 0, 0, 10, 20, 30) becomes 0, 10, 0, 20,
    // 0, 30 here, minimum and maximum per axis, and stays as it is for the cuboid below.
    const OptionalBox box(b[0], b[3], b[1], b[4], b[2], b[5]);
    const KVT::Box3 cuboid = KVT::makeBox3(b[0], b[1], b[2], b[3], b[4], b[5]);
    bool hit = false;
    for (SurfaceConstraintMesh& handle : constraint.meshes) {
      if (hit) break;
      const KVT::Mesh* mesh = handle.mesh();
      // The box test is cheap and spares the triangle loop for meshes far from the tile. A mesh
      // without data or without a box cannot touch anything.
      if (!mesh || !handle.boundingBox() || !handle.boundingBox()->intersects(box)) continue;
      const std::size_t count = mesh->positions.size();
      for (const std::vector<std::uint32_t>& face : mesh->faces) {
        if (face.size() != 3)
          std::cout << "Unsupported face with " << face.size() << " vertices" << std::endl;
        // The indices come from the mesh data, so they are compared with the number of positions
        // before they are used to read from that array.
        if (face.size() < 3 || face[0] >= count || face[1] >= count || face[2] >= count) continue;
        KVT::Point3 corners[3];
        bool finite = true;
        for (int i = 0; i < 3; ++i) {
          const auto& p = mesh->positions[face[static_cast<std::size_t>(i)]];
          // Mesh vertices are in the local ENU frame and tile boxes in the SRS, so each corner is
          // transformed before the two are compared.
          const KVT::Vec3 q = d_->enuToSRS.transformOrKeep({p[0], p[1], p[2]});
          // A transformation can give infinite or NaN coordinates, which an intersection test
          // cannot handle; such a triangle is left out.
          finite = finite && std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
          corners[i] = KVT::Point3(q[0], q[1], q[2]);
        }
        if (!finite) continue;
        if (CGAL::do_intersect(KVT::Triangle3(corners[0], corners[1], corners[2]), cuboid)) {
          hit = true;
          break;
        }
      }
    }
    if (hit) touched.push_back(&tile);
  }
  return touched;
}

SurfaceConstraint* Reconstruction::importConstraint(std::unique_ptr<SurfaceConstraint> c) {
  // A cached "yes" stops being true with the first constraint, so it is dropped before the
  // constraint is appended.
  if (d_->editable == true && constraints_.empty()) d_->editable.reset();
  for (SurfaceConstraintMesh& mesh : c->meshes) mesh.mesh();
  if (!c->hasBoundingBoxes()) c->computeBoundingBoxes(d_->enuToSRS);
  for (SurfaceConstraintMesh& mesh : c->meshes) {
    if (!mesh.path().empty()) {
      std::cout << "Warning: mesh saving aborted because meshPath is already set." << std::endl;
      continue;
    }
    const fs::path folder = constraintsDirectory();
    KVT::makeDirectories(folder);
    const fs::path path = KVT::firstFreeNumberedPath(folder / "mesh (1).kvt");
    const KVT::Mesh* data = mesh.hasMesh() ? mesh.mesh() : nullptr;
    // The empty folder is tested here because the path would then be a bare file name in the
    // working directory. The mesh gets its path only after a successful save, so a path always
    // names a written file.
    if (!folder.empty() && data && data->save(path)) {
      std::cout << "Constraint mesh successfully saved to '" << path.string() << "'." << std::endl;
      mesh.setPath(path);
    } else {
      std::cout << "Warning: failed to save KVT mesh to '" << path.string() << "'." << std::endl;
    }
  }
  // The list now owns the constraint and c is empty, so the code below works with the returned
  // pointer.
  SurfaceConstraint* added = constraints_.append(std::move(c));
  for (InternalTile* tile : tilesAffectedByConstraint(*added)) tile->d().reset(kResetAll, false);
  touch();
  KernelCallbacks::requestSave();
  return added;
}

bool Reconstruction::deleteConstraint(SurfaceConstraint* constraint) {
  if (d_->editable == false && constraints_.size() == 1) d_->editable.reset();
  // The tiles have to be found while the meshes are still there, since the test needs their
  // triangles. Only then are the files discarded and the constraint removed; the caller's pointer
  // must not be used afterwards.
  for (InternalTile* tile : tilesAffectedByConstraint(*constraint))
    tile->d().reset(kResetAll, false);
  constraint->discardMeshes(constraintsDirectory());
  constraints_.remove(constraint);
  touch();
  KernelCallbacks::requestSave();
  return true;
}

}  // namespace MasterKernel
