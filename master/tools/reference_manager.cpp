/*
 * Gathers the files that a project refers to (photos, masks, productions) as resources, and
 * carries out the path changes pending on them. setProject builds the list, updateStatus looks the
 * files up on disk, and the query methods tell which blocks and jobs a change would touch.
 * applyChanges then cancels jobs, rewrites the project, saves it and moves the cache files. It
 * clears the pending changes last, because the earlier steps need both the old path() and the new
 * effectivePath() of a resource.
 */
#include "master/tools/reference_manager.h"

#include <dirent.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/digest.h"
#include "jobs/kernel_callbacks.h"
#include "jobs/keypoint_key.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/profiler.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"
#include "master/tools/resource_file_time.h"

namespace fs = std::filesystem;

namespace lvx::master {

namespace {

using MasterKernel::Block;
using MasterKernel::KernelCallbacks;
using MasterKernel::Photo;

// Null for a production. Masks pass through the same cast, so MaskResource has to stay derived
// from ImageResource.
ImageResource* asImage(ReferencedResource* resource) {
  return resource->type() == ResourceType::Production ? nullptr
                                                      : static_cast<ImageResource*>(resource);
}

// The names in a folder; what was read before a failure stays.
std::unordered_set<std::string> folderNames(const std::string& folder) {
  std::unordered_set<std::string> names;
  // A folder that cannot be opened gives an empty set, which updateStatus turns into Missing for
  // every resource in it.
  DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  ::closedir(dir);
  return names;
}

// The folder and the last element of a path ("/x/out/" gives "/x" and "out").
std::pair<std::string, std::string> folderAndName(const fs::path& path) {
  // Trailing slashes go first, since a destination such as "/x/out/" would otherwise yield an
  // empty name that no folder listing contains. The loop stops at one character, so "/" survives.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {std::string(), text};
  // A slash at position 0 is itself the folder: "/out" gives "/" and "out". Cutting at 0 would
  // give an empty folder, which folderNames does not open.
  return {text.substr(0, slash == 0 ? 1 : slash), text.substr(slash + 1)};
}

// The keypoint extra of a photo of a block with an AT, with the given key of its mask.
std::string keypointExtra(const Block& block, const std::string& maskKey) {
  // Dereferences block.at(), so the caller checks it first. Apart from the mask key everything
  // comes from the block, so two calls for one block differ only by the mask.
  const MasterKernel::ATSettings& settings = block.at()->settings;
  return lvx::jobs::keypointKeyExtra(
      lvx::jobs::keypointExtractionOptions(settings.atParams
                                               ? settings.atParams->extractKeys
                                               : std::optional<lvx::jobs::ExtractKeysParams>(),
                                           block.blockType(), settings.keyPointsDensity),
      maskKey, block.photoDownsamplingRate());
}

}  // namespace

ReferenceManager::~ReferenceManager() = default;

// The resources are built on plain Photo pointers that the project owns, so the list has to be
// rebuilt or cleared with a null project before those photos go away.
void ReferenceManager::setProject(MasterKernel::Project* project) {
  resources_.clear();
  project_ = project;
  if (!project) return;
  std::map<fs::path, std::unique_ptr<ReferencedResource>, PathLess> found;
  // The first use of a path creates the resource and fixes its type. Later photos with the same
  // path join it, so one change of path reaches all of them.
  const auto addPhoto = [&](Photo* photo, const fs::path& path, bool mask) {
    auto it = found.find(path);
    if (it == found.end()) {
      std::unique_ptr<ReferencedResource> resource;
      if (mask)
        resource = std::make_unique<MaskResource>(photo);
      else
        resource = std::make_unique<ImageResource>(photo);
      found.emplace(path, std::move(resource));
    } else if (ImageResource* image = asImage(it->second.get())) {
      image->addPhoto(photo);
    }
  };
  for (const auto& block : project->blocks()) {
    for (const auto& group : block->photogroups().list())
      for (const auto& photo : group->photos()) {
        addPhoto(photo.get(), photo->imagePath, false);
        if (!photo->maskPath.empty()) addPhoto(photo.get(), photo->maskPath, true);
      }
    for (const auto& reconstruction : block->reconstructions())
      for (const auto& production : reconstruction->productions()) {
        // Productions of this driver get no resource, so their destinations are neither looked up
        // nor changed here.
        if (production->driverName() == "Internal") continue;
        found[production->destination()] = std::make_unique<ProductionResource>(production);
      }
  }
  // Taking the entries in map order leaves resources_ sorted by PathLess.
  for (auto& entry : found) resources_.push_back(std::move(entry.second));
}

void ReferenceManager::updateStatus() {
  MasterKernel::Profiler profiler("Updating resources status", true, false);
  // One listing per folder instead of one query per file.
  std::unordered_map<std::string, std::vector<std::pair<ReferencedResource*, std::string>>>
      byFolder;
  for (const auto& resource : resources_) {
    // While a change is pending this is the new path, so the status tells whether the chosen
    // target exists before anything is applied.
    auto [folder, name] = folderAndName(resource->effectivePath());
    byFolder[folder].emplace_back(resource.get(), std::move(name));
  }
  for (const auto& [folder, resources] : byFolder) {
    const std::unordered_set<std::string> names = folderNames(folder);
    for (const auto& [resource, name] : resources)
      resource->setStatus(names.count(name) ? ResourceStatus::Accessible : ResourceStatus::Missing);
  }
}

bool ReferenceManager::hasChanges() const {
  return std::any_of(resources_.begin(), resources_.end(),
                     [](const auto& resource) { return resource->isChanged(); });
}

std::set<Block*> ReferenceManager::affectedBlocks() const {
  std::set<Block*> blocks;
  for (const auto& resource : resources_) {
    if (!resource->isChanged()) continue;
    if (resource->type() == ResourceType::Production) {
      if (Block* block = static_cast<ProductionResource&>(*resource).production()->block())
        blocks.insert(block);
      continue;
    }
    for (const Photo* photo : static_cast<ImageResource&>(*resource).photos())
      if (Block* block = blockOf(*photo)) blocks.insert(block);
  }
  return blocks;
}

// Narrower than affectedBlocks: a changed production alone does not bring its block in, because
// only photo and mask paths call for the views files to be rewritten.
std::set<Block*> ReferenceManager::blocksWithChangedPhotos() const {
  std::set<Block*> blocks;
  for (const auto& resource : resources_) {
    if (!resource->isChanged() || resource->type() == ResourceType::Production) continue;
    for (const Photo* photo : static_cast<ImageResource&>(*resource).photos())
      if (Block* block = blockOf(*photo)) blocks.insert(block);
  }
  return blocks;
}

// Has to be asked before applyChanges, which cancels the jobs on all tiles of these same blocks.
int ReferenceManager::jobsAtStake() const {
  int count = 0;
  for (Block* block : affectedBlocks())
    for (const auto& reconstruction : block->reconstructions()) {
      const int tiles = reconstruction->tileCount();
      for (int i = 0; i < tiles; ++i) {
        const MasterKernel::JobStatus status = reconstruction->tile(i).jobStatus();
        if (status == MasterKernel::JobStatus::Pending ||
            status == MasterKernel::JobStatus::Running)
          ++count;
      }
    }
  return count;
}

// Groups the resources by the path they would have after the change. If "/a/1.jpg" is changed to
// "/b/1.jpg" and "/b/1.jpg" is a resource already, the two form one group. Groups without a
// pending change are left out.
std::vector<std::vector<const ReferencedResource*>> ReferenceManager::sharedNewPaths() const {
  std::map<fs::path, std::vector<const ReferencedResource*>, PathLess> byPath;
  for (const auto& resource : resources_)
    byPath[resource->effectivePath()].push_back(resource.get());
  std::vector<std::vector<const ReferencedResource*>> shared;
  for (auto& [path, resources] : byPath) {
    const bool changed = std::any_of(resources.begin(), resources.end(),
                                     [](const auto* resource) { return resource->isChanged(); });
    if (resources.size() > 1 && changed) shared.push_back(std::move(resources));
  }
  return shared;
}

void ReferenceManager::applyChanges(ApplyResult& result) {
  std::string messages;
  // Taken while the changes are still pending; after the reset at the end the set would be empty.
  // Jobs are cancelled before any path is rewritten, in all reconstructions of a block, even if
  // only one photo of it changed.
  const std::set<Block*> affected = affectedBlocks();
  for (Block* block : affected)
    for (const auto& reconstruction : block->reconstructions()) {
      const int tiles = reconstruction->tileCount();
      for (int i = 0; i < tiles; ++i) reconstruction->tile(i).cancelJobs();
    }
  for (Block* block : affected) block->setModified(true);

  // Step 1: the project and the reconstructions' views files.
  const std::set<Block*> withPhotos = blocksWithChangedPhotos();
  KernelCallbacks::beginProgress(static_cast<std::int32_t>(withPhotos.size()),
                                 "Step 1/2 - Updating project...");
  if (!withPhotos.empty()) {
    MasterKernel::PathMap paths;
    // Unchanged resources go in as well. The emplace below keeps an entry that is already there,
    // so it adds nothing when both spellings of a path are equal.
    for (const auto& resource : resources_) {
      paths[resource->path()] = resource->effectivePath();
      // Views files write "/" separators.
      paths.emplace(comparablePath(resource->path()), resource->effectivePath());
    }
    int done = 0;
    for (Block* block : withPhotos) {
      // The result is ignored, so this step runs to its end; only the cache step can be cancelled.
      KernelCallbacks::stepProgress(done++);
      for (const auto& reconstruction : block->reconstructions())
        if (!reconstruction->d().replaceViewPaths(paths))
          messages += "Failed during reconstruction update (" + block->name() + "/ " +
                      reconstruction->name() + ")\n";
    }
  }
  for (const auto& resource : resources_) {
    if (!resource->isChanged()) continue;
    const fs::path target = resource->effectivePath();
    switch (resource->type()) {
      case ResourceType::Image:
        for (Photo* photo : static_cast<ImageResource&>(*resource).photos()) {
          // The photo's group follows it if it has a directory set: "/new/a/1.jpg" makes that
          // "/new/a". A group with an empty directory keeps it empty.
          photo->setImagePath(target, false);
          if (photo->owner && !photo->owner->directory.empty())
            photo->owner->directory = target.parent_path();
        }
        break;
      case ResourceType::Mask:
        for (Photo* photo : static_cast<MaskResource&>(*resource).photos())
          photo->setMaskPath(target, false);
        break;
      case ResourceType::Production:
        static_cast<ProductionResource&>(*resource).production()->setDestination(target.string());
        break;
    }
  }
  KernelCallbacks::endProgress();
  // A failed save is reported but does not stop the rest: the cache step and the reset of the
  // changes still run.
  if (!KernelCallbacks::requestSave()) messages += "Failed to save project\n";

  // Step 2: the photo caches.
  moveCacheFiles(messages);

  for (const auto& resource : resources_) {
    if (!resource->isChanged()) continue;
    // Not earlier, because moveCacheFiles needs the old and the new path. Reloading then brings
    // path() in line with what the setters above stored.
    resource->cancelChange();
    resource->reloadPath();
  }
  result.message = messages;
  // Any message gives 100, a cancelled cache update included.
  result.code = messages.empty() ? 0 : 100;
}

// Cache keys are made from a file's path and time, so after a change of path the cached keypoints
// and previews would no longer be found. They are moved from the old key to the new one instead of
// being computed again. Runs while the changes are still pending.
void ReferenceManager::moveCacheFiles(std::string& messages) {
  KernelCallbacks::beginProgress(static_cast<std::int32_t>(resources_.size()),
                                 "Step 2/2 - Updating cache...");
  // Masks that exist, by their path before the change, and the photos they mask.
  struct MaskFile {
    const MaskResource* resource;
    std::int64_t time;
  };
  std::map<fs::path, MaskFile, PathLess> masks;
  std::map<const Photo*, const MaskResource*> maskOf;
  for (const auto& resource : resources_) {
    if (resource->type() != ResourceType::Mask) continue;
    const auto& mask = static_cast<const MaskResource&>(*resource);
    for (const Photo* photo : mask.photos()) maskOf[photo] = &mask;
    std::int64_t time = 0;
    // The time is read at the new path but filed under the old one. A mask whose time cannot be
    // read gets no entry, and its photos are then treated as having no mask key.
    if (lastWriteSeconds(mask.effectivePath(), time)) masks[mask.path()] = {&mask, time};
  }

  const fs::path projectFiles = project_ ? project_->projectFilesDirectory() : fs::path();
  int handled = 0, keypointsMoved = 0, previewsMoved = 0;
  // Outcomes other than Moved and Failed are passed over without a message.
  const auto count = [&](const CacheFileMove& move, int& moved) {
    if (move.outcome == CacheMove::Moved) ++moved;
    if (move.outcome == CacheMove::Failed)
      messages += "Failed to move cache file \"" + move.from.string() + "\" to \"" +
                  move.to.string() + "\"\n";
  };
  for (const auto& resource : resources_) {
    if (!resource->isChanged() || resource->type() != ResourceType::Image) continue;
    // Cancelling ends only the moving of cache files; the project has its new paths by now, and
    // files already moved stay moved.
    if (!KernelCallbacks::stepProgress(handled++)) {
      messages += "Cache update cancelled.\n";
      break;
    }
    const ResourceFileTime fileTime(*resource, projectFiles);
    // Without a valid time there is no key to look for, so the cache files of this image stay
    // where they are.
    if (!fileTime.valid()) continue;
    // An image used by two blocks with equal settings and no mask gives the same extra twice; the
    // map keeps one, so the file is moved once.
    std::map<std::string, std::string> extras;  // old extra to new extra
    for (const Photo* photo : static_cast<const ImageResource&>(*resource).photos()) {
      const Block* block = blockOf(*photo);
      if (!block || !block->at()) continue;
      std::string oldMask, newMask;
      const auto mask = maskOf.find(photo);
      if (mask != maskOf.end()) {
        const auto file = masks.find(mask->second->path());
        if (file != masks.end()) {
          // Both keys take the same time, so they differ only by the mask's path. Without a mask
          // both stay empty, and only the image's own path changes the key.
          oldMask = KVT::cacheKey(mask->second->path(), "", file->second.time);
          newMask = KVT::cacheKey(mask->second->effectivePath(), "", file->second.time);
        }
      }
      extras.emplace(keypointExtra(*block, oldMask), keypointExtra(*block, newMask));
    }
    for (const auto& [oldExtra, newExtra] : extras)
      count(fileTime.moveCacheFile("keypoints", oldExtra, newExtra, "bin"), keypointsMoved);
    // Previews take an empty extra, as they depend on neither mask nor block settings, so one move
    // per variant is enough.
    for (const char* variant : {"Thumbnail", "ScreenSize", "FullResLQ"})
      count(fileTime.movePreviewCacheFile("previews", variant, ""), previewsMoved);
  }
  KernelCallbacks::endProgress();
  std::cout << keypointsMoved << " keypoint cache file(s) moved\n"
            << previewsMoved << " preview cache file(s) moved" << std::endl;
}

}  // namespace lvx::master
