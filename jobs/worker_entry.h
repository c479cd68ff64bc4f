#pragma once

// The entry of a worker program (the AT worker and the reconstruction worker alike): the log
// container on the standard output, the run banner, the command line, the job definition, the
// job object with its feedback channel and signal handling, then the worker's own job.

#include <functional>
#include <string>

#include "core/property_tree.h"

namespace KVT {

class EngineProcess;

struct WorkerEntry {
  // First line of the options description, "<program>\nAllowed options".
  std::string caption;
  // Description of the "feedback" option.
  std::string feedbackDescription;
  // The line printed before the quoted path when the definition cannot be read, "Error: Failed to
  // load AT job definition ".
  std::string definitionError;
  // Run once the definition is read, before the job object exists; may be empty.
  std::function<void()> beforeJob;
  // The job: the definition's "JobDefinition" subtree and the keep-temporary-files flag; its
  // result is the exit code.
  std::function<int(EngineProcess& job, const ptree& definition, bool keepTemporaryFiles)> run;
};

// Everything after the log container: "--version" and "--compile_options" (0), the options
// "help,h" (0 at once, nothing printed), "feedback", "definition" and "keep_tmp_files" (a parse
// error prints the parser's text on the error stream: 1), the enciphered definition (unreadable:
// the entry's line with the path in double quotes, 1), the job object, the feedback channel when
// named ("Error: Failed to open message queue " and the quoted name: 1) and the signal handler
// ("Error: Failed to set console control handler": 1), then the job. A missing "JobDefinition"
// throws.
int runWorkerEntry(int argc, char** argv, const WorkerEntry& entry);

// A worker's main: routes both standard streams into one enciphered log container on the
// standard output (1 when it cannot), then runWorkerEntry; an exception that escapes prints
// "Fatal error: " and its text on the standard output and gives 1.
int workerMain(int argc, char** argv, const WorkerEntry& entry);

}  // namespace KVT
