/*
 * Builds the start page's variable parts: its links and version line, the buttons for recent
 * projects, and the position that centres it. Nothing is connected here; a button carries its
 * project's path as a property, and newly made buttons are handed back so that the caller can
 * connect each one once. Later calls reuse the buttons in the layout, which therefore serves as
 * the record of what exists.
 */
#include "master/shell/welcome_page.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/identity.h"
#include "ui_w_masterWelcome.h"

namespace lvx::master {

WelcomePage* createWelcomePage(QWidget* parent) {
  auto* page = new WelcomePage(parent, Qt::CustomizeWindowHint);
  const QString product = QString::fromLatin1(KVT::productName());
  // The first marker is the link's target, which the label passes on in linkActivated, and the
  // second is the visible text.
  const QString link = QStringLiteral(
      "<a href=\"%1\"><span style=\"text-decoration: underline; color:#0000ff;\">%2</span></a>");
  page->plblShowDocLink->setText(
      link.arg(QStringLiteral("Show doc"),
               QCoreApplication::translate("LVXMaster_mainWindow", "Learn more about %1")
                   .arg(product.toHtmlEscaped())));
  page->plblTutorialImg->setText(QStringLiteral(
      "<a href=\"tutorials\"><img src=\":/LVXMaster/welcome/windowLittle.png\"/></a>"));
  page->plblTutorialLegend->setText(
      QCoreApplication::translate("w_masterWelcome", "Get started with our ") +
      link.arg(QStringLiteral("tutorials"),
               QCoreApplication::translate("w_masterWelcome", "video tutorials")));
  page->plblInfoVersion->setText(QStringLiteral("v") + QString::fromLatin1(KVT::versionText()));
  return page;
}

QList<QPushButton*> rebuildRecentProjectButtons(WelcomePage& page, const QStringList& projects,
                                                bool showTitle) {
  page.lblRecentProject->setVisible(showTitle);
  const QStringList shown = projects.mid(0, kWelcomeRecentButtons);
  // The buttons of the previous showing are given the new projects, and only those missing are
  // made: a new button costs its styling under the window's style sheet.
  while (page.pvlRecentButtonContainer->count() > shown.size()) {
    // takeAt() only detaches the item from the layout, so the button and the item are deleted
    // separately. Pointers to dropped buttons are invalid after this call.
    QLayoutItem* item = page.pvlRecentButtonContainer->takeAt(shown.size());
    delete item->widget();
    delete item;
  }
  QList<QPushButton*> made;
  for (int i = 0; i < shown.size(); ++i) {
    QLayoutItem* item = page.pvlRecentButtonContainer->itemAt(i);
    auto* button = item ? qobject_cast<QPushButton*>(item->widget()) : nullptr;
    if (!button) {
      button = new QPushButton(&page);
      button->setMinimumHeight(24);
      page.pvlRecentButtonContainer->addWidget(button);
      made << button;
    }
    button->setText(QFileInfo(shown[i]).completeBaseName());
    button->setToolTip(shown[i]);
    // A reused button keeps its old connection, so the path has to be read from this property at
    // the click and not be bound when connecting.
    button->setProperty("target", shown[i]);
  }
  return made;
}

QPoint centeredTopLeft(const QRect& area, const QSize& size) {
  // C++ integer division truncates toward zero, as the centring asks.
  const int centerX = (area.left() + area.right()) / 2;
  // QRect's bottom() is top + height - 1: a height of 778 from 0 gives 777 / 2 = 388, and a page
  // 478 high then starts at 388 - 239 = 149.
  const int centerY = (area.top() + area.bottom()) / 2;
  return {centerX - size.width() / 2, centerY - size.height() / 2};
}

}  // namespace lvx::master
