/*
 * Keeps the small XML description by which an engine shows itself in its queue folder. create
 * fills the fields, derives path_ and ends in save, so it has to run before save, remove, refresh
 * and the signal paths, which work from path_. refresh touches the file and falls back on save
 * once the file has gone.
 */
#include "engine/engine_info.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <iostream>

#include "core/application.h"
#include "core/environment.h"
#include "core/file_ops.h"
#include "core/property_tree.h"
#include "core/time_text.h"
#include "jobs/job.h"

namespace lvx::engine {

namespace fs = std::filesystem;

const char* engineStatusText(EngineStatus status) {
  switch (status) {
    case EngineStatus::Busy:
      return "Busy";
    case EngineStatus::Ready:
      return "Ready";
    case EngineStatus::Paused:
      return "Paused";
  }
  // Reached by a value outside the three enumerators, for example one cast from an integer.
  return "Unknown";
}

bool EngineInfo::create(const fs::path& queue) {
  version = KVT::versionText();
  hostName = KVT::hostName().value_or("");
  userName = KVT::currentUserName().value_or("");
  startTime = KVT::currentUtcSecond();
  status = EngineStatus::Ready;
  // Needs hostName, and save writes to path_, so this stands between the two.
  path_ = engineDescriptionPath(queue, hostName);
  return save();
}

bool EngineInfo::save() const {
  KVT::ptree tree;
  try {
    tree.put("Engine.<xmlattr>.version", "1.0");
    tree.put("Engine.Version", version);
    tree.put("Engine.HostName", hostName);
    tree.put("Engine.UserName", userName);
    tree.put("Engine.Status", engineStatusText(status));
    // A start time that was never set leaves the element out.
    if (!startTime.is_not_a_date_time()) tree.put("Engine.StartTime", KVT::isoTimeText(startTime));
  } catch (const std::exception&) {
    std::cerr << "Error: Failed to create property tree from engine description" << std::endl;
    return false;
  }
  return KVT::savePropertyTreeLocked(tree, path_, KVT::kFileTimeout);
}

bool EngineInfo::remove() const {
  if (KVT::deleteFileRetry(path_, KVT::kFileTimeout)) return true;
  std::cerr << "Error: Failed to remove Engine description \"" << path_.string() << "\""
            << std::endl;
  return false;
}

bool EngineInfo::refresh() const {
  // A null times argument sets the access and modification times to now.
  if (::utimensat(AT_FDCWD, path_.c_str(), nullptr, 0) == 0) return true;
  // Taken away by an engine that thought this one gone: it is back before any of its jobs look
  // abandoned (their files are refreshed too).
  return errno == ENOENT && save();
}

fs::path engineDescriptionPath(const fs::path& queue, const std::string& host) {
  // The suffix is joined as text, so a dotted host keeps its whole name: "pc1.lan" gives
  // "pc1.lan.xml".
  return queue / "Engines" / (host + ".xml");
}

fs::path EngineInfo::signalPath(const char* extension) const {
  return path_.parent_path() / (hostName + extension);
}

fs::path EngineInfo::pauseSignalPath() const { return signalPath(".pause"); }
fs::path EngineInfo::closeSignalPath() const { return signalPath(".close"); }

}  // namespace lvx::engine
