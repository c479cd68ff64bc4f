/*
 * Turns a viewer command line into editable scene fields and back again. Text from a scene file or
 * a caller is split into arguments, parseArguments resets the scene and sorts them into models,
 * known options and a leftover option text, and viewerArguments rebuilds the list from the fields
 * in a fixed order. Saving quotes and joins that list, so a saved scene may differ in order and
 * wording from the one opened. Relative paths are resolved against sceneDirectory, which parsing
 * sets before it reads the options. Quoting and splitting have to stay inverses of each other, or
 * arguments would change between a save and the next open.
 */
#include "scenecomposer/lvx_scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/child_process.h"
#include "geodesy/srs.h"
#include "kernel/production/formats/lvx_scene_file.h"

namespace lvx::scenecomposer {

namespace {

namespace fs = std::filesystem;

fs::path toPath(const QString& path) { return fs::u8path(path.toStdString()); }

QString number(double value, int digits) { return QString::number(value, 'g', digits); }

// The scene file's arguments, or the failing status.
int readSceneArguments(const QString& path, QStringList& arguments) {
  // The numbers returned here are the ones statusText explains. Status 4 is absent because open
  // gives it from the file name alone. `arguments` is touched only on success.
  KVT::LVXSceneFile scene;
  switch (scene.read(toPath(path))) {
    case KVT::SceneFileRead::Done:
      break;
    case KVT::SceneFileRead::CannotOpen:
      return 1;
    case KVT::SceneFileRead::NotAContainer:
      return 2;
    case KVT::SceneFileRead::NotAScene:
      return 3;
    case KVT::SceneFileRead::Unreadable:
      return 5;
  }
  arguments.clear();
  for (const std::string& argument : scene.arguments())
    arguments << QString::fromStdString(argument);
  return 0;
}

bool readTwoNumbers(QString text, double& first, double& second) {
  const QStringList parts = text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
  first = parts.size() > 0 ? parts[0].toDouble() : 0.0;
  second = parts.size() > 1 ? parts[1].toDouble() : 0.0;
  return true;
}

}  // namespace

// Translations are looked up by context and source text, so rewording a message here also detaches
// it from its translation.
QString LVXScene::Result::statusText() const {
  switch (status) {
    case 0:
      return QCoreApplication::translate("QObject", "File successfully open");
    case 1:
      return QCoreApplication::translate("QObject", "Could not load file.");
    case 2:
      return QCoreApplication::translate("QObject", "Invalid LVX file.");
    case 3:
      return QCoreApplication::translate("QObject",
                                         "Invalid LVX scene file. Only scene files are supported.");
    case 4:
      return QCoreApplication::translate("QObject",
                                         "File not handled. Only LVX scene files are supported.");
    case 5:
      return QCoreApplication::translate("QObject", "Error in reading LVX scene file.");
    default:
      return QCoreApplication::translate("QObject", "Failed to open scene file.");
  }
}

// Also the constructor's only initialization: the bool and number fields have no initializers of
// their own, so a new one must get its value here. viewerArguments depends on some of these
// defaults, as it leaves out a height fix of 0 and a thread count of 1.
void LVXScene::clear() {
  isOpen = false;
  sceneDirectory.clear();
  models.clear();
  logo.clear();
  title.clear();
  srs.clear();
  srsOrigin.clear();
  hasSrs = false;
  handNavigation = false;
  minHeightEnabled = false;
  minHeight = 0.0;
  minHeightRelative = false;
  maxHeightEnabled = false;
  maxHeight = 10000.0;
  maxHeightRelative = false;
  maxVerticalDeviationEnabled = false;
  maxVerticalDeviation = 45.0;
  motionConstraintsGiven = false;
  instantLoading = false;
  removeLogo = false;
  additionalOptions.clear();
  urlBase.clear();
  dbThreads = 1;
  heightFix = 0.0;
}

LVXScene::Result LVXScene::open(const QString& path) {
  Result result;
  const int dot = path.lastIndexOf('.');
  // The comparison is case-sensitive and comes before any file access, so "scene.LVX" gives status
  // 4 whether or not it exists.
  if (dot < 0 || path.mid(dot + 1) != "lvx") {
    result.status = 4;
    return result;
  }
  QStringList arguments;
  result.status = readSceneArguments(path, arguments);
  // Leaving before parseArguments is what keeps the old scene after a failure, since
  // parseArguments begins by clearing everything.
  if (result.status != 0) return result;
  return parseArguments(arguments, QFileInfo(path).absolutePath());
}

bool LVXScene::save(const QString& path, QString* error) const {
  // The payload ends with a blank after the last argument. It is built from the fields as they
  // stand: saving into another directory changes neither sceneDirectory nor relative model paths.
  const QString payload = commandLine() + " ";
  const KVT::LVXSceneFile scene{payload.toStdString()};
  const KVT::SceneFileWrite written = scene.write(toPath(path));
  if (written == KVT::SceneFileWrite::Done) return true;
  if (!error) return false;
  if (written == KVT::SceneFileWrite::NotLatin1) {
    // Finds the first character above 0xFF so that the message can name it; the replacement
    // character stands in when the search finds none.
    const auto beyond = std::find_if(payload.begin(), payload.end(),
                                     [](const QChar c) { return c.unicode() > 0xFF; });
    *error = QCoreApplication::translate(
                 "QObject",
                 "The character '%1' cannot be stored in a scene file: titles, logos, models "
                 "and options must use Latin-1 characters only.")
                 .arg(beyond == payload.end() ? QChar(QChar::ReplacementCharacter) : *beyond);
  } else if (written == KVT::SceneFileWrite::TooLarge) {
    *error = QCoreApplication::translate("QObject",
                                         "The scene is too large to be stored in a scene file.");
  } else {
    *error = QCoreApplication::translate("QObject", "Could not write file '%1'").arg(path);
  }
  return false;
}

LVXScene::Result LVXScene::parseArguments(const QStringList& arguments, const QString& directory) {
  Result result;
  clear();
  sceneDirectory = directory;
  int i = 0;
  // Models are the arguments before the first "--" one. In "a.lvx b.lvx --title x c.lvx" only the
  // first two are models; c.lvx ends up in the additional options.
  for (; i < arguments.size() && !arguments[i].startsWith("--"); ++i) {
    models << unquoteArgument(arguments[i]);
  }
  // Messages do not fail the parse: the status stays 0 and the scene counts as open.
  if (models.isEmpty()) result.messages << "No model found";
  bool navigationGiven = false;
  // Collects leftovers as one quoted text, so that viewerArguments can split it into the same
  // arguments again; unquoted, "my sky" would come back as two.
  auto keep = [&](const QString& argument) {
    if (!additionalOptions.isEmpty()) additionalOptions += ' ';
    additionalOptions += quoteArgument(argument);
  };
  for (; i < arguments.size(); ++i) {
    const QString& option = arguments[i];
    // Options with a value take the next argument, whatever it looks like.
    static const QStringList withValue{"--title",
                                       "--local",
                                       "--srs",
                                       "--height_fix",
                                       "--url_base",
                                       "--db_threads",
                                       "--srs_origin",
                                       "--logo",
                                       "--navigation_mode",
                                       "--min_height",
                                       "--min_height_relative",
                                       "--max_height",
                                       "--max_height_relative",
                                       "--max_vertical_deviation"};
    if (withValue.contains(option)) {
      // Set before the value is looked for, so a final "--srs" without one still counts as given,
      // with srs left empty.
      if (option == "--srs") hasSrs = true;
      if (i + 1 >= arguments.size()) {
        // The options in this list leave a message when the line ends before their value. The
        // others, such as "--srs" or "--db_threads", are dropped silently.
        static const QStringList reported{"--title",
                                          "--logo",
                                          "--navigation_mode",
                                          "--min_height",
                                          "--min_height_relative",
                                          "--max_height",
                                          "--max_height_relative",
                                          "--max_vertical_deviation"};
        if (reported.contains(option)) result.messages << "Failed to read " + option + " argument";
        break;
      }
      const QString value = unquoteArgument(arguments[++i]);
      if (option == "--title") {
        title = value;
      } else if (option == "--local") {
        if (!setLocalFrame(value)) result.messages << "Failed to read --local argument";
      } else if (option == "--srs") {
        srs = value;
      } else if (option == "--height_fix") {
        // Text that is not a number reads as 0, here as for the thread count and the limits below.
        heightFix = value.toDouble();
      } else if (option == "--url_base") {
        urlBase = value;
      } else if (option == "--db_threads") {
        dbThreads = value.toInt(nullptr, 10);
      } else if (option == "--srs_origin") {
        srsOrigin = value;
      } else if (option == "--logo") {
        logo = value;
      } else if (option == "--navigation_mode") {
        navigationGiven = true;
        handNavigation = value == "hand";
      } else if (option.startsWith("--min_height")) {
        // The plain and the relative option share one value and the later one wins: "--min_height
        // 5 --min_height_relative 2" leaves 2, relative. The maximum works the same way.
        minHeightEnabled = true;
        minHeight = value.toDouble();
        minHeightRelative = option == "--min_height_relative";
      } else if (option.startsWith("--max_height")) {
        maxHeightEnabled = true;
        maxHeight = value.toDouble();
        maxHeightRelative = option == "--max_height_relative";
      } else {
        // Only "--max_vertical_deviation" can get here, as every other name in withValue has a
        // branch above. A name added to that list needs its own branch, or its value would be
        // taken for the deviation.
        maxVerticalDeviationEnabled = true;
        maxVerticalDeviation = value.toDouble();
      }
    } else if (option == "--removeLVXLogo") {
      removeLogo = true;
    } else if (option == "--instant_loading") {
      instantLoading = true;
    } else {
      // The flag only records that the option was seen. The option itself is written back from
      // additionalOptions, not from the flag.
      if (option == "--motion_constraints") motionConstraintsGiven = true;
      keep(option);
      // Another viewer option keeps its value beside it, so that the value is never read as an
      // option of its own.
      const KVT::SceneOption* viewerOption = KVT::findSceneOption(option.toStdString());
      if (viewerOption && viewerOption->takesValue && i + 1 < arguments.size())
        keep(arguments[++i]);
    }
  }
  // Any limit implies hand navigation unless a mode was given: "--max_height 120" alone means
  // hand, while an added "--navigation_mode orbit" stands. This has to wait until all options are
  // read, because their order is free.
  if (!navigationGiven) {
    handNavigation = minHeightEnabled || maxHeightEnabled || maxVerticalDeviationEnabled;
  }
  isOpen = true;
  return result;
}

LVXScene::Result LVXScene::parseCommandLine(const QString& text, const QString& directory) {
  return parseArguments(splitCommandLine(text), directory);
}

// Gives plain, unquoted arguments; commandLine adds the quoting. An option whose field holds its
// default is mostly left out.
QStringList LVXScene::viewerArguments() const {
  QStringList arguments = models;
  if (!srs.isEmpty()) {
    double latitude = 0.0, longitude = 0.0;
    // A frame in the form setLocalFrame stores goes back to its short option: "ENU:46.5,6.6" with
    // origin "0 0 0" becomes --local and "46.5 6.6". With any other origin the definition is
    // written as it is, so that the origin is not lost.
    if (KVT::parseENUDefinition(srs.toStdString(), latitude, longitude) && srsOrigin == "0 0 0") {
      arguments << "--local" << number(latitude, 10) + " " + number(longitude, 10);
    } else {
      arguments << "--srs" << srs;
      if (!srsOrigin.isEmpty()) arguments << "--srs_origin" << srsOrigin;
    }
    // Inside the SRS block, so a height fix without an SRS stays in the field but is not written.
    if (heightFix != 0.0) arguments << "--height_fix" << number(heightFix, 6);
  }
  if (!title.isEmpty()) arguments << "--title" << title;
  if (!logo.isEmpty()) arguments << "--logo" << logo;
  if (removeLogo) arguments << "--removeLVXLogo";
  // Written even for the default mode. Without it, a scene with a height limit and orbit
  // navigation would be read back as hand navigation.
  arguments << "--navigation_mode" << (handNavigation ? "hand" : "orbit");
  if (minHeightEnabled) {
    arguments << (minHeightRelative ? "--min_height_relative" : "--min_height")
              << number(minHeight, 6);
  }
  if (maxHeightEnabled) {
    arguments << (maxHeightRelative ? "--max_height_relative" : "--max_height")
              << number(maxHeight, 6);
  }
  if (maxVerticalDeviationEnabled) {
    arguments << "--max_vertical_deviation" << number(maxVerticalDeviation, 6);
  }
  if (!urlBase.isEmpty()) arguments << "--url_base" << urlBase;
  if (dbThreads != 1) arguments << "--db_threads" << QString::number(dbThreads);
  if (instantLoading) arguments << "--instant_loading";
  // Split first, because this field is already quoted text; added whole, it would be quoted again
  // as a single argument.
  if (!additionalOptions.isEmpty()) arguments << splitCommandLine(additionalOptions);
  return arguments;
}

QString LVXScene::commandLine() const { return joinArguments(viewerArguments()); }

// Takes either the two numbers or the name of a ".txt" file that holds them. A relative name needs
// sceneDirectory to be set already. If the file cannot be opened, the SRS fields keep their
// values.
bool LVXScene::setLocalFrame(const QString& value) {
  double latitude = 0.0, longitude = 0.0;
  if (hasTxtExtension(value)) {
    QFile file(absolutePath(value));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    // Only the first two numbers matter; a frame file is a line, never megabytes.
    readTwoNumbers(QString::fromLocal8Bit(file.read(4096)), latitude, longitude);
  } else {
    readTwoNumbers(value, latitude, longitude);
  }
  // Latitude 46.5 and longitude 6.6 give "ENU:46.5,6.6". The origin must be exactly this text,
  // since viewerArguments compares it to recognize a local frame.
  srs = QString::fromStdString(KVT::makeENUDefinition(latitude, longitude));
  srsOrigin = "0 0 0";
  hasSrs = true;
  return true;
}

// Web addresses, absolute paths and the empty path come back unchanged. In "/s", "Data/t.lvx"
// becomes "/s/Data/t.lvx"; any ".." is kept, not resolved.
QString LVXScene::absolutePath(const QString& path) const {
  if (path.isEmpty() || !isLocalPath(path) || QDir::isAbsolutePath(path)) return path;
  return QDir(sceneDirectory).filePath(path);
}

// Climbs from the path's parent folder to the root and looks for the scene directory on the way. A
// relative path is taken from the working directory, not from sceneDirectory.
bool LVXScene::isInSceneDirectory(const QString& path) const {
  std::error_code error;
  const fs::path directory = toPath(sceneDirectory);
  if (path.isEmpty() || sceneDirectory.isEmpty() || !fs::is_directory(directory, error))
    return false;
  fs::path folder = fs::absolute(toPath(path), error).parent_path();
  while (!folder.empty()) {
    // Compares the directories themselves rather than their spelling, so "scene_other" does not
    // pass for "scene" and a link to the directory is recognized. A folder that does not exist
    // counts as different and the climb goes on.
    if (fs::equivalent(folder, directory, error)) return true;
    // The root is its own parent; without this test the loop would not end there.
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return false;
}

// Reads and parses the whole file into a temporary scene, so it costs as much as open. A scene
// without models still counts.
bool LVXScene::isSceneFile(const QString& path) { return LVXScene().open(path).status == 0; }

bool isLocalPath(const QString& path) {
  return !path.startsWith("http://", Qt::CaseInsensitive) &&
         !path.startsWith("https://", Qt::CaseInsensitive);
}

QString quoteArgument(const QString& text) {
  return QString::fromStdString(KVT::commandLineText({text.toStdString()}));
}

QString unquoteArgument(const QString& text) {
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"')) {
    return text.mid(1, text.size() - 2);
  }
  return text;
}

QStringList splitCommandLine(const QString& text) {
  QStringList arguments;
  for (const std::string& argument : KVT::splitCommandLineText(text.toStdString())) {
    arguments << QString::fromStdString(argument);
  }
  return arguments;
}

QString joinArguments(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) quoted << quoteArgument(argument);
  return quoted.join(' ');
}

bool hasTxtExtension(const QString& path) { return path.toLower().endsWith(".txt"); }

QString uniqueSiblingPath(const QString& path) {
  // exists() follows links and reports a dangling one as missing, so the link itself is tested
  // too; its name is taken as well.
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
  const QFileInfo info(path);
  const QString name = info.fileName();
  // Only the last dot starts the suffix: "a.tar.gz" is tried as "a.tar_2.gz".
  const int dot = name.lastIndexOf('.');
  QString base = dot < 0 ? name : name.left(dot);
  const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
  const int underscore = base.lastIndexOf('_');
  if (underscore >= 0) {
    bool isNumber = false;
    // The whole rest after the underscore must be a number: "part_a" keeps its ending, while
    // "map_7" is cut to "map". Counting starts at 2 again instead of going on from 7.
    base.mid(underscore + 1).toInt(&isNumber, 10);
    if (isNumber) base = base.left(underscore);
  }
  const QDir directory = info.dir();
  for (int n = 2;; ++n) {
    const QString candidate =
        directory.filePath(base + "_" + QString::number(n) + (dot < 0 ? QString() : "." + suffix));
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
  }
}

}  // namespace lvx::scenecomposer
