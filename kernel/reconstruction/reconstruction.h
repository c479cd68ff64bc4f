#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "core/property_tree.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "jobs/reconstruction_settings.h"
#include "kernel/project/child_item.h"
#include "kernel/reconstruction/production_item.h"
#include "kernel/reconstruction/roi.h"
#include "kernel/reconstruction/surface_constraint.h"
#include "kernel/reconstruction/tile_layout.h"
#include "kernel/reconstruction/tiling_settings.h"

namespace MasterKernel {

class Block;
class Production;
class Reconstruction;

// "Production_" and the number, without padding.
std::string productionId(unsigned int number);

class TilingEngine;

// Exact old photo path to new photo path.
using PathMap = std::map<std::filesystem::path, std::filesystem::path>;

// The reconstruction's frames, preparation data (views, tie points and pairs), tiling engine and
// layout. The preparation data and the engine are released together.
class Reconstruction_private {
 public:
  explicit Reconstruction_private(Reconstruction* owner);
  // Frames, layout, cached editability and loadSavedPreparation; no preparation data, so the
  // set-up is needed again.
  Reconstruction_private(const Reconstruction_private& other);
  Reconstruction_private& operator=(const Reconstruction_private&) = delete;
  virtual ~Reconstruction_private();

  // enuSRS becomes the East-North-Up frame at the origin and both transformations are rebuilt;
  // false when the frame or the transformation from it cannot be made (enuSRS then unchanged).
  bool setENUOrigin(double latitude, double longitude);
  void useSavedPreparation() { loadSavedPreparation = true; }
  void invalidateLayout() { layoutOutOfDate = true; }
  void clearDefaultOrigin();

  // Preparation data. The loads read "views.bin", "tie_points.kvt" and "pairs.txt" of the
  // reconstruction folder: views and tie points only when the file reads and holds at least one,
  // pairs whenever the file reads.
  std::unique_ptr<KVT::Views> loadViews() const;
  std::unique_ptr<KVT::Tracks> loadTiePoints() const;
  std::unique_ptr<KVT::Pairs> loadPairs() const;
  // All three from the folder (pairs of unknown views dropped); false, nothing kept, when one is
  // missing or no pair is left.
  bool loadPreparation(std::shared_ptr<KVT::Views>& views, std::unique_ptr<KVT::Tracks>& tiePoints,
                       std::unique_ptr<KVT::Pairs>& pairs);
  // All three from the in-process tools; false, nothing kept, when a tool fails or no pair of
  // known views is left.
  bool computePreparation(std::shared_ptr<KVT::Views>& views,
                          std::unique_ptr<KVT::Tracks>& tiePoints,
                          std::unique_ptr<KVT::Pairs>& pairs);
  // MakeViews on the block's AT data, in the reconstruction folder, with "MakeViews.log".
  bool runMakeViews(std::unique_ptr<KVT::Views>& views, std::unique_ptr<KVT::Tracks>& tiePoints);
  // SelectPairs on `views` (and `tiePoints` with the generic pair selection).
  bool runSelectPairs(std::unique_ptr<KVT::Pairs>& pairs);
  // Writes the three files; false at the first failure (files written before it stay).
  bool savePreparation();
  void releasePreparation();
  // Rewrites the photo and mask paths of every views file of the reconstruction (its own, then
  // the tiles' in layout order) and of the views in memory through the map. Unreadable files are
  // skipped; after a failed write the later files are no longer written and the result is false.
  bool replaceViewPaths(const PathMap& paths);

  // Tiling set-up and layout.
  // Builds the preparation data (from the saved files once after a read, else with the tools)
  // and a new engine; fills an ROI without polygons and chooses a TileSize of 0. False when the
  // data cannot be had.
  bool setUpTiling();
  bool ensureSetUp() { return setUpNeeded ? setUpTiling() : true; }
  // The ROI becomes the rounded tie-point box (after a set-up when one is pending); unchanged
  // without an engine.
  void fillDefaultROI(ROI& roi);
  // 1: no tile or no engine; 2: tiles; 3: tiles with an enlarged TileSize.
  int computeLayout();
  // computeLayout when the layout is out of date, else 0.
  int updateLayoutIfNeeded() { return layoutOutOfDate ? computeLayout() : 0; }

  Reconstruction* owner;
  KVT::SRS srs;
  KVT::SRS enuSRS;
  KVT::SRSTransformation srsToENU;
  KVT::SRSTransformation enuToSRS;
  // Shared with the tiles of the layouts computed from them.
  std::shared_ptr<KVT::Views> views;
  std::unique_ptr<KVT::Pairs> pairs;
  std::unique_ptr<KVT::Tracks> tiePoints;
  bool preparationSaved = false;
  bool setUpNeeded = true;
  bool layoutOutOfDate = true;
  std::unique_ptr<TilingEngine> tilingEngine;
  TileLayout layout;
  bool loadSavedPreparation = false;
  std::optional<bool> editable;
};

// A 3D reconstruction of an aerotriangulated block (kind 2): its SRS and local frame, tiling,
// region of interest, settings, tiles and productions. Every change of a stored value ends with
// touch(), which stamps the modification time and marks the block modified.
class Reconstruction : public ChildItem {
 public:
  // With an empty id the id is the folder name of the block's next reconstruction number. On a
  // georeferenced block the SRS starts as the ENU frame at the block's default origin.
  Reconstruction(Block* block, const std::string& id);
  // A copy made when a whole block is copied: identity, settings, tiles and productions.
  Reconstruction(const Reconstruction& other);
  ~Reconstruction() override;

  ItemKind kind() const override { return ItemKind::Reconstruction; }
  MasterItem* parent() const override;
  int childCount() const override { return static_cast<int>(productions_.size()); }
  MasterItem* child(int index) const override;
  Project* project() override;
  Block* block() override { return block_; }
  Reconstruction* reconstruction() override { return this; }
  Block* parentBlock() const { return block_; }
  void setBlock(Block* block) { block_ = block; }
  void setParentItem(MasterItem& parent) override { block_ = parent.block(); }
  std::unique_ptr<ChildItem> copyFor(MasterItem& parent) const override;

  // Follows the tiles of the current layout, by name.
  std::shared_ptr<ItemStatusMonitor> createStatusMonitor() const override;

  Reconstruction_private& d() { return *d_; }
  const Reconstruction_private& d() const { return *d_; }

  const std::string& id() const override { return id_; }
  void setId(const std::string& id) { id_ = id; }
  const boost::posix_time::ptime& createdDateTime() const { return created_; }
  const boost::posix_time::ptime& lastModifiedDateTime() const { return lastModified_; }
  // Stamps the modification time (UTC, whole seconds) and marks the block modified.
  void touch();
  void markBlockModified();
  // Makes a new reconstruction of the same block a copy of `source` (no productions, no
  // constraints, tiles unprocessed) named "<name> - copy"; false without a source.
  bool clone(const Reconstruction* source);
  // Removal steps: cancels the tiles' jobs; flag 8 moves the folder through a trash name (1 when
  // that fails or the folder is not inside the block's folder); flag 4 deletes the productions.
  int discard(int flags) override;
  // With flag 16.
  bool givesNumberBack(int flags) const override { return (flags & 16) != 0; }

  // Paths; empty when the block has no folder or the id cannot name one. Nothing is created.
  std::filesystem::path directory() const;
  std::filesystem::path constraintsDirectory() const;
  std::filesystem::path productionsDirectory() const;
  std::filesystem::path presetsFilePath() const;

  // SRS and frames.
  const std::string& srs() const { return d_->srs.definition; }
  const std::string& internalSRS() const { return d_->enuSRS.definition; }
  const std::string& srsXUnit() const { return d_->srs.unitX; }
  const std::string& srsYUnit() const { return d_->srs.unitY; }
  const std::string& srsZUnit() const { return d_->srs.unitZ; }
  const std::string& srsXAxisName() const { return d_->srs.axisX; }
  const std::string& srsYAxisName() const { return d_->srs.axisY; }
  const std::string& srsZAxisName() const { return d_->srs.axisZ; }
  bool hasUniformSRSUnits() const;
  bool isGeoreferenced() const;
  // Changes the SRS (the ROI is emptied and the tiling set back); false, nothing changed, when
  // the definition is refused or the reconstruction cannot be edited.
  bool setSrs(const std::string& definition);
  std::optional<int> bingMapsLevel() const;
  KVT::Vec3 transformPoint(const KVT::Vec3& point) const;
  double srsScaleFactor() const;
  void recommendedTileSizeRange(double& minimum, double& maximum) const;

  // Tiling, ROI, settings.
  const TilingSettings& tiling() const { return tiling_; }
  void setTiling(const TilingSettings& tiling);
  const ROI& roi() const { return roi_; }
  void setROI(const ROI& roi);
  void setROIZRange(std::optional<double> zMin, std::optional<double> zMax);
  const ReconstructionSettings& settings() const { return settings_; }
  void setSettings(const ReconstructionSettings& settings);
  std::optional<KVT::Vec3> defaultTilingOrigin() const { return tiling_.defaultOrigin; }
  // False once a production, a constraint or a processed tile exists; the answer is cached.
  bool isEditable();
  void forgetEditabilityIfFalse();

  // The layout brought up to date first (which may run the set-up and the tools).
  int tileCount();
  bool hasTiles() { return tileCount() > 0; }
  // 0 when the layout was up to date, else the code of the computation (1 no tile, 2 tiles, 3
  // tiles with an enlarged TileSize).
  int updateLayout() { return d_->updateLayoutIfNeeded(); }
  // A new ROI holding the rounded box of the tie points (the set-up runs first when pending);
  // empty when no set-up succeeds.
  ROI defaultROI();
  // Tiles of the current layout, without recomputing it.
  InternalTile& tile(int index) { return d_->layout.tiles[static_cast<std::size_t>(index)]; }
  InternalTile* findTile(const std::string& name);
  // The first tile in layout order whose box holds the point (in the reconstruction's SRS).
  InternalTile* tileContaining(const KVT::Vec3& point);
  // The tiles of the layout, brought up to date, whose footprint meets one of the polygons (a KML
  // selection).
  std::vector<InternalTile*> tilesIntersecting(const std::vector<ExtrudedPolygon2d>& polygons);
  // Resets the listed tiles (by name), collects the names whose reset failed, then asks once for
  // a save.
  void resetTiles(std::vector<std::string> tileNames, int parts,
                  std::vector<std::string>* failures = nullptr);

  // Productions in creation order; the reconstruction owns them.
  ChildList<Production> productions() const { return ChildList<Production>(productions_); }
  // The same, as this layer sees them.
  ChildList<ProductionItem> productionItems() const {
    return ChildList<ProductionItem>(productions_);
  }
  // Takes a production as the last one; it becomes this reconstruction's.
  template <class P>
  P* addProduction(std::unique_ptr<P> production) {
    P* added = production.get();
    adoptProduction(std::move(production));
    return added;
  }
  // The same for an item of any type; std::invalid_argument when it is not a production.
  ProductionItem* adoptProduction(std::unique_ptr<ChildItem> production);
  // Discards (flags) and deletes one production; a never-submitted production that was created
  // last gives its number back. False when it is not a child of this reconstruction.
  bool removeProduction(Production* production, int flags);
  void deleteProductions();
  // Raises NextProductionId above the trailing numbers of the production Ids.
  void fixNextProductionId();
  // Returns NextProductionId, then increments it (it never wraps).
  unsigned int takeNextProductionId();
  unsigned int nextProductionId() const { return nextProductionId_; }

  // Folder: creates it, sets the tiling up when needed, writes the preparation files when they do
  // not hold the data in memory, brings the layout up to date, rewrites the tile folders when the
  // layout changed (folders that hold a model are backed up, not removed) and writes
  // "recons.cfg" when the settings have parameters.
  void saveFiles() override;
  // The "Reconstruction" entry of the block file (writeReconstruction).
  void write(KVT::ptree& node, KVT::WritingContext& context) const override;
  // KML documents of tile footprints in WGS84, named after the file. The tiling export is refused
  // (no file) for a block that is not georeferenced; false when the SRS cannot be taken to WGS84
  // or the file cannot be written.
  bool exportTilingToKml(const std::filesystem::path& path);
  bool exportTilesToKml(const std::filesystem::path& path,
                        const std::vector<const InternalTile*>& tiles) const;

  // Colour equalization: merges the colour laws of the tiles that have them into the
  // reconstruction's "color_equalization.bin" (through a ".part" file), then resets the texture of
  // those tiles and marks their completed jobs that use the laws for update. False, with nothing
  // reset, when fewer than two tiles have laws, the laws of one cannot be read (its texture would
  // be lost with no laws to take its place), the user cancels the merge or the file cannot be
  // written; then `failure`, when given, receives the reason in the system's words (empty for the
  // user's cancel).
  bool computeColorEqualization(std::string* failure = nullptr);
  // Resets the texture of every tile (jobs marked as above) and removes the merged laws.
  bool deleteColorEqualization();

  // Surface constraints.
  const ReconstructionConstraints& constraints() const { return constraints_; }
  // The tiles of the current layout whose overlapping box a triangle of the constraint crosses
  // (meshes are loaded and their boxes computed first). A face of other than three corners is
  // skipped after "Unsupported face with <n> vertices" on the standard output.
  std::vector<InternalTile*> tilesAffectedByConstraint(SurfaceConstraint& constraint);
  // Saves the meshes without a path as "Constraints/mesh (n).kvt", appends the constraint and
  // resets the tiles it touches. Each save is reported on the standard output ("Constraint mesh
  // successfully saved to '<path>'." or a "Warning: " line).
  SurfaceConstraint* importConstraint(std::unique_ptr<SurfaceConstraint> constraint);
  // Resets the tiles the constraint touches, trashes its mesh files and removes it.
  bool deleteConstraint(SurfaceConstraint* constraint);

  // Removal by the block (the former name of discard).
  int prepareRemoval(int flags) { return discard(flags); }

 private:
  friend class Reconstruction_private;
  friend bool readReconstruction(const KVT::ptree&, Reconstruction&, KVT::ReadingContext&);
  friend void writeReconstruction(KVT::ptree&, const Reconstruction&, KVT::WritingContext&);
  friend void readReconstructionV1(Reconstruction&);

  // A texture reset of the tile (no save request); its completed jobs whose output uses the
  // colour laws are marked for update.
  void discardTexturedResults(InternalTile& tile);
  // Steps of an SRS change after the SRS took the definition.
  void applySrs();
  bool editableOrLog(const char* operation);

  Block* block_;
  std::string id_;
  TilingSettings tiling_;
  boost::posix_time::ptime created_;
  boost::posix_time::ptime lastModified_;
  ROI roi_;
  ReconstructionConstraints constraints_;
  std::vector<std::unique_ptr<ChildItem>> productions_;
  ReconstructionSettings settings_;
  unsigned int nextProductionId_ = 1;
  std::unique_ptr<Reconstruction_private> d_;
};

// Reads a "Reconstruction" entry into a reconstruction freshly made on its block. Missing keys
// are noted in the context; false when a number or date does not convert (the context's error
// tells which), and the reconstruction is then left as constructed.
bool readReconstruction(const KVT::ptree& node, Reconstruction& reconstruction,
                        KVT::ReadingContext& context);
void writeReconstruction(KVT::ptree& node, const Reconstruction& reconstruction,
                         KVT::WritingContext& context);

// Converts the folder of a version-1.0 reconstruction in place: SRS from "local.txt", tiles from
// the tile folders with precision, retouched and model files, ROI and tiling from the tiles, and
// views files completed from the block's photos. The reconstruction is freshly made on its block
// with its id and name set. Replaced files are kept in "v1" folders.
void readReconstructionV1(Reconstruction& reconstruction);
// Latitude and longitude from a "local.txt" (two numbers in the C form); false, with a line on
// the error stream when the file cannot be opened, or when the numbers are missing or out of
// range.
bool readLocalOrigin(const std::filesystem::path& path, double& latitude, double& longitude);

}  // namespace MasterKernel
