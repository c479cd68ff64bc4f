/*
 * Loads parameter sets from preset files into settings and lays a loaded set over a current one.
 * Loading runs through readPreset, which opens the container, parses its XML, lets a fresh set
 * load itself and then checks the raw tree against that set; the settings change only after all of
 * this has succeeded. Merging runs through mergeSets, which works on the stored trees of both sets
 * and rebuilds the current set from the result.
 */
#include "jobs/presets.h"

#include <boost/property_tree/xml_parser.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>

#include "jobs/preset_tree.h"

namespace MasterKernel {

namespace {

KVT::ptree stored(const KVT::Serializable& set) {
  KVT::ptree node;
  set.save(node);
  return node;
}

// Why a preset file that the reader refused cannot be had, in the user's words.
std::string unreadableReason(const std::filesystem::path& path) {
  // The error code overloads do not throw; a failed existence query therefore reads as a file that
  // does not exist.
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return "The file does not exist.";
  // Tested before opening, because some platforms let a directory be opened as a stream.
  if (!std::filesystem::is_regular_file(path, error)) return "It is not a file.";
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::string("The file cannot be read: ") + std::strerror(errno) + ".";
  // What is left is a file that opens but that the container reader refused, such as plain XML or
  // a container of another type.
  return "It is not a preset file of this suite.";
}

// What a group of the file holds that this version cannot take as it is: another version, an
// option it does not know, or a value that is not of its option's kind.
std::string groupProblem(const KVT::ptree& stored, const KVT::CommandLineOptions& loaded,
                         const std::string& key) {
  // A group without the attribute counts as version 1.
  const std::string version = stored.get<std::string>("<xmlattr>.version", "1");
  if (version != "1")
    return "It was written by another version of the suite: its \"" + key +
           "\" settings are of version " + version + ", this version reads version 1.";
  // Walks the raw tree and not the loaded options, since only the tree still holds unknown names
  // and the text of values that did not convert.
  for (const auto& [name, value] : stored) {
    if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
    const auto slot = loaded.names().find(name);
    // A name of kind Shared is refused just like an unknown one.
    if (slot == loaded.names().end() || slot->second.kind == KVT::OptionKind::Shared)
      return "It sets the option \"" + name + "\" of \"" + key +
             "\", which this version of the suite does not know.";
    // Stays null while the value fits. For "many" in the whole number option num1 the accessor
    // yields nothing and this becomes "a whole number". Kinds without a case of their own accept
    // any text.
    const char* kind = nullptr;
    switch (slot->second.kind) {
      case KVT::OptionKind::Bool:
        if (!loaded.boolValue(name)) kind = "true or false";
        break;
      case KVT::OptionKind::Int:
        if (!loaded.intValue(name)) kind = "a whole number";
        break;
      case KVT::OptionKind::Double:
        if (!loaded.doubleValue(name)) kind = "a number";
        break;
      default:
        break;
    }
    if (kind)
      return "The file is damaged: the option \"" + name + "\" of \"" + key + "\" holds \"" +
             value.data() + "\", which is not " + kind + ".";
  }
  return {};
}

// The set's first problem (its own version, then its groups'), empty when there is none.
template <typename Set>
std::string setProblem(const KVT::ptree& stored, const Set& set) {
  const std::string version = stored.get<std::string>("<xmlattr>.version", "1");
  if (version != "1")
    return "It was written by another version of the suite: its settings are of version " +
           version + ", this version reads version 1.";
  std::string problem;
  // Unpacks the tuple of optional groups and checks them in tuple order, so the order in groupsOf
  // decides which of several problems is reported.
  std::apply(
      [&](const auto&... group) {
        const auto check = [&](const auto& g) {
          using Group = typename std::decay_t<decltype(g)>::value_type;
          // Once a problem is found the remaining groups are passed over, as are groups the set
          // does not hold.
          if (!problem.empty() || !g) return;
          if (const KVT::ptree* node = KVT::firstChild(stored, Group::kKey))
            problem = groupProblem(*node, *g, Group::kKey);
        };
        (check(group), ...);
      },
      Set::groupsOf(set));
  return problem;
}

// Reads the set as KVT::Serializable::loadFromFile does, with its lines on the error stream;
// then refuses a set that this version cannot take whole. `reason` gets why, for the user.
template <typename Set>
std::optional<Set> readPreset(const std::filesystem::path& path, const char* root,
                              const char* otherRoot, std::string* reason) {
  // Writes the reason only on refusal; after a success the caller's string is as it was.
  const auto refuse = [&](const std::string& why) {
    if (reason) *reason = why;
    return std::nullopt;
  };
  std::string text;
  if (!KVT::readXmlContainer(path, text)) return refuse(unreadableReason(path));
  KVT::ptree tree;
  // The XML error has to be caught first: it derives from ptree_error, and only it carries the
  // line number for the message.
  try {
    std::istringstream stream(text);
    KVT::readPropertyTreeXml(stream, tree);
  } catch (const boost::property_tree::xml_parser_error& error) {
    std::cerr << "Cannot read serializable" << std::endl;
    std::cerr << "Bad file " << path.string() << std::endl;
    return refuse("The file is damaged (line " + std::to_string(error.line()) +
                  "): " + error.message() + ".");
  } catch (const boost::property_tree::ptree_error&) {
    std::cerr << "Cannot read serializable" << std::endl;
    std::cerr << "Bad file " << path.string() << std::endl;
    return refuse("The file is damaged.");
  }
  // A fresh set takes the data, so a refusal further down cannot leave the caller's settings half
  // changed.
  Set set;
  if (!set.loadChild(tree, root)) {
    std::cerr << "Bad file " << path.string() << std::endl;
    // Looking for the other root tells a preset of the wrong kind from an unrelated file: a
    // "ReconsParams" root read as "ATParams" gives "It holds reconstruction settings, not AT
    // settings."
    return refuse(
        KVT::firstChild(tree, otherRoot)
            ? std::string("It holds ") +
                  (std::string(root) == "ATParams" ? "reconstruction" : "AT") + " settings, not " +
                  (std::string(root) == "ATParams" ? "AT" : "reconstruction") + " settings."
            : std::string("It holds no settings of the suite."));
  }
  // The dereference relies on loadChild having just found this root in the tree.
  const std::string problem = setProblem(*KVT::firstChild(tree, root), set);
  if (!problem.empty()) {
    std::cerr << "Error: Refused preset file \"" << path.string() << "\": " << problem << std::endl;
    return refuse(problem);
  }
  return set;
}

void printLoaded(const std::string& name, const KVT::ptree& set) {
  std::cout << "Preset '" << name << "' loaded:" << std::endl;
  KVT::printPropertyTree(set);
}

// Steps shared by both merges once the current settings hold a set: lay the loaded set over it.
template <typename Set>
void mergeSets(std::optional<Set>& current, const Set& loaded) {
  // Only what the loaded set stores can win: num1 10 laid over num1 4000 and thres1 0.5 gives num1
  // 10 and thres1 0.5.
  const KVT::ptree merged = KVT::mergePresetTree(stored(*current), stored(loaded));
  Set fresh;
  fresh.load(merged);
  current = std::move(fresh);
  std::cout << "Merged preset:" << std::endl;
  // Lists the rebuilt set and not the merged tree, so the output shows what the settings now hold.
  KVT::printPropertyTree(stored(*current));
}

}  // namespace

bool loadReconsParamsPreset(ReconstructionSettings& settings, const std::filesystem::path& path,
                            std::string* reason) {
  auto set = readPreset<lvx::jobs::ReconsParams>(path, "ReconsParams", "ATParams", reason);
  if (!set) return false;
  settings.reconsParams = std::move(set);
  // The stem drops only the last extension: "fine.detail.cfg" becomes "fine.detail".
  settings.presetName = path.stem().string();
  printLoaded(settings.presetName, stored(*settings.reconsParams));
  return true;
}

bool loadATParamsPreset(ATSettings& settings, const std::filesystem::path& path,
                        std::string* reason) {
  auto set = readPreset<lvx::jobs::ATParams>(path, "ATParams", "ReconsParams", reason);
  if (!set) return false;
  const std::string name = path.stem().string();
  // The listing shows the set as the file held it, before it takes the preset name.
  const KVT::ptree asRead = stored(*set);
  // The set is moved from here on, so the description has to be written through the settings.
  settings.atParams = std::move(set);
  settings.atParams->description = name;
  settings.presetName = name;
  printLoaded(name, asRead);
  return true;
}

void mergeReconsParamsPreset(ReconstructionSettings& current,
                             const ReconstructionSettings& loaded) {
  current.presetName += " + " + loaded.presetName;
  if (!loaded.reconsParams) return;
  // Starting from a copy, the merge below lays the set over itself; this keeps one path and one
  // listing for both cases.
  if (!current.reconsParams) current.reconsParams = loaded.reconsParams;
  mergeSets(current.reconsParams, *loaded.reconsParams);
}

void mergeATParamsPreset(ATSettings& current, const ATSettings& loaded) {
  current.presetName += " + " + loaded.presetName;
  if (!loaded.atParams) return;
  if (!current.atParams) current.atParams = loaded.atParams;
  // Has to come before the merge, which carries the current description's text through and ignores
  // the loaded one's.
  current.atParams->description = current.presetName;
  mergeSets(current.atParams, *loaded.atParams);
}

}  // namespace MasterKernel
