#pragma once

// The proxy the suite's programs use for HTTP: address, user and password, typed or taken from
// the system's proxy configuration, stored in the user's connection settings file on OK.

#include <QDialog>
#include <QList>
#include <QNetworkProxy>
#include <QUrl>

#include <memory>

namespace Ui {
class dlg_connectionSettings;
}  // namespace Ui

namespace lvx::settings {

// Which proxies the system would use for a request; nothing is sent.
class ProxyDetector {
 public:
  virtual ~ProxyDetector() = default;
  virtual QList<QNetworkProxy> proxiesFor(const QUrl& url) const;
};

class Dlg_connectionSettings : public QDialog {
  Q_OBJECT

 public:
  explicit Dlg_connectionSettings(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Dlg_connectionSettings() override;

  // Fills the fields from the process's download settings.
  void loadSettings();
  // Applies the fields to the process's download settings and saves them; false when the file
  // cannot be written.
  bool storeSettings();
  void setProxyDetector(std::shared_ptr<const ProxyDetector> detector);

 public slots:
  // Saves when a field was edited; a failed save is reported and the dialog stays open.
  void accept() override;
  void detectProxyConfiguration();
  void setChanged();

 private:
  std::unique_ptr<Ui::dlg_connectionSettings> ui_;
  bool changed_ = false;
  std::shared_ptr<const ProxyDetector> detector_;
};

}  // namespace lvx::settings
