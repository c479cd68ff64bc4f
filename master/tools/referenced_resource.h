#pragma once

// The files and folders a project refers to, one object per distinct path: photo images, masks
// and production folders. Each keeps the project objects that refer to it (not owned), a status
// from the last check and the new location the user gave, until it is applied or cancelled.

#include <QIcon>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace MasterKernel {
class Block;
class Photo;
class Production;
}  // namespace MasterKernel

namespace lvx::master {

enum class ResourceType : int { Image = 0, Mask = 1, Production = 2 };
enum class ResourceStatus : int { Unknown = 0, Accessible = 1, Missing = 2 };

// Translated texts and icons of the values; an out-of-range value gives an empty text or icon.
QString textForType(int type);
QIcon iconForType(int type);
QString textForStatus(int status);
QIcon iconForStatus(int status);

// Paths are compared element by element, "/" and "\" both separating, texts exact (letter case
// included). The "\" counts only here: no file is looked for under a rewritten name.
std::filesystem::path comparablePath(const std::filesystem::path& path);
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

// The block a photo belongs to; null for a photo out of a block.
MasterKernel::Block* blockOf(const MasterKernel::Photo& photo);

class ReferencedResource {
 public:
  ReferencedResource() = default;
  ReferencedResource(const ReferencedResource&) = delete;
  ReferencedResource& operator=(const ReferencedResource&) = delete;
  virtual ~ReferencedResource() = default;

  virtual std::filesystem::path path() const { return path_; }
  virtual bool isDirectory() const { return false; }
  // The path again from the referencing object, which holds the new location after an apply.
  virtual void reloadPath() = 0;
  virtual ResourceType type() const = 0;
  // An "Unknown" status becomes "Accessible" or "Missing" by the effective path; others stay.
  virtual void checkStatus();
  // The last element of the referenced path.
  virtual std::string name() const = 0;
  // Where the path is referenced, for the details box.
  virtual std::string description() const = 0;

  ResourceStatus status() const { return status_; }
  void setStatus(ResourceStatus status) { status_ = status; }
  std::filesystem::path newPath() const { return newPath_; }
  // A new location (the status is unknown again); an empty path cancels the change.
  void setNewPath(const std::filesystem::path& path);
  void cancelChange() { setNewPath({}); }
  std::filesystem::path effectivePath() const;
  // A new path that is set and differs from the path (separators aside).
  bool isChanged() const;

 protected:
  ResourceStatus status_ = ResourceStatus::Unknown;
  std::filesystem::path path_;
  std::filesystem::path newPath_;
};

// An image file and the photos that show it, the first being the reference photo.
class ImageResource : public ReferencedResource {
 public:
  explicit ImageResource(MasterKernel::Photo* photo);

  void reloadPath() override;
  ResourceType type() const override { return ResourceType::Image; }
  std::string name() const override;
  // "Referenced in <n> block(s): " and a line per photo: "- <image file> in block "<name>"".
  std::string description() const override;

  const std::vector<MasterKernel::Photo*>& photos() const { return photos_; }
  void addPhoto(MasterKernel::Photo* photo) { photos_.push_back(photo); }

 protected:
  std::vector<MasterKernel::Photo*> photos_;
};

// A mask file and the photos it masks.
class MaskResource : public ImageResource {
 public:
  explicit MaskResource(MasterKernel::Photo* photo);

  void reloadPath() override;
  ResourceType type() const override { return ResourceType::Mask; }
  std::string name() const override;
};

// The output folder of a production.
class ProductionResource : public ReferencedResource {
 public:
  explicit ProductionResource(MasterKernel::Production* production);

  bool isDirectory() const override { return true; }
  void reloadPath() override;
  ResourceType type() const override { return ResourceType::Production; }
  std::string name() const override;
  // "Referenced in production "<p>" (block "<b>", reconstruction "<r>")".
  std::string description() const override;

  MasterKernel::Production* production() const { return production_; }

 private:
  MasterKernel::Production* production_;
};

}  // namespace lvx::master
