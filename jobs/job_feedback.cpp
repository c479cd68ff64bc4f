/*
 * Builds, checks, reads and writes the feedback by which a job reports its state. The builders
 * fill a tree in memory, and feedbackFileCanHold tells whether such a tree fits into XML. In the
 * other direction, both reads go through readCommon, which loads the file, translates the status
 * word with feedbackStatus and gives up before taking anything else if the word is unknown. Files
 * are loaded and saved through the locked property tree functions, since other processes may use
 * them at the same time.
 */
#include "jobs/job_feedback.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

#include "core/file_ops.h"
#include "core/property_tree.h"

namespace KVT {

namespace {

// The parameter is unsigned because std::isalpha is undefined for negative values, and because
// bytes of multibyte characters would otherwise not compare as 0x80 or more.
bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }

// An XML element or attribute name (ASCII letters, digits and "_:.-", any byte of a multibyte
// character).
bool isXmlName(const std::string& key) {
  if (key.empty() || !isNameStart(static_cast<unsigned char>(key[0]))) return false;
  for (unsigned char c : key)
    if (!isNameStart(c) && !std::isdigit(c) && c != '.' && c != '-') return false;
  return true;
}

// No control character XML cannot carry (a NUL would even end the file for its reader).
bool isXmlText(const std::string& text) {
  // Read as signed, the bytes of a multibyte character could be negative and be refused as control
  // characters.
  for (unsigned char c : text)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// Checks a whole subtree by recursion. "<xmlattr>" is handled before the name test, which its
// bracket would fail; its entries become attributes and so may have no children.
bool isXmlElement(const Feedback& node) {
  if (!isXmlText(node.data())) return false;
  for (const auto& [key, child] : node) {
    if (key == "<xmlattr>") {
      for (const auto& [name, value] : child)
        if (!isXmlName(name) || !value.empty() || !isXmlText(value.data())) return false;
    } else if (!isXmlName(key) || !isXmlElement(child)) {
      return false;
    }
  }
  return true;
}

// put overwrites an existing value, so a tree used for several reports in turn keeps one version
// and one status.
void setHead(Feedback& tree, const char* status) {
  tree.put("Feedback.<xmlattr>.version", "1.0");
  tree.put("Feedback.Status", status);
}

}  // namespace

void makeFailureFeedback(Feedback& tree, const std::string& message) {
  setHead(tree, "Failed");
  tree.put("Feedback.Message", message);
}

void makeInterruptedFeedback(Feedback& tree, const std::string& message) {
  setHead(tree, "Interrupted");
  tree.put("Feedback.Message", message);
}

// Sets no message, so one left in a reused tree from an earlier "Running" stays.
void setFeedbackCompleted(Feedback& tree) { setHead(tree, "Completed"); }

void setFeedbackRunning(Feedback& tree, std::int32_t progress, const std::string& message) {
  setHead(tree, "Running");
  tree.put("Feedback.Message", message);
  tree.put("Feedback.Progress", std::to_string(progress));
}

// Two words give Cancelled, so the word cannot be recovered from the status. The comparison is
// exact and does not trim: "completed" has no status.
std::optional<MasterKernel::JobStatus> feedbackStatus(const std::string& word) {
  using MasterKernel::JobStatus;
  static const std::pair<const char*, JobStatus> words[] = {
      {"Unprocessed", JobStatus::NotSubmitted},
      {"Running", JobStatus::Running},
      {"Completed", JobStatus::Completed},
      {"Interrupted", JobStatus::Cancelled},
      {"Failed", JobStatus::Failed},
      {"Cancelled", JobStatus::Cancelled},
  };
  for (const auto& [text, status] : words)
    if (word == text) return status;
  return std::nullopt;
}

bool feedbackFileCanHold(const Feedback& tree) {
  // Text beside the root element has no place in an XML document. Attributes need an element too,
  // so a top-level "<xmlattr>" fails the name test.
  return tree.data().empty() && std::all_of(tree.begin(), tree.end(), [](const auto& child) {
           return isXmlName(child.first) && isXmlElement(child.second);
         });
}

bool deleteFileDefault(const std::filesystem::path& path) {
  return deleteFileRetry(path, kFileTimeout);
}

}  // namespace KVT

namespace MasterKernel {

namespace {

using boost::property_tree::ptree;

// A whole decimal number, sign allowed, that fits 32 bits.
std::optional<std::int32_t> wholeNumber(const ptree& tree, const char* key) {
  const auto text = tree.get_optional<std::string>(key);
  if (!text) return std::nullopt;
  const std::string value = KVT::trim(*text);
  const char* begin = value.data();
  const char* end = begin + value.size();
  // std::from_chars takes a minus sign but no plus sign.
  if (begin != end && *begin == '+') ++begin;
  std::int32_t number = 0;
  const auto [stop, error] = std::from_chars(begin, end, number);
  // "2.5" parses as 2 but stops at the dot, before the end, and is refused; 99999999999 fails as
  // out of range.
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  return number;
}

// The shared part of both reads: the file, its status and message and progress.
bool readCommon(JobFeedback& feedback, const std::filesystem::path& path, ptree& tree) {
  // Clearing first means that a failed read leaves no values of an earlier one.
  feedback.clear();
  if (!JobFeedback::readStatus(path, tree)) return false;
  feedback.status = KVT::feedbackStatus(tree.get<std::string>("Feedback.Status"));
  // Returns before the message is taken, so an unknown word leaves the feedback empty.
  if (!feedback.status) return false;
  if (const auto message = tree.get_optional<std::string>("Feedback.Message"))
    feedback.message = *message;
  feedback.progress = wholeNumber(tree, "Feedback.Progress");
  return true;
}

}  // namespace

bool JobFeedback::readStatus(const std::filesystem::path& path, ptree& tree) {
  if (path.empty()) return false;
  if (!KVT::loadPropertyTreeLocked(tree, path, KVT::kFileTimeout)) return false;
  // Tests presence alone: an empty Status element passes here, and readCommon refuses it as an
  // unknown word.
  if (!tree.get_child_optional("Feedback.Status")) {
    std::cerr << "Error: Failed to read feedback file \"" << path.string() << "\"" << std::endl;
    return false;
  }
  return true;
}

bool JobFeedback::read(const std::filesystem::path& path) {
  ptree tree;
  if (!readCommon(*this, path, tree)) return false;
  numberOfPhotos = wholeNumber(tree, "Feedback.NumberOfPhotos");
  // A missing or unknown level matches none of the words, and the field stays absent as readCommon
  // cleared it.
  const std::string level = tree.get("Feedback.PositioningLevel", "");
  if (level == "Absolute") positioningLevel = 1;
  if (level == "Relative") positioningLevel = 2;
  if (level == "Unchanged") positioningLevel = 3;
  return true;
}

bool JobFeedback::writeInitial(const std::filesystem::path& path) {
  ptree tree;
  tree.put("Feedback.<xmlattr>.version", "1.0");
  tree.put("Feedback.Status", "Unprocessed");
  return KVT::savePropertyTreeLocked(tree, path, KVT::kFileTimeout);
}

bool JobFeedback::writeCancelled(const std::filesystem::path& path) {
  ptree old;
  if (!KVT::loadPropertyTreeLocked(old, path, KVT::kFileTimeout)) return false;
  // Any other word is replaced, even "Completed", so the caller has to know that the job was still
  // pending.
  if (KVT::trim(old.get("Feedback.Status", "")).empty()) return false;
  // A fresh tree rather than the old one edited, so an earlier progress or photo count is not
  // carried over.
  ptree tree;
  KVT::makeInterruptedFeedback(tree, "The job has been cancelled while it was pending.");
  // Only over the file still there: one deleted meanwhile (a cleared job) stays deleted.
  return KVT::savePropertyTreeLocked(tree, path, KVT::kFileTimeout, KVT::MoveTarget::ExistingOnly);
}

bool readJobFeedback(JobFeedback& feedback, const std::filesystem::path& path) {
  ptree tree;
  return readCommon(feedback, path, tree);
}

}  // namespace MasterKernel
