/*
 * Finds, checks and stores the job queue folder, which is kept in a user environment variable. At
 * startup the sources are tried in a fixed order and the first that gives a value wins; migrating
 * the former variable or creating the default folder also stores the result. The startup search
 * does not test whether a stored folder can be used; unusableJobQueueDirectory() does that
 * separately.
 */
#include "settings/job_queue_directory.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/environment.h"
#include "core/path_utils.h"
#include "core/user_environment.h"
#include "engine/engine_options.h"

namespace lvx::settings {

namespace fs = std::filesystem;

namespace {

// Treats a variable set to an empty string as not set, so that the startup search goes on to the
// next source.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

const char* formerJobQueueVariableName() { return "LVX_JOBQUEUE"; }

// A returned text is the reason for a refusal; nullopt means that the folder can be used.
std::optional<std::string> unusableJobQueueDirectory(const std::string& directory) {
  const fs::path folder(directory);
  const std::string quoted = "\"" + directory + "\"";
  // Programs started elsewhere would each find another folder.
  if (!folder.is_absolute()) return quoted + " is not a full path.";
  std::error_code error;
  // With the error code argument a failed lookup does not throw; a missing path shows in the
  // returned status.
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status)) return quoted + " does not exist.";
  if (!fs::is_directory(status)) return quoted + " is not a folder.";
  // A file made and removed tells what permissions, mounts and file flags allow.
  std::string probe = (folder / ".job-queue-probe-XXXXXX").string();
  // mkostemp() replaces the X characters in the string itself, so it needs a writable buffer, and
  // the same string then names the file to remove.
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return quoted + " cannot be written: " + std::strerror(errno) + ".";
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

std::optional<std::string> migrateJobQueueVariable() {
  const auto value = nonEmpty(KVT::userVariable(formerJobQueueVariableName()));
  if (!value) return std::nullopt;
  // The new variable is written before the former one is deleted, so a failed write loses nothing.
  if (!KVT::setUserEnvironmentVariable(engine::jobQueueVariableName(), *value)) return std::nullopt;
  KVT::deleteUserEnvironmentVariable(formerJobQueueVariableName());
  return value;
}

std::optional<std::string> createDefaultJobQueueDirectory() {
  // The documents folder of the user's desktop (XDG user folders), "Documents" in the home.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  std::error_code error;
  if (documents.isEmpty() || !fs::is_directory(documents.toStdString(), error)) return std::nullopt;
  const fs::path directory =
      fs::path(documents.toStdString()) / KVT::applicationFolderName() / "Jobs";
  // The folder is made first, so the variable is never set to one that could not be created.
  if (!KVT::makeDirectories(directory)) return std::nullopt;
  if (!KVT::setUserEnvironmentVariable(engine::jobQueueVariableName(), directory.string()))
    return std::nullopt;
  return directory.string();
}

std::string startupJobQueueDirectory() {
  const std::string name = engine::jobQueueVariableName();
  // The stored value goes first because the process's own environment may date from before the
  // last change.
  if (auto stored = nonEmpty(KVT::storedUserVariable(name))) return *stored;
  if (auto current = nonEmpty(KVT::getEnvironmentVariable(name))) return *current;
  if (auto migrated = migrateJobQueueVariable()) return *migrated;
  if (auto created = createDefaultJobQueueDirectory()) return *created;
  return {};
}

bool saveJobQueueDirectory(const std::string& directory) {
  const std::string name = engine::jobQueueVariableName();
  if (!directory.empty()) return KVT::setUserEnvironmentVariable(name, directory);
  // An empty folder name removes the variable; if none is stored, there is nothing to delete and
  // that counts as success.
  return !KVT::storedUserVariable(name) || KVT::deleteUserEnvironmentVariable(name);
}

}  // namespace lvx::settings
