#pragma once

// The composer's scene: the separate viewer's command line (models, then options) and the ".lvx"
// scene file that stores it as one Latin-1 line.

#include <QString>
#include <QStringList>

namespace lvx::scenecomposer {

class LVXScene {
 public:
  struct Result {
    int status = 0;  // 0 opened; see statusText
    QStringList messages;

    QString statusText() const;
    QString messageText() const { return messages.join("\n"); }
  };

  LVXScene() { clear(); }
  virtual ~LVXScene() = default;
  LVXScene(const LVXScene&) = default;
  LVXScene& operator=(const LVXScene&) = default;

  void clear();
  // Reads a scene file; a failure leaves the scene as it was.
  Result open(const QString& path);
  // Writes the scene file through a ".part" file, so that a failed save keeps the old one. False,
  // with the reason in `error` when given, when a value holds a character beyond Latin-1 or the
  // scene is larger than a scene file holds (nothing written), or the file cannot be written.
  bool save(const QString& path, QString* error = nullptr) const;
  Result parseArguments(const QStringList& arguments, const QString& sceneDirectory);
  Result parseCommandLine(const QString& text, const QString& sceneDirectory);
  QStringList viewerArguments() const;
  QString commandLine() const;
  bool setLocalFrame(const QString& value);

  QString absolutePath(const QString& path) const;
  bool isInSceneDirectory(const QString& path) const;
  static bool isSceneFile(const QString& path);

  bool isOpen;
  QString sceneDirectory;
  QStringList models;
  QString logo;
  QString title;
  QString srs;
  QString srsOrigin;
  bool hasSrs;
  bool handNavigation;
  bool minHeightEnabled;
  double minHeight;
  bool minHeightRelative;
  bool maxHeightEnabled;
  double maxHeight;
  bool maxHeightRelative;
  bool maxVerticalDeviationEnabled;
  double maxVerticalDeviation;
  bool motionConstraintsGiven;
  bool instantLoading;
  bool removeLogo;
  QString additionalOptions;
  QString urlBase;
  int dbThreads;
  double heightFix;
};

// False for "http://" and "https://" addresses (scheme case ignored), true for anything else.
bool isLocalPath(const QString& path);
// The text as one argument that splitCommandLine gives back unchanged: quoted when empty or when
// it holds a blank, tab or quote, with its quotes and the backslashes before them (or before the
// closing quote) escaped; otherwise as it is.
QString quoteArgument(const QString& text);
// The text between enclosing double quotes, or the text itself.
QString unquoteArgument(const QString& text);
QStringList splitCommandLine(const QString& text);
QString joinArguments(const QStringList& arguments);
bool hasTxtExtension(const QString& path);
// The path itself when nothing is there, else "<base>_<n>.<suffix>" beside it for the first free
// n from 2 (a trailing "_<number>" of the base replaced).
QString uniqueSiblingPath(const QString& path);

}  // namespace lvx::scenecomposer
