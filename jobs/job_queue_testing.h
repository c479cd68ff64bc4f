#pragma once

// Jobs as the desktop program submits them, for the tests of the queue's clients and engines: a
// project file, the item's folder with the initial feedback file and a definition file, and the
// job file in its Pending folder.

#include <boost/date_time/posix_time/posix_time.hpp>

#include <filesystem>
#include <string>

#include "core/property_tree.h"
#include "jobs/job.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

struct TestJobDescription {
  std::string name = "job";
  std::string type = "AT";
  KVT::JobPriority priority = KVT::kNormalPriority;
  std::string itemPath = "Block_1";
  std::string submitTime = "2015-02-01 10:00:00";
  std::string version = "1.2";
  std::string feedbackStatus = "Unprocessed";  // empty: no feedback file
  std::string definition = "";                 // the definition file's content
};

// Submits a job of the project `project` (created when missing) into `queue`; returns the job
// as saved, with its job file path.
inline KVT::Job submitTestJob(const std::filesystem::path& queue,
                              const std::filesystem::path& project,
                              const TestJobDescription& description) {
  KVT::createJobQueue(queue);
  if (!std::filesystem::exists(project)) {
    std::filesystem::create_directories(project.parent_path());
    writeFile(project, "project");
  }
  KVT::Job job;
  job.type = description.type;
  job.projectPath = project;
  job.itemPath = description.itemPath;
  job.version = description.version;
  KVT::submitJob(queue, job, description.name, description.priority,
                 boost::posix_time::time_from_string(description.submitTime));
  if (const auto directory = job.itemDirectory()) {
    std::filesystem::create_directories(*directory);
    if (!description.feedbackStatus.empty()) {
      KVT::Feedback feedback;
      feedback.put("Feedback.<xmlattr>.version", "1.0");
      feedback.put("Feedback.Status", description.feedbackStatus);
      KVT::savePropertyTreeLocked(feedback, *job.feedbackFilePath(), KVT::kFileTimeout);
    }
    writeFile(*job.definitionFilePath(), description.definition);
  }
  job.saveNew();
  return job;
}

// The feedback file's status and message ("" when absent).
inline std::pair<std::string, std::string> feedbackOf(const KVT::Job& job) {
  KVT::Feedback tree;
  const auto path = job.feedbackFilePath();
  if (!path) return {};
  KVT::loadPropertyTree(tree, *path, false);
  return {tree.get("Feedback.Status", ""), tree.get("Feedback.Message", "")};
}

}  // namespace lvx::testing
