#include "core/user_environment.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/container_file.h"
#include "core/environment.h"

namespace KVT {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "user_environment.ini";
constexpr const char* kSection = "[Environment]";

using Values = std::vector<std::pair<std::string, std::string>>;

void checkName(const std::string& name) {
  if (name.empty() || name.find_first_of(std::string("=[\r\n\0", 5)) != std::string::npos)
    throw std::invalid_argument("invalid user environment variable name \"" + name + "\"");
}

// Line ends and backslashes are escaped, so that every value stays on its line.
std::string escaped(const std::string& value) {
  std::string text;
  for (char c : value) {
    if (c == '\\')
      text += "\\\\";
    else if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else
      text += c;
  }
  return text;
}

// A backslash before anything else than a backslash, "n" or "r" stays as it is.
std::string unescaped(const std::string& text) {
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '\\' && (next == '\\' || next == 'n' || next == 'r')) {
      value += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
      ++i;
    } else {
      value += text[i];
    }
  }
  return value;
}

// The values of the file's environment section in file order; empty when there is no file.
// Other sections, comments and lines without "=" are skipped.
Values readValues(const fs::path& path) {
  Values values;
  std::ifstream file(path);
  std::string line;
  bool inSection = false;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inSection = line == kSection;
      continue;
    }
    const size_t equal = line.find('=');
    if (!inSection || line.empty() || line.front() == '#' || line.front() == ';' ||
        equal == std::string::npos || equal == 0)
      continue;
    const std::string name = line.substr(0, equal);
    const std::string value = unescaped(line.substr(equal + 1));
    bool replaced = false;
    for (auto& entry : values)
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    if (!replaced) values.emplace_back(name, value);
  }
  return values;
}

bool writeValues(const fs::path& path, const Values& values) {
  if (!makePrivateFolder(path.parent_path())) return false;
  const FileWrite result = writePlainFile(path, [&values](std::ostream& stream) {
    stream << kSection << "\n";
    for (const auto& [name, value] : values) stream << name << "=" << escaped(value) << "\n";
    return bool(stream.flush());
  });
  if (result != FileWrite::Done) {
    std::cerr << "Error: Cannot write the user environment file \"" << path.string() << "\""
              << std::endl;
    return false;
  }
  ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  return true;
}

}  // namespace

fs::path userEnvironmentPath() {
  const fs::path folder = appDataDirectory();
  return folder.empty() ? fs::path() : folder / kFileName;
}

std::optional<std::string> storedUserVariable(const std::string& name) {
  const fs::path path = userEnvironmentPath();
  if (path.empty()) return std::nullopt;
  for (const auto& [stored, value] : readValues(path))
    if (stored == name) return value;
  return std::nullopt;
}

std::optional<std::string> userVariable(const std::string& name) {
  auto value = getEnvironmentVariable(name);
  if (value && !value->empty()) return value;
  return storedUserVariable(name);
}

bool setUserEnvironmentVariable(const std::string& name, const std::string& value) {
  checkName(name);
  const fs::path path = userEnvironmentPath();
  if (path.empty()) {
    std::cerr << "Error: The user's application data folder is unknown" << std::endl;
    return false;
  }
  Values values = readValues(path);
  bool replaced = false;
  for (auto& entry : values)
    if (entry.first == name) {
      entry.second = value;
      replaced = true;
    }
  if (!replaced) values.emplace_back(name, value);
  return writeValues(path, values);
}

bool deleteUserEnvironmentVariable(const std::string& name) {
  checkName(name);
  const fs::path path = userEnvironmentPath();
  if (path.empty()) return false;
  Values values = readValues(path);
  const size_t before = values.size();
  Values kept;
  for (auto& entry : values)
    if (entry.first != name) kept.push_back(std::move(entry));
  if (kept.size() == before) return false;
  return writeValues(path, kept);
}

void importUserEnvironment() {
  const fs::path path = userEnvironmentPath();
  if (path.empty()) return;
  for (const auto& [name, value] : readValues(path)) {
    const auto current = getEnvironmentVariable(name);
    if (!current || current->empty()) ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace KVT
