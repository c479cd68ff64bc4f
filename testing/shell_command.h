#pragma once

// Running another program through the shell in a test, to read our files with independent tools.

#include <cstdio>
#include <filesystem>
#include <string>

namespace lvx::testing {

// What the command printed on both streams; its exit status (0) in `ok`.
inline std::string runShellCommand(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

// The path in single quotes for the shell (paths of test folders hold no quote).
inline std::string shellQuoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace lvx::testing
