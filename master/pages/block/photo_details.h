#pragma once

// The details panel beside the photo lists of a block: one photo (file, pose, preview) and/or one
// photogroup (camera), edited in place. Every accepted edit is written at once into the shown
// kernel object and announced with fieldsEdited(); saving is the owner's business.

#include <QEvent>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "data/image_cache.h"
#include "master/toolkit/srs_definition.h"

class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace MasterKernel {
class Block;
class Photo;
class Photogroup;
}  // namespace MasterKernel

namespace Ui {
class w_photoDetails;
}  // namespace Ui

namespace lvx::master {

class W_SRSRecentOrOther;

// A picture made by a cache worker for the panel; `generation` names the request it answers.
class ThumbnailLoadedEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 1);
  ThumbnailLoadedEvent(const KVT::RgbImage& image, std::uint64_t generation)
      : QEvent(kType), image(image), generation(generation) {}
  KVT::RgbImage image;
  std::uint64_t generation;
};

class W_photoDetails : public QWidget {
  Q_OBJECT

 public:
  // Bits of fieldsEdited().
  enum EditedFields {
    kName = 1,
    kDescription = 2,
    kFocalLength = 4,
    kSensorSize = 8,
    kPrincipalPoint = 16,
    kDistortion = 32,
    kPose = 64,
  };

  explicit W_photoDetails(QWidget* parent = nullptr);
  ~W_photoDetails() override;

  // The photo with its photogroup; none empties the panel.
  void setPhoto(MasterKernel::Photo* photo);
  // The photo without its photogroup section; none empties the panel.
  void showPhoto(MasterKernel::Photo* photo);
  // The photogroup without the photo, pose and preview sections; none empties the panel.
  void setPhotogroup(MasterKernel::Photogroup* photogroup);
  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return readOnly_; }
  bool isPreviewChecked() const;
  // Prepares the coordinate system chooser for the block; refills nothing.
  void setBlock(MasterKernel::Block* block);
  SRSDefinition currentSRS() const;

  MasterKernel::Photo* photo() const { return photo_; }
  MasterKernel::Photogroup* photogroup() const { return photogroup_; }
  bool isGeoreferencedMode() const;
  W_SRSRecentOrOther* srsChooser() const { return srsChooser_; }
  Ui::w_photoDetails& form() const { return *ui_; }
  QFrame* helpFrame() const { return helpFrame_; }
  QLabel* helpLabel() const { return helpLabel_; }
  // Cache requests made for previews since construction.
  int previewRequestCount() const { return previewRequests_; }

 signals:
  void fieldsEdited(int fields);
  void previewToggled(bool enabled);
  void currentSRSChanged(const SRSDefinition& srs);

 public slots:
  void setCurrentSRS_direct(const SRSDefinition& srs);
  void setPreviewChecked(bool checked);
  void showHideAdvancedDetails();
  void fillFocal35mm();
  void recordModifications();
  void openPhoto();
  void changePreviewState(bool enabled);
  void editedFieldLooseFocus();
  void acceptSRSChanged(const SRSDefinition& srs);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  QList<QLineEdit*> editableLineEdits() const;
  QList<QLineEdit*> photogroupLineEdits() const;
  QList<QLineEdit*> poseLineEdits() const;
  void applyReadOnly();
  void setFieldsReadOnly(bool readOnly);
  void fillPhotogroupFields();
  void fillPhotoFields();
  void fillPoseFields();
  void emptyPanel();
  void setDescriptionText(const QString& text);
  void recordDescription();
  void recordPhotogroupFields();
  void recordPose();
  void resetComponent(MasterKernel::Photogroup& photogroup);
  void fieldHint(QObject* watched);

  // Preview.
  void showPreview();
  void cancelPreviewRequest();
  void drawImage(const KVT::RgbImage& image);
  void showWhitePicture();
  QSize drawingSize() const;
  static void thumbnailLoadedCallback(void* context, const KVT::RgbImage& image);

  std::unique_ptr<Ui::w_photoDetails> ui_;
  QScrollArea* scrollArea_ = nullptr;
  QWidget* formWidget_ = nullptr;
  QFrame* helpFrame_ = nullptr;
  QLabel* helpLabel_ = nullptr;
  W_SRSRecentOrOther* srsChooser_ = nullptr;
  bool readOnly_ = true;
  bool detailsHidden_ = true;
  MasterKernel::Block* block_ = nullptr;
  MasterKernel::Photogroup* photogroup_ = nullptr;
  MasterKernel::Photo* photo_ = nullptr;

  // The one pending cache request and the items it reads until it is cancelled.
  std::vector<KVT::ImageRequest> requestItems_;
  KVT::ImageBatchHandle request_ = 0;
  bool requestPending_ = false;
  // Bumped by every new request and every cancel: a delivered picture of another generation is
  // stale and dropped.
  std::uint64_t generation_ = 0;
  int previewRequests_ = 0;
  // The positions as converted for display, before rounding: a field whose text the user left
  // as shown gives back this value, so that retyping one coordinate moves no other.
  std::array<std::optional<double>, 3> shownPosition_;
  std::array<QString, 3> shownPositionText_;
  struct CallbackContext {
    W_photoDetails* panel;
    std::uint64_t generation;
  };
  std::unique_ptr<CallbackContext> callbackContext_;
};

}  // namespace lvx::master
