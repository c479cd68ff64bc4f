/*
 * Decides at start whether the desktop program may go on, and tells the user how the graphics card
 * rates. The check runs from the hard conditions to the soft ones: a missing OpenGL context or
 * capability ends it with false, the watchdog question leaves the choice to the user, and the
 * score never stops the program. The score is read from the settings under a key for the card and
 * is measured when nothing is stored. The public entry point wraps the check so that the OpenGL
 * context is released on this thread whichever way the check ended.
 */
#include "master/shell/system_check.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <string>

#include "core/gpu_benchmark.h"
#include "core/gpu_context.h"
#include "core/identity.h"
#include "master/toolkit/desktop.h"
#include "master/toolkit/gui_helpers.h"

namespace lvx::master {

namespace {

// Looks the text up under the main window's translation context, so a changed literal no longer
// matches its entry in the catalogue and is shown untranslated.
QString translated(const char* text) {
  return QCoreApplication::translate("LVXMaster_mainWindow", text);
}

QString productName() { return QString::fromLatin1(KVT::productName()); }

}  // namespace

void reportGpuScore(QWidget* window, const QString& renderer, float score) {
  // The three values go in through one arg() call, which replaces the markers in a single pass: a
  // "%2" inside a card's name would stay as it is. The name is escaped because the box shows this
  // text as markup.
  QString text = translated(
                     "Your graphics card (%1) has been evaluated by %2 and got the score "
                     "<b>%3/100</b>.")
                     .arg(renderer.toHtmlEscaped(), productName(), QString::number(score)) +
                 QStringLiteral("<br>");
  // The limits are exclusive at the top: 0.9 gets the first warning, 1 and 19.9 the second, and 20
  // the plain information.
  if (score < 1) {
    text += QStringLiteral("<br>") +
            translated("Your graphics card performance is below minimum requirements.") +
            QStringLiteral("<br><b>") +
            translated(
                "The duration of 3D reconstruction calculations are prohibitive with "
                "this configuration.") +
            QStringLiteral("</b>");
    QMessageBox::warning(window, translated("Insufficient graphics card"), text, QMessageBox::Ok);
  } else if (score < 20) {
    text += QStringLiteral("<br>") +
            translated("Your graphics card performance is below recommended score.") +
            QStringLiteral("<br><b>") + translated("3D reconstruction calculations will be slow.") +
            QStringLiteral("</b>");
    QMessageBox::warning(window, translated("Slow graphics card"), text, QMessageBox::Ok);
  } else {
    text += QStringLiteral("<br>") +
            translated("Your graphics card is suited for %1.").arg(productName());
    QMessageBox::information(window, translated("Graphics card information"), text,
                             QMessageBox::Ok);
  }
}

namespace {

bool checkPrerequisites(QWidget* window) {
  KVT::GPUContext& context = KVT::GPUContext::instance();
  // The context has to exist before its capabilities can be asked for, so this step comes first.
  if (!context.initialize()) {
    QMessageBox::critical(window, translated("Can not initialize OpenGL"),
                          translated("Please check graphics your card configuration and driver."),
                          QMessageBox::Ok);
    return false;
  }
  if (!context.checkCapabilities()) {
    QMessageBox::critical(window, translated("Your graphics card has insufficient capability"),
                          translated("Please check your graphics card model, configuration and "
                                     "driver."),
                          QMessageBox::Ok);
    return false;
  }
  // Whatever is not equal to level 0 brings up the question, including the setting without a level
  // that the tests use.
  if (gpuTimeoutDetectionLevel() != 0) {
    QMessageBox question(QMessageBox::Warning, translated("Incompatible system configuration"),
                         translated("Windows Timeout Detection and Recovery (TDR) is activated."
                                    "<br>%1 performs intensive GPU computations and may be "
                                    "impacted by the display driver recovery mecanism.<br>We "
                                    "recommend to re-install the software to restore the "
                                    "required system configuration.")
                             .arg(productName()),
                         QMessageBox::NoButton, window);
    question.addButton(translated("Continue"), QMessageBox::AcceptRole);
    QPushButton* exit = question.addButton(translated("Exit"), QMessageBox::RejectRole);
    question.exec();
    // Exit is the box's one button with the reject role, so Qt also takes it as the escape button:
    // closing the box with Escape ends the program too.
    if (question.clickedButton() == exit) return false;
  }

  std::string renderer, vendor, version;
  int major = 0, minor = 0;
  double memory = 0;
  // Without the card's details there is no key to store a score under, so the user is warned and
  // the program starts unrated.
  if (!context.getInfo(renderer, vendor, version, major, minor, memory)) {
    QMessageBox::warning(window, translated("Graphics card error"),
                         translated("Error: No OpenGL context found. Could not evaluate graphics "
                                    "card."),
                         QMessageBox::Ok);
    return true;
  }
  const QString card = QString::fromStdString(renderer);
  // Renderer and vendor make the key, so another card is measured afresh, while a new driver
  // version alone does not change the key.
  const QString key = gpuScoreSettingsKey(card, QString::fromStdString(vendor));
  // The value -1 stands for "not measured", whether the key is absent or -1 was stored. It is
  // exact as a float, so the comparison with == below holds.
  float score = desktopSettings().value(key, -1.0f).toFloat();
  if (score == -1.0f) {
    QMessageBox wait(QMessageBox::Information, translated("Evaluating graphics card"),
                     translated("Please wait few seconds while %1 is testing your graphics "
                                "card...")
                         .arg(productName()),
                     QMessageBox::NoButton, window);
    wait.setStandardButtons(QMessageBox::NoButton);
    wait.setWindowModality(Qt::ApplicationModal);
    // Uses show() and not exec(), because the measurement has to run while the box is up. The box
    // has no buttons and is closed by the code below.
    wait.show();
    // Gives the box a chance to be painted before the measurement occupies this thread. User input
    // is held back, so no click is handled in the middle of the check.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    score = KVT::gpuScore(2048);
    desktopSettings().setValue(key, score);
    wait.close();
  } else if (score >= 1) {
    // A stored score of 1 or more was reported when it was measured, so a stored 15 is silent now.
    // A stored 0.5 falls through and is reported at each start.
    return true;
  }
  reportGpuScore(window, card, score);
  return true;
}

}  // namespace

bool checkSystemPrerequisites(QWidget* window) {
  const bool ready = checkPrerequisites(window);
  // The views of the desktop program draw through the window system's OpenGL on this thread.
  KVT::GPUContext::instance().doneCurrent();
  return ready;
}

}  // namespace lvx::master
