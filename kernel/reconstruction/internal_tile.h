#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "core/property_tree.h"
#include "data/pairs.h"
#include "geodesy/region.h"
#include "jobs/job_status.h"
#include "jobs/optional_box.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/tile_views.h"

namespace MasterKernel {

class Reconstruction;
class ProductionJob;
class InternalTile;
class TouchupModel;

enum class TileStatus : std::int32_t { Unprocessed = 0, GeometryProcessed = 1, Completed = 2 };
enum class TouchupLevel : std::int32_t { None = 0, Geometry = 1, GeometryAndTexture = 2 };

// Parts of a tile reset, one bit each.
enum TileResetParts : int { ResetCache = 1, ResetGeometry = 2, ResetTexture = 4 };
constexpr int kResetAll = ResetCache | ResetGeometry | ResetTexture;

// Six numbers: minimum corner, then maximum corner.
using TileBox = std::array<double, 6>;

// The state of a tile that the layout computation and the tile folders use.
class InternalTile_private {
 public:
  explicit InternalTile_private(InternalTile* owner) : owner_(owner) {}
  InternalTile_private(const InternalTile_private&) = delete;
  // Copies everything but the owner.
  InternalTile_private& operator=(const InternalTile_private& other);
  virtual ~InternalTile_private() = default;

  InternalTile* owner() const { return owner_; }
  void setOwner(InternalTile* owner) { owner_ = owner; }

  // A Box3D region of a box; with `bind` it carries the reconstruction's pair of transformations.
  KVT::Region tightRegion(bool bind) const;
  KVT::Region overlappingRegion(bool bind) const;

  // Cancels the covering jobs, removes the files of the parts, then updates status, time, level
  // and the covering completed jobs, marks the block modified and (with the flag) asks for a
  // save. False, with status, time and level unchanged, when a job cannot be cancelled or a file
  // cannot be removed.
  bool reset(int parts, bool requestSave);
  // The record takes the status and the current time; the status monitor gets a copy.
  void setStatus(TileStatus status);

  // "views.bin" and "pairs.txt" in the folder, the writers silenced; true when both are written.
  bool saveViewsAndPairs(const std::filesystem::path& folder) const;
  // Moves the old region files of the tile folder into the project's "v2" mirror.
  bool migrateOldTileFolder();

  TileBox tight{0, 0, 0, 0, 0, 0};
  TileBox overlapping{0, 0, 0, 0, 0, 0};
  // Shares the view records of the layout it was computed in.
  TileViews views;
  KVT::Pairs pairs;
  TileStatusRecord record;

 private:
  InternalTile* owner_;
};

// One tile of a reconstruction's layout. Tiles are values; a copy has its own implementation.
class InternalTile {
 public:
  explicit InternalTile(Reconstruction* reconstruction);
  InternalTile(const InternalTile& other);
  InternalTile& operator=(const InternalTile& other);
  // Moves take the implementation along and make it name its new owner.
  InternalTile(InternalTile&& other) noexcept;
  InternalTile& operator=(InternalTile&& other) noexcept;
  virtual ~InternalTile();

  InternalTile_private& d() { return *d_; }
  const InternalTile_private& d() const { return *d_; }

  Reconstruction* reconstruction() const { return reconstruction_; }
  void setReconstruction(Reconstruction* reconstruction) { reconstruction_ = reconstruction; }
  const std::string& name() const { return name_; }
  // Also recomputes the model paths of the status record.
  void setName(const std::string& name);
  const std::string& description() const { return description_; }
  void setDescription(const std::string& text) { description_ = text; }
  const std::string& tag() const { return tag_; }
  void setTag(const std::string& tag) { tag_ = tag; }
  const boost::posix_time::ptime& modificationTime() const { return modified_; }
  void setModificationTime(const boost::posix_time::ptime& time) { modified_ = time; }
  TouchupLevel touchupLevel() const { return touchupLevel_; }
  void setTouchupLevel(TouchupLevel level) { touchupLevel_ = level; }

  // The reconstruction folder joined with the name; empty when either is unknown or the name
  // cannot name a folder.
  std::filesystem::path directory() const;
  std::filesystem::path geometryPath() const;
  std::filesystem::path texturedGeometryPath() const;
  std::filesystem::path colorEqualizationPath() const;
  // "refined_1.kvt" for Medium precision, "refined_0.kvt" otherwise.
  std::filesystem::path refinedModelPath() const;
  bool hasGeometry() const;
  bool hasTexturedGeometry() const;

  TileStatus status() const { return static_cast<TileStatus>(d_->record.status); }
  // Raises the status to what the model files show; never lowers it.
  void refreshStatus();
  // Takes the status monitor's copy of the status when it is not older.
  void syncStatusFromMonitor();
  bool isProcessed() const;
  // The tight box, all six bounds set.
  OptionalBox box() const;

  // Completed for a completed tile; else Running, Pending, Failed, Cancelled by the covering
  // jobs' statuses in that order of precedence; else NotSubmitted.
  JobStatus jobStatus() const;
  // Refreshes the covering jobs, cancels the pending ones, then the running ones.
  bool cancelJobs();
  // The reset with a save request.
  bool reset(int parts) { return d_->reset(parts, true); }
  // Removes the files of the parts in a fixed order; the first failure logs and gives false.
  bool removeFiles(int parts);

  // Loads a retouched file of the level and installs it: 0 done, 1 the file cannot be loaded, 2
  // it could not be installed.
  int testTouchupFile(const std::filesystem::path& path, TouchupLevel level);
  // Resets geometry and texture, then saves the model as the tile's textured model (level
  // GeometryAndTexture, also saved untextured as "geometry.kvt") or its model; the tile takes the
  // model's level. A level-None model changes nothing.
  bool applyTouchupModel(TouchupModel& model);
  // Writes the tile's model for retouching (textures at quality 100 for GeometryAndTexture) and
  // its tight box as "<stem>_bbox.obj" beside it.
  bool exportForRetouching(const std::filesystem::path& path, TouchupLevel level) const;

 private:
  std::unique_ptr<InternalTile_private> d_;
  Reconstruction* reconstruction_;
  std::string name_;
  std::string description_;
  std::string tag_;
  boost::posix_time::ptime modified_;
  TouchupLevel touchupLevel_ = TouchupLevel::None;
};

// The "Tile" child of a reconstruction's "Layout". Reading never fails; a region that is not a 3D
// box leaves its box unchanged.
bool readInternalTile(const KVT::ptree& node, InternalTile& tile, KVT::ReadingContext* context);
void writeInternalTile(KVT::ptree& node, const InternalTile& tile, KVT::WritingContext* context);

// "Geometry" 1, "GeometryAndTexture" 2, anything else 0 (None).
TouchupLevel touchupLevelFromName(const std::string& text);

}  // namespace MasterKernel
