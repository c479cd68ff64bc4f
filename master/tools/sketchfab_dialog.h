#pragma once

// The dialog that publishes a single-tile OBJ production on Sketchfab: the model's name,
// description, tags, privacy and the user's API token, then packing, upload and the outcome. The
// token is remembered between runs (master/tools/sketchfab_token.h).

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

namespace MasterKernel {
class Production;
}  // namespace MasterKernel

namespace Ui {
class dlg_sketchfab;
}  // namespace Ui

namespace lvx::master {

class Dlg_sketchfab : public QDialog {
  Q_OBJECT

 public:
  // The production outlives the dialog.
  Dlg_sketchfab(QWidget* parent, MasterKernel::Production* production);
  // Stores the token field, whatever way the dialog closed.
  ~Dlg_sketchfab() override;

 public slots:
  // Packs the model, uploads it and shows the outcome; only a success closes the dialog.
  void publish();
  // "Publish" is enabled while the name and the token hold a character each.
  void updatePublish();

 private:
  std::unique_ptr<Ui::dlg_sketchfab> form_;
  MasterKernel::Production* production_;
};

// The dialog's error box: modal, critical, titled "Error", the text padded with blanks to 80
// characters and shown as plain text (a server's words are never read as markup), the details
// foldable when given.
void showErrorMessage(QWidget* parent, const QString& text, const QString& details);

// "%1 MB" above 1048576 bytes, else "%1 KB" above 1024, else "%1 B"; whole units, rounded down.
QString modelSizeText(std::uintmax_t bytes);

}  // namespace lvx::master
