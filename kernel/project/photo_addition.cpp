#include "kernel/project/photo_addition.h"

#include <exception>
#include <map>
#include <set>
#include <system_error>

#include "core/text.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

const std::string kFolderMask = "mask.tif";
const std::string kMaskSuffix = "_mask.tif";

bool isMaskName(const std::string& lowerName) {
  return lowerName == kFolderMask || (lowerName.size() >= kMaskSuffix.size() &&
                                      lowerName.compare(lowerName.size() - kMaskSuffix.size(),
                                                        kMaskSuffix.size(), kMaskSuffix) == 0);
}

// The mask files of one folder by their lower-case name; names that differ only in letter case
// share an entry, sorted so that the choice among them does not depend on the listing's order.
using FolderMasks = std::map<std::string, std::set<std::string>>;

// Each folder is listed once for all its photos rather than looked up per photo.
class MaskFinder {
 public:
  // The first candidate that exists, as spelled on disk; empty when none does.
  fs::path find(const Photo& photo) {
    const fs::path folder = photo.imagePath.parent_path();
    const FolderMasks& masks = masksIn(folder);
    for (const std::string& candidate :
         {photo.imagePath.stem().string() + kMaskSuffix, kFolderMask}) {
      const auto found = masks.find(KVT::asciiLowerCase(candidate));
      if (found == masks.end()) continue;
      // The name exactly as asked for, when two files differ only in letter case.
      const std::set<std::string>& names = found->second;
      return folder / (names.count(candidate) ? candidate : *names.begin());
    }
    return {};
  }

 private:
  const FolderMasks& masksIn(const fs::path& folder) {
    const auto known = byFolder_.find(folder);
    if (known != byFolder_.end()) return known->second;
    FolderMasks& masks = byFolder_[folder];
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::string lower = KVT::asciiLowerCase(name);
      std::error_code typeError;
      if (isMaskName(lower) && it->is_regular_file(typeError)) masks[std::move(lower)].insert(name);
    }
    return masks;
  }

  std::map<fs::path, FolderMasks> byFolder_;
};

}  // namespace

bool isMaskFileName(const fs::path& path) {
  return isMaskName(KVT::asciiLowerCase(path.filename().string()));
}

const char* photoSkipReasonText(PhotoSkipReason reason) {
  switch (reason) {
    case PhotoSkipReason::NotAFile:
      return "not a file";
    case PhotoSkipReason::Unreadable:
      return "could not be read";
    case PhotoSkipReason::NotAnImage:
      return "not a readable image";
    case PhotoSkipReason::AlreadyInBlock:
      return "already in the block";
  }
  return "";
}

PhotoAdditionReport addPhotos(Block& block, const std::vector<fs::path>& paths,
                              const PhotoAdditionProgress& proceed) {
  PhotoAdditionReport report;
  report.levelBefore = block.positioningLevel();
  Photogroups& photogroups = block.photogroups();
  MaskFinder masks;
  for (std::size_t step = 1; step <= paths.size(); ++step) {
    if (proceed && !proceed(step)) {
      report.cancelled = true;
      break;
    }
    const fs::path& file = paths[step - 1];
    std::error_code error;
    if (file.empty() || !fs::is_regular_file(file, error)) {
      report.skipped.push_back({file, PhotoSkipReason::NotAFile});
      continue;
    }
    Photo* photo = nullptr;
    try {
      photo = photogroups.addPhoto(file);
    } catch (const std::exception&) {
      report.skipped.push_back({file, PhotoSkipReason::Unreadable});
      continue;
    }
    if (!photo) {
      report.skipped.push_back({file, PhotoSkipReason::AlreadyInBlock});
      continue;
    }
    if (!photo->imageDimensions) {
      // Not an image the readers understand: it must not found a photogroup without size.
      std::set<const Photo*> unreadable{photo};
      photogroups.removePhotos(unreadable);
      photogroups.removeEmptyPhotogroups();
      report.skipped.push_back({file, PhotoSkipReason::NotAnImage});
      continue;
    }
    if (photo->hasGPSTags() && !photo->poseCenter) photo->setPoseCenterFromGPS();
    if (photo->poseCenter && block.positioningLevel() != PositioningLevel::Absolute)
      block.setPositioningLevel(PositioningLevel::Georeferenced);
    if (photo->hasGPSTags()) report.gpsTagged.push_back(photo);
    const fs::path mask = masks.find(*photo);
    if (!mask.empty() && photo->setMaskPath(mask, true)) ++report.masksAttached;
    report.added.push_back(photo);
  }
  if (report.cancelled) {
    std::set<const Photo*> rollback(report.added.begin(), report.added.end());
    photogroups.removePhotos(rollback);
    photogroups.removeEmptyPhotogroups();
    block.setPositioningLevel(report.levelBefore);
    report.added.clear();
    report.gpsTagged.clear();
    report.masksAttached = 0;
  }
  report.levelAfter = block.positioningLevel();
  return report;
}

}  // namespace MasterKernel
