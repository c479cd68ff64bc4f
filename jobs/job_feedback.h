#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "jobs/job_status.h"

// The feedback of a job: a property tree with root "Feedback" (version "1.0"), "Status" one of
// "Unprocessed", "Running", "Completed", "Interrupted", "Failed", "Cancelled" (exact case),
// optional "Message", "Progress" (percent), "NumberOfPhotos" and "PositioningLevel" ("Absolute",
// "Relative", "Unchanged"). It is kept in the job's feedback file beside the item's files and
// travels from a worker to its engine as a message.
namespace KVT {

using Feedback = boost::property_tree::ptree;

// Tree builders; each sets the version and the status and leaves other keys as they are.
void makeFailureFeedback(Feedback& tree, const std::string& message);      // "Failed"
void makeInterruptedFeedback(Feedback& tree, const std::string& message);  // "Interrupted"
void setFeedbackCompleted(Feedback& tree);                                 // "Completed"
void setFeedbackRunning(Feedback& tree, std::int32_t progress, const std::string& message);

// The status a feedback status word stands for; empty for any other text.
std::optional<MasterKernel::JobStatus> feedbackStatus(const std::string& word);

// Whether the feedback file can hold the tree as it is: every key an XML name ("<xmlattr>" for
// attributes), no control character XML cannot carry. A tree it cannot hold would be saved but
// never read back.
bool feedbackFileCanHold(const Feedback& tree);

// Deletes a file, retrying for up to a minute while another process holds it.
bool deleteFileDefault(const std::filesystem::path& path);

}  // namespace KVT

namespace MasterKernel {

// The decoded content of a feedback file; each field is absent unless the file gave it.
struct JobFeedback {
  std::optional<std::string> message;
  std::optional<std::int32_t> progress;
  std::optional<JobStatus> status;
  std::optional<std::int32_t> positioningLevel;  // 1 Absolute, 2 Relative, 3 Unchanged
  std::optional<std::int32_t> numberOfPhotos;

  void clear() { *this = JobFeedback(); }

  // Clears every field, then fills them from the file. False when the path is empty, the file
  // cannot be read (the core reader says why), has no status (after "Error: Failed to read
  // feedback file "<path>"") or an unknown status word (silently). A progress or photo count
  // that is no whole number, or an unknown level, stays absent.
  bool read(const std::filesystem::path& path);

  // Loads the file into `tree` and checks that it has a status, as read() does.
  static bool readStatus(const std::filesystem::path& path, boost::property_tree::ptree& tree);
  // A new file with status "Unprocessed" only.
  static bool writeInitial(const std::filesystem::path& path);
  // Replaces a readable file with a non-empty status by "Interrupted" and "The job has been
  // cancelled while it was pending."; false (and nothing written) otherwise.
  static bool writeCancelled(const std::filesystem::path& path);
};

// The production jobs' read: status, message and progress only, by the rules of read().
bool readJobFeedback(JobFeedback& feedback, const std::filesystem::path& path);

}  // namespace MasterKernel
