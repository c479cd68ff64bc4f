#pragma once

// Fixtures for the tests of blocks and projects: the model's log lines, and photogroups of
// photos that need no image file.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"

namespace lvx::testing {

// Collects what the model logs through its callbacks while it lives.
class KernelLog {
 public:
  KernelLog() : saved_(MasterKernel::KernelCallbacks::instance()) {
    auto& callbacks = MasterKernel::KernelCallbacks::instance();
    callbacks.logFunction = &KernelLog::append;
    callbacks.logUser = this;
  }
  ~KernelLog() { MasterKernel::KernelCallbacks::instance() = saved_; }
  KernelLog(const KernelLog&) = delete;
  KernelLog& operator=(const KernelLog&) = delete;

  // Whether a line of that level begins with the text.
  bool has(std::uint32_t level, const std::string& begin) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
      return line.first == level && line.second.rfind(begin, 0) == 0;
    });
  }

  std::vector<std::pair<std::uint32_t, std::string>> lines;

 private:
  static void append(std::uint32_t level, const char* text, void* user) {
    static_cast<KernelLog*>(user)->lines.emplace_back(level, text);
  }

  MasterKernel::KernelCallbacks saved_;
};

// Appends a photogroup with that id, image size and focal length in pixels (none: no focal
// length), holding photos with the given ids whose image paths name no file.
inline MasterKernel::Photogroup* addPhotogroup(MasterKernel::Block& block, std::int32_t id,
                                               std::optional<MasterKernel::ImageSize> size,
                                               std::optional<double> focalPixels,
                                               const std::vector<std::int32_t>& photoIds) {
  MasterKernel::Photogroup* photogroup = block.photogroups().appendPhotogroup();
  photogroup->id = id;
  photogroup->imageDimensions = size;
  photogroup->focalLengthPixel = focalPixels;
  for (const std::int32_t photoId : photoIds) {
    auto photo = std::make_unique<MasterKernel::Photo>();
    photo->id = photoId;
    photo->imagePath = "/photos/IMG_" + std::to_string(photoId) + ".jpg";
    photo->imageDimensions = size;
    photogroup->adoptPhoto(std::move(photo));
  }
  return photogroup;
}

}  // namespace lvx::testing
