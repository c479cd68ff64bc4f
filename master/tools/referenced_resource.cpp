/*
 * Holds one referenced path with its pending new location and answers what it is called, where it
 * is used and whether it exists. Setting a new path drops the known status; checkStatus then looks
 * up the effective path and keeps the result until the next reset. The subclasses differ in the
 * project object that supplies the path, which reloadPath reads again after an apply. Comparisons
 * go through comparablePath, while the disk is asked for the path as written.
 */
#include "master/tools/referenced_resource.h"

#include <QCoreApplication>

#include <algorithm>
#include <system_error>

#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/photo.h"
#include "kernel/project/photogroup.h"
#include "kernel/reconstruction/reconstruction.h"

namespace fs = std::filesystem;

namespace lvx::master {

namespace {

// The last element that is not empty ("b" of "/a/b/").
std::string lastElement(const fs::path& path) {
  const fs::path comparable = comparablePath(path);
  std::string last;
  // A trailing slash gives an empty last element and the root gives "/". Both are skipped, so "/"
  // alone has an empty name.
  for (const fs::path& element : comparable)
    if (!element.empty() && element != "/") last = element.string();
  return last;
}

}  // namespace

// The cases are the numeric values of ResourceType and have to stay in step with it.
QString textForType(int type) {
  switch (type) {
    case 0:
      return QCoreApplication::translate("QObject", "Image");
    case 1:
      return QCoreApplication::translate("QObject", "Mask");
    case 2:
      return QCoreApplication::translate("QObject", "Production");
  }
  return QString();
}

QIcon iconForType(int type) {
  switch (type) {
    case 0:
      return QIcon(QStringLiteral(":/LVXMaster/image.png"));
    case 1:
      return QIcon(QStringLiteral(":/LVXMaster/mask.png"));
    case 2:
      return QIcon(QStringLiteral(":/LVXMaster/folder.png"));
  }
  return QIcon();
}

QString textForStatus(int status) {
  switch (status) {
    case 0:
      return QCoreApplication::translate("QObject", "Unknown");
    case 1:
      return QCoreApplication::translate("QObject", "Accessible");
    case 2:
      return QCoreApplication::translate("QObject", "Missing");
  }
  return QString();
}

QIcon iconForStatus(int status) {
  switch (status) {
    case 1:
      return QIcon(QStringLiteral(":/LVXMaster/valid.png"));
    case 2:
      return QIcon(QStringLiteral(":/LVXMaster/warning.png"));
  }
  return QIcon();
}

fs::path comparablePath(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return fs::path(text);
}

// Only separators are evened out: "/a/b/" and "/a/b" still differ.
bool samePath(const fs::path& a, const fs::path& b) {
  return comparablePath(a).compare(comparablePath(b)) == 0;
}

// Agrees with samePath: if neither path is less, they are the same. "/x/a/b" comes before
// "/x/a.jpg", because the element "a" is less than "a.jpg".
bool PathLess::operator()(const fs::path& a, const fs::path& b) const {
  return comparablePath(a).compare(comparablePath(b)) < 0;
}

MasterKernel::Block* blockOf(const MasterKernel::Photo& photo) {
  if (!photo.owner || !photo.owner->owner) return nullptr;
  return photo.owner->owner->block;
}

void ReferencedResource::checkStatus() {
  if (status_ != ResourceStatus::Unknown) return;
  std::error_code error;
  // With an error code exists gives false instead of throwing, so a path that cannot be examined
  // is Missing.
  status_ =
      fs::exists(effectivePath(), error) ? ResourceStatus::Accessible : ResourceStatus::Missing;
}

void ReferencedResource::setNewPath(const fs::path& path) {
  newPath_ = path;
  status_ = ResourceStatus::Unknown;
}

fs::path ReferencedResource::effectivePath() const { return newPath_.empty() ? path() : newPath_; }

bool ReferencedResource::isChanged() const {
  return !newPath_.empty() && !samePath(newPath_, path());
}

// The list starts with one photo, which must not be null, so front() is valid in the methods
// below.
ImageResource::ImageResource(MasterKernel::Photo* photo) : photos_{photo} {
  path_ = photo->imagePath;
}

void ImageResource::reloadPath() { path_ = photos_.front()->imagePath; }

std::string ImageResource::name() const { return lastElement(photos_.front()->imagePath); }

std::string ImageResource::description() const {
  std::string text = "Referenced in " + std::to_string(photos_.size()) + " block(s): \n";
  for (const MasterKernel::Photo* photo : photos_) {
    // A photo out of a block keeps its line, with an empty block name.
    const MasterKernel::Block* block = blockOf(*photo);
    text += "- " + lastElement(photo->imagePath) + " in block \"" +
            (block ? block->name() : std::string()) + "\"\n";
  }
  return text;
}

MaskResource::MaskResource(MasterKernel::Photo* photo) : ImageResource(photo) {
  // Replaces the image path that the base constructor has put here.
  path_ = photo->maskPath;
}

void MaskResource::reloadPath() { path_ = photos_.front()->maskPath; }

std::string MaskResource::name() const { return lastElement(photos_.front()->maskPath); }

ProductionResource::ProductionResource(MasterKernel::Production* production)
    : production_(production) {
  path_ = production->destination();
}

void ProductionResource::reloadPath() { path_ = production_->destination(); }

// Read from the production, not from path_, so the name follows a new destination even before
// reloadPath runs.
std::string ProductionResource::name() const { return lastElement(production_->destination()); }

std::string ProductionResource::description() const {
  MasterKernel::Block* block = production_->block();
  MasterKernel::Reconstruction* reconstruction = production_->reconstruction();
  return "Referenced in production \"" + production_->name() + "\" (block \"" +
         (block ? block->name() : std::string()) + "\", reconstruction \"" +
         (reconstruction ? reconstruction->name() : std::string()) + "\")";
}

}  // namespace lvx::master
