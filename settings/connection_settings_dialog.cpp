/*
 * Shows the process's download proxy settings in three fields and writes them back on OK. Typing
 * or an accepted detection sets changed_, and accept() calls storeSettings() only when that flag
 * is set. Detection asks the ProxyDetector and fills the fields alone; nothing reaches the
 * settings before OK.
 */
#include "settings/connection_settings_dialog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QPushButton>

#include "core/download.h"
#include "ui_dlg_connectionSettings.h"

namespace lvx::settings {

namespace {

// Only the system's proxy choice for this address is used; no request goes to it.
const char* const kProbeAddress = "http://www.korvath.com/";

QString translated(const char* text) {
  return QCoreApplication::translate("Dlg_connectionSettings", text);
}

}  // namespace

QList<QNetworkProxy> ProxyDetector::proxiesFor(const QUrl& url) const {
  return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
}

Dlg_connectionSettings::Dlg_connectionSettings(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags),
      ui_(std::make_unique<Ui::dlg_connectionSettings>()),
      detector_(std::make_shared<ProxyDetector>()) {
  ui_->setupUi(this);
  connect(ui_->ppbDetectProxyConfiguration, &QPushButton::clicked, this,
          &Dlg_connectionSettings::detectProxyConfiguration);
  // textEdited is emitted for user input but not for setText(), so loadSettings() can fill the
  // fields without marking the dialog as changed.
  for (QLineEdit* field : {ui_->pleProxyUser, ui_->pleProxyPassword, ui_->pleProxy})
    connect(field, &QLineEdit::textEdited, this, &Dlg_connectionSettings::setChanged);
  loadSettings();
}

// Defined here because the header only declares the Ui class, and unique_ptr needs the complete
// type to delete it.
Dlg_connectionSettings::~Dlg_connectionSettings() = default;

void Dlg_connectionSettings::setProxyDetector(std::shared_ptr<const ProxyDetector> detector) {
  detector_ = std::move(detector);
}

void Dlg_connectionSettings::loadSettings() {
  const KVT::DownloadSettings& settings = KVT::globalDownloadSettings();
  ui_->pleProxyUser->setText(QString::fromStdString(settings.proxyUser()));
  ui_->pleProxyPassword->setText(QString::fromStdString(settings.proxyPassword()));
  ui_->pleProxy->setText(QString::fromStdString(settings.proxy()));
}

// The process's settings change before the file is written, so they keep the new values even when
// the save fails.
bool Dlg_connectionSettings::storeSettings() {
  KVT::DownloadSettings& settings = KVT::globalDownloadSettings();
  settings.setProxy(ui_->pleProxy->text().toStdString());
  settings.setProxyCredentials(ui_->pleProxyUser->text().toStdString(),
                               ui_->pleProxyPassword->text().toStdString());
  return settings.saveConnectionSettings();
}

void Dlg_connectionSettings::accept() {
  if (changed_ && !storeSettings()) {
    QMessageBox::warning(this, translated("Error"),
                         translated("Failed to save connection settings."), QMessageBox::Ok);
    // changed_ stays set, so the next OK tries the save again without a new edit.
    return;
  }
  QDialog::accept();
}

void Dlg_connectionSettings::detectProxyConfiguration() {
  const QList<QNetworkProxy> proxies = detector_->proxiesFor(QUrl(kProbeAddress));
  if (proxies.isEmpty()) {
    QMessageBox::warning(this, translated("Error"),
                         translated("Could not detect proxy configuration."), QMessageBox::Ok);
    return;
  }
  // Qt lists the proxies in order of preference, so only the first one counts.
  const QNetworkProxy& proxy = proxies.first();
  QString address = proxy.hostName();
  if (!address.isEmpty() && proxy.port() != 0) address += QStringLiteral(":%1").arg(proxy.port());
  const bool found = !address.isEmpty() || !proxy.user().isEmpty() || !proxy.password().isEmpty();

  QMessageBox box(QMessageBox::Information, translated("Information"),
                  found ? translated("A proxy configuration has been detected.")
                        : translated("Your network configuration doesn't need proxy settings."),
                  QMessageBox::Ok | QMessageBox::Cancel);
  // Only the label changes; exec() still returns QMessageBox::Ok for this button.
  box.button(QMessageBox::Ok)->setText(translated("Accept"));
  if (box.exec() != QMessageBox::Ok) return;
  // This also runs when no proxy was found: accepting that answer empties all three fields.
  ui_->pleProxy->setText(address);
  ui_->pleProxyUser->setText(proxy.user());
  ui_->pleProxyPassword->setText(proxy.password());
  // setText() does not emit textEdited, so without this line OK would close the dialog and drop
  // the detected values.
  changed_ = true;
}

void Dlg_connectionSettings::setChanged() { changed_ = true; }

}  // namespace lvx::settings
