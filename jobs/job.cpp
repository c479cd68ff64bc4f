/*
 * Turns jobs into XML job files and back, and derives from a job's paths where its other files
 * lie. Reading loads the tree under a lock, then fills the fields one after another and gathers
 * what it does not recognise in otherKeys; the three saves share one tree builder and differ in
 * the rule for the target file. The jobFilePath set by reading is where saving writes and where
 * the stem comes from, so a job built by hand needs it first. The feedback, definition, log and
 * shared folder paths all depend on itemDirectory accepting the item path.
 */
#include "jobs/job.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cctype>
#include <iostream>
#include <set>
#include <stdexcept>

#include "core/application.h"
#include "core/property_tree.h"
#include "core/time_text.h"

namespace KVT {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using boost::posix_time::ptime;

namespace {

// The children of "Job" that have a field of their own. A key that saveJob writes but that is
// absent here would also be read into otherKeys and so appear twice after the next save.
const char* const kKnownKeys[] = {"Type",           "ProjectPath", "ItemPath",
                                  "SubmitTime",     "StartTime",   "EndTime",
                                  "SubmitUserName", "RunHostName", "RunUserName"};

bool isKnownKey(const std::string& key) {
  for (const char* known : kKnownKeys)
    if (key == known) return true;
  return false;
}

// "YYYYMMDDTHHMMSS", optionally followed by "." and six digits: the only form written.
bool isIsoBasicTime(const std::string& text) {
  const auto digits = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
  };
  // The length is tested first so that the indexes below stay inside the text: "20240131T235959"
  // has 15 characters, and 22 with ".123456".
  if (text.size() != 15 && text.size() != 22) return false;
  if (!digits(0, 8) || text[8] != 'T' || !digits(9, 6)) return false;
  return text.size() == 15 || (text[15] == '.' && digits(16, 6));
}

// Throws when a present time text does not parse; an absent key leaves the time unset.
ptime readTime(const pt::ptree& job, const char* key) {
  const auto text = job.get_optional<std::string>(key);
  if (!text) return ptime();
  // A time element that is present but blank is not taken as unset: it fails the length test and
  // throws.
  const std::string value = trim(*text);
  const auto bad = [key] {
    return std::runtime_error(std::string("\"Job.") + key + "\" is not a time");
  };
  // The shape test looks at digits, not at the calendar: month 13 passes it, and Boost then throws
  // an exception of its own, which ends in the same handler of Job::read.
  if (!isIsoBasicTime(value)) throw bad();
  const ptime time = boost::posix_time::from_iso_string(value);
  if (time.is_special()) throw bad();
  return time;
}

// "Required" means present, not filled: an empty ItemPath element passes as an empty string, and
// itemDirectory refuses it later.
std::string readText(const pt::ptree& job, const char* key, bool required) {
  const auto text = job.get_optional<std::string>(key);
  if (!text) {
    if (required) throw std::runtime_error(std::string("no \"Job.") + key + "\"");
    return std::string();
  }
  return trim(*text);
}

// One item path part that cannot lead out of its folder.
bool isPlainComponent(const fs::path& part) {
  const std::string text = part.string();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

bool saveJob(const Job& job, MoveTarget rule) {
  pt::ptree tree;
  try {
    pt::ptree& node = tree.put_child("Job", pt::ptree());
    node.put("<xmlattr>.version", job.version);
    node.put("Type", job.type);
    node.put("ProjectPath", job.projectPath.string());
    node.put("ItemPath", job.itemPath.string());
    // Unset times and empty names are left out. An element with a blank time would make read()
    // call the file damaged.
    if (!job.submitTime.is_not_a_date_time()) node.put("SubmitTime", isoTimeText(job.submitTime));
    if (!job.startTime.is_not_a_date_time()) node.put("StartTime", isoTimeText(job.startTime));
    if (!job.endTime.is_not_a_date_time()) node.put("EndTime", isoTimeText(job.endTime));
    if (!job.submitUserName.empty()) node.put("SubmitUserName", job.submitUserName);
    if (!job.runHostName.empty()) node.put("RunHostName", job.runHostName);
    if (!job.runUserName.empty()) node.put("RunUserName", job.runUserName);
    for (const auto& [key, value] : job.otherKeys) {
      // The version has already created the "<xmlattr>" node, so foreign attributes are merged
      // into it; pushing the node as it is would add a second one.
      if (key == "<xmlattr>") {
        for (const auto& attribute : value)
          node.put_child("<xmlattr>." + attribute.first, attribute.second);
      } else {
        // push_back takes the key literally and keeps duplicates: two unknown children of one name
        // stay two, where put_child would replace the first and split the key at its dots.
        node.push_back({key, value});
      }
    }
  } catch (const std::exception&) {
    std::cerr << "Error: Failed to create property tree from job" << std::endl;
    return false;
  }
  return savePropertyTreeLocked(tree, job.jobFilePath, kFileTimeout, rule);
}

}  // namespace

const std::string& currentJobVersion() { return jobVersion(); }

ptime currentUtcSecond() { return boost::posix_time::second_clock::universal_time(); }

bool Job::load(const fs::path& path) { return load(path, std::cerr); }

bool Job::load(const fs::path& path, std::ostream& errors) {
  return read(path, errors) == JobFileRead::Loaded;
}

JobFileRead Job::read(const fs::path& path, std::ostream& errors, std::string* damage) {
  pt::ptree tree;
  // Both early returns leave the fields of the job as they were.
  switch (readPropertyTreeLocked(tree, path, kFileTimeout, errors)) {
    case TreeRead::Done:
      break;
    case TreeRead::NotOpened:
      return JobFileRead::Unreadable;
    case TreeRead::NotParsed:
      if (damage) *damage = "the file is not XML";
      return JobFileRead::Damaged;
  }
  // From here on the job changes even if its content turns out to be damaged.
  jobFilePath = path;
  try {
    const auto root = tree.get_child_optional("Job");
    if (!root) {
      std::error_code unknown;
      // Refines the damage text. If the file has gone meanwhile, file_size sets the error code and
      // the file does not count as empty.
      const bool empty = fs::file_size(path, unknown) == 0 && !unknown;
      throw std::runtime_error(empty ? "the file is empty" : "no \"Job\" element");
    }
    const pt::ptree& node = *root;
    // The order decides what a damaged job holds: with a bad StartTime, the type and paths are
    // already the new ones, while EndTime, the names and otherKeys are still those from before.
    version = readText(node, "<xmlattr>.version", false);
    type = readText(node, "Type", true);
    projectPath = readText(node, "ProjectPath", true);
    itemPath = readText(node, "ItemPath", true);
    submitTime = readTime(node, "SubmitTime");
    startTime = readTime(node, "StartTime");
    endTime = readTime(node, "EndTime");
    submitUserName = readText(node, "SubmitUserName", false);
    runHostName = readText(node, "RunHostName", false);
    runUserName = readText(node, "RunUserName", false);
    // Without this, a second read into the same job would add to the foreign keys of the first.
    otherKeys.clear();
    for (const auto& [key, value] : node) {
      if (key == "<xmlattr>") {
        for (const auto& attribute : value)
          if (attribute.first != "version")
            otherKeys.put_child("<xmlattr>." + attribute.first, attribute.second);
      } else if (!isKnownKey(key)) {
        otherKeys.push_back({key, value});
      }
    }
    clearInnerNodeData(otherKeys);
  } catch (const std::exception& error) {
    errors << "Error: Failed to create job from property tree" << std::endl;
    if (damage) *damage = error.what();
    return JobFileRead::Damaged;
  }
  return JobFileRead::Loaded;
}

bool Job::save() const { return saveJob(*this, MoveTarget::Replace); }
bool Job::saveNew() const { return saveJob(*this, MoveTarget::NewOnly); }
bool Job::saveOverExisting() const { return saveJob(*this, MoveTarget::ExistingOnly); }

// Any unsuitable part refuses the whole path instead of being dropped. For a TileProduction job
// with project /p/city.xml and item path Block_1/Sub/Tiles, the result is /p/Project
// files/Block_1/Productions/Sub/Tiles; an AT job with the same paths gets /p/Project
// files/Block_1/Sub/Tiles.
std::optional<fs::path> Job::itemDirectory() const {
  if (itemPath.empty() || itemPath.is_absolute()) return std::nullopt;
  std::vector<fs::path> parts;
  for (const fs::path& part : itemPath) {
    if (part.empty()) continue;  // a trailing separator
    if (!isPlainComponent(part)) return std::nullopt;
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  fs::path directory = projectPath.parent_path() / "Project files";
  if (type == "TileProduction" || type == "RasterProduction") {
    if (parts.size() < 2) return std::nullopt;
    // Takes all parts but the last two, which go below "Productions". With exactly two parts the
    // loop does not run.
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) directory /= parts[i];
    return directory / "Productions" / parts[parts.size() - 2] / parts.back();
  }
  for (const fs::path& part : parts) directory /= part;
  return directory;
}

std::string Job::stem() const { return jobFilePath.stem().string(); }

std::vector<fs::path> Job::sharedFolders() const {
  // Besides refusing bad paths, this guarantees that itemPath has a first part to dereference
  // below.
  if (!itemDirectory()) return {};
  const fs::path projectFiles = projectPath.parent_path() / "Project files";
  const fs::path block = projectFiles / *itemPath.begin();
  return {projectFiles / "keypoints", block / "cache", block / "cacheV3", block / "images"};
}

// The stem in the name keeps the files of several jobs on one item apart: job_7.xml gives
// feedback_job_7.xml.
std::optional<fs::path> Job::feedbackFilePath() const {
  auto directory = itemDirectory();
  if (!directory) return std::nullopt;
  return *directory / ("feedback_" + stem() + ".xml");
}

std::optional<fs::path> Job::definitionFilePath() const {
  auto directory = itemDirectory();
  if (!directory) return std::nullopt;
  return *directory / ("definition_" + stem() + ".bin");
}

std::optional<fs::path> Job::logFilePath() const {
  auto directory = itemDirectory();
  if (!directory) return std::nullopt;
  return *directory / (stem() + ".log");
}

bool saveJobCallback(const void* /*context*/, const Job& job) { return job.saveNew(); }

}  // namespace KVT
