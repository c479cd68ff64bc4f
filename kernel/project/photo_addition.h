#pragma once

// Image files added to a block as photos: each file placed by its photogroups, its position taken
// from its GPS tags, the mask found beside it attached, the block's positioning level raised by a
// known position, and everything undone when the caller stops the addition.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jobs/positioning.h"

namespace MasterKernel {

class Block;
class Photo;

// "mask.tif", or a name ending with "_mask.tif", letter case aside (ASCII letters). The one rule
// for telling masks from photos and for finding a photo's mask.
bool isMaskFileName(const std::filesystem::path& path);

// Why a file given to `addPhotos` is not in the block afterwards.
enum class PhotoSkipReason {
  NotAFile,        // missing, a folder, a device or a pipe: only regular files are read
  Unreadable,      // reading the file failed
  NotAnImage,      // no image size could be read from it
  AlreadyInBlock,  // its photogroup already holds a photo of that file name
};

// One line in the system's words, e.g. "not a readable image".
const char* photoSkipReasonText(PhotoSkipReason reason);

struct SkippedPhotoFile {
  std::filesystem::path path;
  PhotoSkipReason reason;
};

struct PhotoAdditionReport {
  std::vector<Photo*> added;      // in the order of the paths; empty when cancelled
  std::vector<Photo*> gpsTagged;  // those of `added` that carry GPS tags
  std::vector<SkippedPhotoFile> skipped;
  std::size_t masksAttached = 0;
  PositioningLevel levelBefore = PositioningLevel::Relative;
  PositioningLevel levelAfter = PositioningLevel::Relative;
  bool cancelled = false;
};

// Called with step = 1, 2, ... before the file of that rank is read; false stops the addition.
using PhotoAdditionProgress = std::function<bool(std::size_t step)>;

// Adds the files in order. A photo with GPS tags and no position takes its position from them
// (with the process-wide altitude reference); a photo with a position makes a block that is not
// Absolute Georeferenced. Its mask is, of the files beside it, the one named like the photo
// without its extension followed by "_mask.tif", else "mask.tif" (letter case aside); the first
// of them that exists is attached when its size is the photo's, and the search stops there. When
// `proceed` returns false, the photos of this addition, the photogroups they alone filled and the
// positioning level are restored to what they were, and `cancelled` is set.
PhotoAdditionReport addPhotos(Block& block, const std::vector<std::filesystem::path>& paths,
                              const PhotoAdditionProgress& proceed = {});

}  // namespace MasterKernel
