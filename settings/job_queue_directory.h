#pragma once

// The user's default job queue directory as the settings tool finds, creates and changes it. The
// value is the per-user environment value named by lvx::engine::jobQueueVariableName().

#include <optional>
#include <string>

namespace lvx::settings {

// "LVX_JOBQUEUE": the name an earlier version stored the value under.
const char* formerJobQueueVariableName();

// Moves a value of the former name (process environment, else stored) to the current name and
// removes the stored former one; none when there is no such value or it cannot be stored.
std::optional<std::string> migrateJobQueueVariable();

// Creates "Jobs" in the suite's folder inside the user's documents folder and stores it; none
// when there is no documents folder, or the folder cannot be created or stored.
std::optional<std::string> createDefaultJobQueueDirectory();

// The directory the tool shows at start: the stored value, else the process environment's, else
// the migrated one, else the created default; empty when none of them gives one. The stored
// value comes first so that a program started from an older environment never overwrites it.
std::string startupJobQueueDirectory();

// Why the folder cannot serve as a job queue directory, in the user's words: it does not exist, is
// no folder, or a file cannot be made in it (the system's reason); none when it can.
std::optional<std::string> unusableJobQueueDirectory(const std::string& directory);

// Stores the directory; an empty text removes the stored value. False when that fails.
bool saveJobQueueDirectory(const std::string& directory);

}  // namespace lvx::settings
