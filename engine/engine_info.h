#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <filesystem>
#include <string>

namespace lvx::engine {

// States of an engine as its description says.
enum class EngineStatus { Busy = 1, Ready = 2, Paused = 3 };

// The description of a running engine in the "Engines" folder of its queue: "<host>.xml", with
// the signal files "<host>.pause" and "<host>.close" beside it that ask the engine to stop taking
// jobs or to stop at once. Only the presence of a signal file counts.
class EngineInfo {
 public:
  // Fills host, user, version, start time (now) and status Ready for the queue, and saves;
  // false when the description cannot be written (after save's line). Every line of this class
  // goes to the error stream.
  bool create(const std::filesystem::path& queue);
  // Writes the description; false after "Error: Failed to create property tree from engine
  // description" or the core writer's line.
  bool save() const;
  // Deletes the description; false after "Error: Failed to remove Engine description "<path>"".
  bool remove() const;
  // Sets the description's modification time to now, which tells the other engines that this one
  // lives; writes it again when it is gone. False when neither can be done.
  bool refresh() const;

  const std::filesystem::path& descriptionPath() const { return path_; }
  std::filesystem::path pauseSignalPath() const;
  std::filesystem::path closeSignalPath() const;

  EngineStatus status = EngineStatus::Ready;
  std::string version;
  std::string hostName;  // empty when it cannot be read: the files are then ".xml" and so on
  std::string userName;
  boost::posix_time::ptime startTime;

 private:
  std::filesystem::path signalPath(const char* extension) const;

  std::filesystem::path path_;
};

// Where the engine of that host describes itself in the queue: "Engines/<host>.xml".
std::filesystem::path engineDescriptionPath(const std::filesystem::path& queue,
                                            const std::string& host);

// The text of a status: "Busy", "Ready", "Paused".
const char* engineStatusText(EngineStatus status);

}  // namespace lvx::engine
