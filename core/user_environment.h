#pragma once

// Per-user environment values that outlive a session: what a user sets once for every program
// started afterwards (the default job queue directory). They are kept in one INI file in the
// user's application data folder; the process environment, when it holds a value, wins.

#include <filesystem>
#include <optional>
#include <string>

namespace KVT {

// "user_environment.ini" in the user's application data folder; empty when that folder is unknown.
std::filesystem::path userEnvironmentPath();

// The value stored in the file; none when the name is absent or the file missing or unreadable.
std::optional<std::string> storedUserVariable(const std::string& name);

// The process environment's value when it is set and not empty, else the stored value.
std::optional<std::string> userVariable(const std::string& name);

// Stores or removes a value. The file is replaced through its ".part" file, in a folder only the
// user may enter, so a failed write leaves the previous values whole. False after an "Error: "
// line on the error stream; removing an absent name is false without a line. A name that is
// empty or holds "=", "[", a line end or a NUL is a caller's mistake (std::invalid_argument).
bool setUserEnvironmentVariable(const std::string& name, const std::string& value);
bool deleteUserEnvironmentVariable(const std::string& name);

// Puts every stored value that the process environment lacks (or holds empty) into it, so that
// the programs this one starts see them too. Call before any thread starts.
void importUserEnvironment();

}  // namespace KVT
