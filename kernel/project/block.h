#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "data/calib.h"
#include "jobs/at_params.h"
#include "jobs/positioning.h"
#include "kernel/project/at_item.h"
#include "kernel/project/child_item.h"
#include "kernel/project/control_points.h"
#include "kernel/project/file_status.h"
#include "kernel/project/master_item.h"
#include "kernel/project/photogroup.h"

namespace MasterKernel {

class Block_private;
class Project;
class Reconstruction;

// "Reconstruction_" and the number: a reconstruction's id and the name of its folder.
std::string reconstructionFolderName(unsigned int number);

// Photo count, the largest photo and the total, in megapixels as processed.
struct PhotoStatistics {
  std::int64_t count = 0;
  std::int64_t largest = 0;
  std::int64_t total = 0;
};

// A block of the project tree (kind 1): photos taken together, grouped by camera, the control
// points measured in them and the reconstructions built on them. Its project owns it; it owns its
// reconstructions. Its folder is "<project>/Project files/<Id>".
class Block : public MasterItem {
 public:
  // With an empty id and a project, the id is "Block_" and the project's next block number. The
  // name starts as the id. Created now, at the Relative level.
  Block(Project* project, const std::string& id);
  ~Block() override;

  static std::string makeId(unsigned int number);

  enum class CloneMode { Copy, ATResult };

  ItemKind kind() const override { return ItemKind::Block; }
  MasterItem* parent() const override;
  int childCount() const override;
  MasterItem* child(int index) const override;
  Project* project() override { return project_; }
  Block* block() override { return this; }
  Project* parentProject() const { return project_; }
  // Follows the block's AT job.
  std::shared_ptr<ItemStatusMonitor> createStatusMonitor() const override;

  const std::string& id() const { return id_; }
  void setId(const std::string& id) { id_ = id; }
  const std::string& blockType() const { return blockType_; }
  void setBlockType(const std::string& type) { blockType_ = type; }
  const std::optional<double>& photoDownsamplingRate() const { return photoDownsamplingRate_; }
  void setPhotoDownsamplingRate(std::optional<double> rate) { photoDownsamplingRate_ = rate; }
  PositioningLevel positioningLevel() const { return positioningLevel_; }
  void setPositioningLevel(PositioningLevel level) { positioningLevel_ = level; }
  bool isGeoreferenced() const { return positioningLevel_ == PositioningLevel::Georeferenced; }
  const boost::posix_time::ptime& creationTime() const { return creationTime_; }
  const boost::posix_time::ptime& lastModificationTime() const { return lastModificationTime_; }

  Photogroups& photogroups() { return photogroups_; }
  const Photogroups& photogroups() const { return photogroups_; }
  ControlPoints& controlPoints() { return controlPoints_; }
  const ControlPoints& controlPoints() const { return controlPoints_; }

  // The block's folder; empty when the project has no directory or the id cannot name a folder.
  // The block file "<Id>.bin", the AT file "AT.bin" and the AT parameter preset "AT.cfg" lie in
  // it (all empty with it).
  std::filesystem::path directory() const;
  std::filesystem::path filePath() const;
  std::filesystem::path atFilePath() const;
  std::filesystem::path atPresetFilePath() const;

  // The block's AT item, if any; the parameter set of its settings is read from and written to
  // "AT.cfg" beside the block file. A block that takes an item sets itself as its block.
  std::optional<AT>& at() { return at_; }
  const std::optional<AT>& at() const { return at_; }

  // Loaded: the content is in memory. Modified: it differs from the block file.
  bool isLoaded() const { return loaded_; }
  void setLoaded(bool loaded) { loaded_ = loaded; }
  bool isModified() const { return modified_; }
  // Sets the flag, stamps the modification time (for false too), drops the cached geometry and
  // tells the GUI that the project changed.
  void setModified(bool modified);

  // The block file (see block_file.cpp). load reads the block file, or its ".bak", into a block
  // that is not loaded; a file that is unreadable or holds a value that does not convert loads
  // nothing. save writes a loaded, modified block: the file as opened is kept once as ".bak", the
  // new one replaces the old whole. Then the side files: AT file, "AT.cfg".
  FileStatus load();
  FileStatus readFile(const KVT::ptree& tree);
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  FileStatus save();
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;
  void saveATPreset();
  // Reads the plain "<Id>.xml" of a version 1.1 project into a block that is not loaded, after
  // moving that file to "<project>/v2/Project files/<folder>/".
  FileStatus migrateFromV2();
  // Unloads: photogroups, reconstructions and control points go; AT state and flags stay.
  bool clearPhotogroups();
  // Raises NextReconstructionId above the largest trailing number of the reconstruction ids.
  void fixNextReconstructionId();

  // Geometry, cached until the block is modified.
  void resolutions(double& min, double& median, double& max);
  bool defaultENUOrigin(double& latitude, double& longitude);
  KVT::Vec3 controlPointToECEF(const ControlPoint& point) const;

  // The AT data set of the block and back (see Block_private).
  bool atData(KVT::Calib& calib, bool onlyMainComponent);
  void setATData(const KVT::Calib& calib);
  void photogroupsToCalib(KVT::Calib& calib, bool onlyMainComponent) const;
  void controlPointsToCalib(KVT::Calib& calib) const;

  // AT results (see Block_private).
  bool loadCalibration(KVT::Calib& calib, std::uint32_t mask);
  void applyCalibration(const KVT::Calib& calib, bool clearPoses);
  void clearATCache();
  bool atFileDirty() const;
  void setATFileDirty(bool dirty);
  bool loadTiePoints();
  std::uint32_t tiePointCount();
  bool saveATFile();
  void cleanTiePoints();
  Block_private& privatePart() { return *private_; }
  const Block_private& privatePart() const { return *private_; }

  // Keeps only the measurements of photos of the block (points stay, even without measurement).
  void cleanControlPoints();
  // Copies of the points with only the measurements of photos of the component; points left
  // without measurement are dropped.
  std::vector<ControlPoint> controlPointsInComponent(std::int32_t component) const;

  // KML documents for a virtual globe (see block_kml.cpp): one point per photo centre of a
  // georeferenced block, and one per control point of a global system. False, without a file,
  // when there is nothing to export or the file cannot be written.
  bool exportToKml(const std::filesystem::path& path) const;
  bool exportControlPointsToKml(const std::filesystem::path& path) const;
  // The XML export of a block has no output format: it writes nothing and reports failure, which
  // the export dialog shows.
  bool exportToXml(const std::filesystem::path& path, int format, const std::string& srsDefinition,
                   bool option) const;

  // Rules the desktop program enables its commands by.
  // Editable: no reconstruction, and no AT or a completed one.
  bool isEditable() const;
  // A block of the project can be split when it is loaded, georeferenced, of the type "Aerial"
  // and has posed photos.
  static bool canSplit(const Project& project, const Block& block);
  // An AT can be submitted for a block with a name, at least 3 photos and no photogroup without
  // focal length. The refusal says which of these fails, for which photogroups, and how the user
  // mends it; empty when the block can be submitted.
  bool canSubmitAT() const;
  std::string atSubmissionRefusal() const;
  // One line per photogroup without focal length (the first three, then how many more), saying
  // what it lacks and why; empty when there is none.
  std::string incompletePhotogroupsText() const;
  bool canCreateReconstruction();
  bool hasPosedPhotos() const;
  bool hasGeoreferencedControlPoints() const;

  // Pixels of the photos whose photogroup has an image size, as taken and as processed.
  std::uint64_t pixelCount() const;
  std::uint64_t downsampledPixelCount() const;
  PhotoStatistics photoStatistics() const;

  // Makes this block an image of the source (id, flags, photos, control points, AT, dates and
  // cached AT state), with or without copies of its reconstructions.
  void copyFrom(const Block& source, bool withReconstructions);
  // Fills a block just made in its project from the source: Copy gives an editable copy without
  // AT or reconstruction whose AT file is written at the next save; ATResult a block that takes
  // the source's AT result. False (nothing copied) without source or when the source's tie points
  // cannot be read for a copy.
  bool clone(CloneMode mode, const Block* source);

  // Reconstructions in block-file order.
  ChildList<Reconstruction> reconstructions() const {
    return ChildList<Reconstruction>(reconstructions_);
  }
  // Takes a reconstruction made for this block as its last one.
  template <class R>
  R* addReconstruction(std::unique_ptr<R> reconstruction) {
    R* added = reconstruction.get();
    adoptReconstruction(std::move(reconstruction));
    return added;
  }
  // The same for an item of any type; std::invalid_argument when it is not a reconstruction.
  ChildItem* adoptReconstruction(std::unique_ptr<ChildItem> reconstruction);
  // Returns NextReconstructionId, then increments it (it never wraps).
  unsigned int takeNextReconstructionId();
  unsigned int nextReconstructionId() const { return nextReconstructionId_; }
  void setNextReconstructionId(unsigned int id) { nextReconstructionId_ = id; }
  // Removes and destroys a reconstruction of this block after its own removal steps (flag 8: its
  // folder goes through a trash name; flag 4: its productions are deleted). With flag 16 the
  // number of the reconstruction created last is given again. False when it is not this block's.
  bool deleteReconstruction(Reconstruction* reconstruction, int flags);
  void deleteReconstructions();

  // The block's part of its removal from the project: flag 8 moves its folder to a trash name and
  // removes it (1 when that fails, nothing else done), flag 4 deletes its reconstructions. 0
  // otherwise. Prints on the error stream when the id cannot name a folder.
  int prepareRemoval(int flags);

 private:
  std::unique_ptr<Block_private> private_;
  Project* project_;
  std::string id_;
  std::string blockType_;
  std::optional<double> photoDownsamplingRate_;
  Photogroups photogroups_{this};
  ControlPoints controlPoints_;
  boost::posix_time::ptime creationTime_;
  boost::posix_time::ptime lastModificationTime_;
  PositioningLevel positioningLevel_ = PositioningLevel::Relative;
  std::vector<std::unique_ptr<ChildItem>> reconstructions_;
  unsigned int nextReconstructionId_ = 1;
  std::optional<AT> at_;
  bool backupDone_ = false;
  bool modified_ = true;
  bool loaded_ = true;
};

}  // namespace MasterKernel
