#pragma once

// The ".lvx" scene file: a container of file type "args" whose payload is the viewer's command
// line (models first, then options) as one line of Latin-1 text. The production driver writes it,
// the viewer reads it, the scene composer reads it and writes it again; all through this type.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KVT {

// Largest payload read or written: a scene holds a command line (some fifty bytes a tile), never
// megabytes.
constexpr std::size_t kMaxScenePayloadBytes = 4 * 1024 * 1024;
// Largest scene file read or downloaded: the payload and its container's headers.
constexpr std::size_t kMaxSceneFileBytes = kMaxScenePayloadBytes + 64 * 1024;

enum class SceneFileRead {
  Done,
  CannotOpen,     // the file cannot be opened
  NotAContainer,  // not a readable container
  NotAScene,      // a container without a file type or of another one (a model)
  Unreadable,     // beyond the size limits, or its payload cannot be read
};

enum class SceneFileWrite {
  Done,
  NotLatin1,   // the text holds a character Latin-1 cannot store (or is not UTF-8)
  TooLarge,    // the payload exceeds kMaxScenePayloadBytes
  CannotOpen,  // the file cannot be created
  NotWritten,  // writing or replacing the file failed
};

struct LVXSceneFile {
  // The payload as UTF-8 text.
  std::string commandLine;

  // The command line split as the Windows command line is (child_process.h).
  std::vector<std::string> arguments() const;

  // Whether write can store the command line (NotLatin1, TooLarge or Done); nothing is written.
  SceneFileWrite check() const;
  // Reads a whole scene file from the stream, at most kMaxSceneFileBytes of it, its Latin-1
  // payload into commandLine as UTF-8. Prints nothing; on failure commandLine is left as it was.
  SceneFileRead read(std::istream& in);
  SceneFileRead read(const std::filesystem::path& path);
  // Writes the container (cipher version 8, file type "args") with the command line in Latin-1
  // through a ".part" file, so that a failed write keeps an older file whole; nothing is written
  // when check() refuses. Prints nothing.
  SceneFileWrite write(const std::filesystem::path& path) const;
};

// Every byte taken as a Latin-1 character, in UTF-8.
std::string latin1ToUtf8(std::string_view text);
// The UTF-8 text in Latin-1; nothing when it holds a character beyond Latin-1 or is not UTF-8.
std::optional<std::string> utf8ToLatin1(std::string_view text);

// An option of the viewer's command line, the vocabulary of scene files.
struct SceneOption {
  const char* name;
  bool takesValue;  // the next argument is its value, whatever it looks like
};
// The option of that exact name (case counts); null for an argument that is none of them.
const SceneOption* findSceneOption(std::string_view name);

}  // namespace KVT
