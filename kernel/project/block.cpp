/*
 * Holds one block of a project in memory and answers what may be done with it: where its files
 * lie, whether an AT can be submitted, how many pixels it has, and how it is copied or removed.
 * Geometry, calibration and tie points are delegated to Block_private, which refers back to its
 * block through owner. Changes are announced through setModified, which also drops the cached
 * geometry. Copying goes through copyFrom, and clone then restores what must stay the new block's
 * own. Reconstructions are owned here through unique pointers and numbered by a counter that is
 * kept apart from the list.
 */
#include "kernel/project/block.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <iostream>
#include <limits>

#include "core/run_log.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block_private.h"
#include "kernel/project/file_utilities.h"
#include "kernel/project/item_watch.h"
#include "kernel/project/model_functions.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"

namespace MasterKernel {

Block::Block(Project* project, const std::string& id)
    : private_(std::make_unique<Block_private>(this)),
      project_(project),
      creationTime_(boost::posix_time::second_clock::universal_time()),
      lastModificationTime_(creationTime_) {
  // An empty id takes a number from the project, so 7 gives "Block_7". Without a project an empty
  // id stays empty, and the name with it.
  id_ = id.empty() && project ? makeId(project->takeNextBlockId()) : id;
  setName(id_);
}

Block::~Block() {
  // The watch is dropped first, while the block is still whole. Reconstructions go after the
  // private part, so their destructors must not call block methods that use it, such as
  // setModified.
  forgetWatchedItem(this);
  private_.reset();
  deleteReconstructions();
}

// The monitor receives the name and the job state as they are at this moment; a block without AT
// passes no state.
std::shared_ptr<ItemStatusMonitor> Block::createStatusMonitor() const {
  return std::make_shared<BlockStatusMonitor>(
      name(), at_ ? std::optional<JobState>(at_->jobState()) : std::nullopt);
}

std::string Block::makeId(unsigned int number) { return "Block_" + std::to_string(number); }

std::string reconstructionFolderName(unsigned int number) {
  return "Reconstruction_" + std::to_string(number);
}

MasterItem* Block::parent() const { return project_; }

int Block::childCount() const { return static_cast<int>(reconstructions_.size()); }

MasterItem* Block::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return reconstructions_[static_cast<std::size_t>(index)].get();
}

std::filesystem::path Block::directory() const {
  // The id must be a single path component, otherwise the folder could lie outside the project
  // files directory.
  if (!project_ || project_->directory().empty() || !isPathComponent(id_)) return {};
  return project_->projectFilesDirectory() / id_;
}

std::filesystem::path Block::filePath() const {
  const std::filesystem::path folder = directory();
  // An empty folder is returned as it is. Joining a file name to it would give a relative path,
  // which resolves against the working directory.
  return folder.empty() ? folder : folder / (id_ + ".bin");
}

std::filesystem::path Block::atFilePath() const {
  const std::filesystem::path folder = directory();
  return folder.empty() ? folder : folder / "AT.bin";
}

std::filesystem::path Block::atPresetFilePath() const {
  const std::filesystem::path folder = directory();
  return folder.empty() ? folder : folder / "AT.cfg";
}

void Block::setModified(bool modified) {
  modified_ = modified;
  lastModificationTime_ = boost::posix_time::second_clock::universal_time();
  // These values are derived from the block's content. They are dropped before the notification,
  // so a listener that asks for them at once does not get outdated ones.
  private_->minRes.reset();
  private_->medRes.reset();
  private_->maxRes.reset();
  private_->enuOrigin.reset();
  KernelCallbacks::projectChanged();
}

void Block::resolutions(double& min, double& median, double& max) {
  private_->resolutions(min, median, max);
}

bool Block::defaultENUOrigin(double& latitude, double& longitude) {
  return private_->defaultENUOrigin(latitude, longitude);
}

KVT::Vec3 Block::controlPointToECEF(const ControlPoint& point) const {
  return private_->controlPointToECEF(point);
}

bool Block::atData(KVT::Calib& calib, bool onlyMainComponent) {
  return private_->atData(calib, onlyMainComponent);
}

void Block::setATData(const KVT::Calib& calib) { private_->setATData(calib); }

void Block::photogroupsToCalib(KVT::Calib& calib, bool onlyMainComponent) const {
  private_->photogroupsToCalib(photogroups_, calib, onlyMainComponent);
}

void Block::controlPointsToCalib(KVT::Calib& calib) const {
  private_->controlPointsToCalib(controlPoints_.points, calib);
}

bool Block::loadCalibration(KVT::Calib& calib, std::uint32_t mask) {
  return private_->loadCalibration(calib, mask);
}

void Block::applyCalibration(const KVT::Calib& calib, bool clearPoses) {
  private_->applyCalibration(calib, clearPoses);
}

void Block::clearATCache() { private_->clearATCache(); }
bool Block::atFileDirty() const { return private_->atFileDirty; }
void Block::setATFileDirty(bool dirty) { private_->atFileDirty = dirty; }
bool Block::loadTiePoints() { return private_->loadTiePoints(); }
std::uint32_t Block::tiePointCount() { return private_->tiePointCount(); }
bool Block::saveATFile() { return private_->saveATFile(); }
void Block::cleanTiePoints() { private_->cleanTiePoints(); }

void Block::cleanControlPoints() {
  if (controlPoints_.points.empty()) return;
  KVT::Calib calib;
  // The data set serves only as an index of photo ids. It is built for all components, so
  // measurements in photos outside the main one are kept.
  photogroupsToCalib(calib, false);
  for (ControlPoint& point : controlPoints_.points) {
    auto& m = point.measurements;
    m.erase(std::remove_if(m.begin(), m.end(),
                           [&](const auto& x) { return !calib.photos.contains(x.photoId); }),
            m.end());
  }
}

// The block's own points are not touched. For a point measured in photos 1 and 2 of component 1
// and photo 5 of component 2, component 1 gives a copy with two measurements, component 2 one with
// a single measurement, and component 3 nothing. Measurements whose photo id is unknown are
// dropped too.
std::vector<ControlPoint> Block::controlPointsInComponent(std::int32_t component) const {
  std::vector<ControlPoint> result;
  for (const ControlPoint& point : controlPoints_.points) {
    ControlPoint copy = point;
    copy.measurements.clear();
    for (const auto& m : point.measurements) {
      const Photo* photo = photogroups_.findPhotoById(m.photoId);
      if (photo && photo->component == component) copy.measurements.push_back(m);
    }
    if (!copy.measurements.empty()) result.push_back(std::move(copy));
  }
  return result;
}

bool Block::isEditable() const { return reconstructions_.empty() && (!at_ || at_->isCompleted()); }

bool Block::canSplit(const Project&, const Block& block) {
  return block.isLoaded() && block.isGeoreferenced() && block.blockType() == "Aerial" &&
         block.hasPosedPhotos();
}

bool Block::exportToXml(const std::filesystem::path&, int, const std::string&, bool) const {
  return false;
}

bool Block::canSubmitAT() const { return atSubmissionRefusal().empty(); }

// The tests run in order and the first failure is reported alone: name, photo count, then focal
// lengths. canSubmitAT relies on the empty string as the sign of success, so every refusal must
// have a text.
std::string Block::atSubmissionRefusal() const {
  if (name().empty()) return "The block has no name: give it one in its properties.";
  const std::size_t photos = photogroups_.numPhotos();
  if (photos < 3)
    return "Block \"" + name() + "\" has " + std::to_string(photos) +
           " photo(s); an aerotriangulation needs at least 3. Add photos on the 'Photos' tab.";
  std::string text = incompletePhotogroupsText();
  if (text.empty()) return text;
  // A photogroup lacking both focal length and image size is taken as one whose photos could not
  // be read, and adds a further sentence to the advice.
  const bool unreadable =
      std::any_of(photogroups_.list().begin(), photogroups_.list().end(),
                  [](const auto& p) { return !p->hasFocalLength() && !p->imageDimensions; });
  text +=
      "\nEnter the missing values in the photogroup's properties on the 'Photos' tab: the "
      "focal length and the sensor size (the sensor's largest dimension), in millimetres.";
  if (unreadable) text += " Replace or remove the photos that cannot be read there.";
  return text;
}

std::string Block::incompletePhotogroupsText() const {
  // The first few by name, so that a block of many stays readable.
  constexpr std::size_t kShown = 3;
  std::string text;
  std::size_t incomplete = 0;
  for (const auto& photogroup : photogroups_.list()) {
    if (photogroup->hasFocalLength()) continue;
    // The counter runs on past the limit so that the rest can be counted: with 5 incomplete
    // photogroups, three get a line and the last line speaks of 2 others.
    if (++incomplete <= kShown)
      text += (text.empty() ? "" : "\n") + photogroup->missingFocalLengthText();
  }
  if (incomplete > kShown)
    text += "\n" + std::to_string(incomplete - kShown) + " other photogroup(s) lack them too.";
  return text;
}

bool Block::canCreateReconstruction() {
  // The tests stop at the first failure, so tie points are only asked for when all photogroups are
  // complete. The three posed photos must belong to component 1; posed photos of other components
  // do not count.
  return !photogroups_.hasIncompletePhotogroup() && tiePointCount() >= 1 &&
         photogroups_.numPhotosWithPoseInComponent(1) >= 3;
}

bool Block::hasPosedPhotos() const {
  return !photogroups_.hasIncompletePhotogroup() && photogroups_.numPhotos() >= 1 &&
         photogroups_.numPhotosWithPose() >= 1;
}

bool Block::hasGeoreferencedControlPoints() const {
  if (controlPoints_.points.empty()) return false;
  // The system of the first point decides for the whole list. Without a project there are no
  // systems to look it up in, and the answer is false.
  return project_ && !project_->spatialReferenceSystems().isLocal(controlPoints_.points[0].srsId);
}

namespace {

// Width and height as processed, truncated.
std::uint64_t pixelsOf(const ImageSize& size, double rate) {
  // Each side is truncated before the product: 4001 x 3001 at rate 0.5 gives 2000 * 1500 =
  // 3000000. Truncating the product instead would give a different count.
  return static_cast<std::uint64_t>(rate * size.width) *
         static_cast<std::uint64_t>(rate * size.height);
}

}  // namespace

std::uint64_t Block::pixelCount() const {
  std::uint64_t count = 0;
  for (const auto& photogroup : photogroups_.list()) {
    if (photogroup->imageDimensions)
      count += photogroup->photos().size() * pixelsOf(*photogroup->imageDimensions, 1.0);
  }
  return count;
}

std::uint64_t Block::downsampledPixelCount() const {
  // A block without a downsampling rate is processed at full size, so the result then equals
  // pixelCount.
  const double rate = photoDownsamplingRate_.value_or(1.0);
  std::uint64_t count = 0;
  for (const auto& photogroup : photogroups_.list()) {
    if (photogroup->imageDimensions)
      count += photogroup->photos().size() * pixelsOf(*photogroup->imageDimensions, rate);
  }
  return count;
}

PhotoStatistics Block::photoStatistics() const {
  const double rate = photoDownsamplingRate_.value_or(1.0);
  std::uint64_t count = 0, largest = 0, tenths = 0;
  for (const auto& photogroup : photogroups_.list()) {
    const std::uint64_t photos = photogroup->photos().size();
    // Photos are counted before the size test, so those without image size appear in the count but
    // not in the megapixels.
    count += photos;
    if (!photogroup->imageDimensions) continue;
    const std::uint64_t pixels = pixelsOf(*photogroup->imageDimensions, rate);
    largest = std::max(largest, pixels / 1000000);
    // The sum is kept in tenths of a megapixel to lose less by truncation. Ten photos of 12350000
    // pixels add 10 * 123 = 1230 tenths, a total of 123; whole megapixels would give 120.
    tenths += photos * (pixels / 100000);
  }
  return {static_cast<std::int64_t>(count), static_cast<std::int64_t>(largest),
          static_cast<std::int64_t>(tenths / 10)};
}

void Block::copyFrom(const Block& source, bool withReconstructions) {
  project_ = source.project_;
  id_ = source.id_;
  modified_ = source.modified_;
  loaded_ = source.loaded_;
  setName(source.name());
  setDescription(source.description());
  photogroups_ = source.photogroups_;
  // The photogroups, the AT item and the private part each refer back to their block. All three
  // are set to this block after being assigned, or they could lead to the source.
  photogroups_.block = this;
  if (&source != this) controlPoints_ = source.controlPoints_;
  at_ = source.at_;
  if (at_) at_->setBlock(this);
  blockType_ = source.blockType_;
  photoDownsamplingRate_ = source.photoDownsamplingRate_;
  creationTime_ = source.creationTime_;
  lastModificationTime_ = source.lastModificationTime_;
  positioningLevel_ = source.positioningLevel_;
  // The own reconstructions are replaced by copies made for this block. Copying a block onto
  // itself must skip this step, as it would delete the very items to be copied. Without the flag
  // the own reconstructions stay.
  if (withReconstructions && &source != this) {
    deleteReconstructions();
    for (const auto& reconstruction : source.reconstructions_)
      reconstructions_.push_back(reconstruction->copyFor(*this));
  }
  nextReconstructionId_ = source.nextReconstructionId_;
  *private_ = *source.private_;
  private_->owner = this;
}

bool Block::clone(CloneMode mode, const Block* source) {
  const std::string timeText = KVT::localTimeText();
  lastModificationTime_ = boost::posix_time::second_clock::universal_time();
  if (!source) return false;
  // copyFrom overwrites id and modified flag, so both are kept here and put back afterwards. The
  // id names the folder: with the source's id, this block would be saved over the source's files.
  const std::string id = id_;
  const bool modified = modified_;
  // The tie points travel in memory to this block's own AT file at its next save.
  if (mode == CloneMode::Copy && !source->private_->loadTiePoints()) return false;
  copyFrom(*source, false);
  // This has to follow copyFrom, which replaces the whole private part and the flag with it.
  if (mode == CloneMode::Copy) private_->atFileDirty = true;
  id_ = id;
  const std::string& sourceName = source->name();
  setUniqueName(sourceName + (mode == CloneMode::Copy ? " - copy" : " - AT"));
  modified_ = modified;
  setDescription((mode == CloneMode::Copy ? "Copied from " : "Result of aerotriangulation of ") +
                 sourceName + " (" + timeText + ")");
  // A copy starts without AT; an AT result gets an AT item of its own on the source, proposed
  // afresh.
  at_.reset();
  if (mode == CloneMode::ATResult) {
    // The AT state copied from the source is dropped, since this block is to receive a result of
    // its own. The new AT item names the source as its input block.
    private_->clearATCache();
    at_.emplace(this, source->id());
    at_->settings = at_->defaultSettings();
  }
  // copyFrom was told to leave reconstructions alone but still took the source's counter, so the
  // list is emptied and numbering starts at 1 again.
  deleteReconstructions();
  nextReconstructionId_ = 1;
  return true;
}

ChildItem* Block::adoptReconstruction(std::unique_ptr<ChildItem> reconstruction) {
  // A null pointer is refused as well. The item is already owned by the parameter, so it is
  // destroyed when the exception leaves.
  if (!reconstruction || reconstruction->kind() != ItemKind::Reconstruction)
    throw std::invalid_argument("A block holds only reconstructions.");
  reconstructions_.push_back(std::move(reconstruction));
  // The returned pointer stays valid when the list grows, because the vector moves only the owning
  // pointers and not the items.
  return reconstructions_.back().get();
}

unsigned int Block::takeNextReconstructionId() {
  const unsigned int id = nextReconstructionId_;
  if (nextReconstructionId_ < std::numeric_limits<unsigned int>::max()) ++nextReconstructionId_;
  return id;
}

bool Block::deleteReconstruction(Reconstruction* reconstruction, int flags) {
  // Each item answers reconstruction() with itself.
  const auto found = std::find_if(
      reconstructions_.begin(), reconstructions_.end(),
      [&](const auto& r) { return reconstruction && r->reconstruction() == reconstruction; });
  // A null argument matches nothing and ends here too.
  if (found == reconstructions_.end()) return false;
  ChildItem& item = **found;
  item.discard(flags);
  // The number is given back only for the latest one: with the counter at 5, deleting
  // "Reconstruction_4" sets it to 4, while deleting "Reconstruction_3" leaves it at 5. The item is
  // still needed for this test, so it is erased last.
  if (item.givesNumberBack(flags) && nextReconstructionId_ > 1 &&
      item.id() == reconstructionFolderName(nextReconstructionId_ - 1))
    --nextReconstructionId_;
  reconstructions_.erase(found);
  return true;
}

void Block::deleteReconstructions() { reconstructions_.clear(); }

int Block::prepareRemoval(int flags) {
  if (flags & 8) {
    const std::filesystem::path folder = directory();
    if (folder.empty()) {
      std::cerr << "Error: The folder of block '" << id_ << "' cannot be removed: its id is not a "
                << "folder name" << std::endl;
      return 1;
    }
    // The folder goes first: when it cannot be moved, the reconstructions in memory are still
    // complete.
    if (!KVT::renameToTrash(folder)) return 1;
  }
  if (flags & 4) deleteReconstructions();
  return 0;
}

}  // namespace MasterKernel
