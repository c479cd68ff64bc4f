/*
 * Renames the model files in the folders of a layout's tiles to fixed names and writes, for each
 * move, the script line that undoes it. The new name is worked out from the text alone; the
 * renaming loop then moves the file and logs whatever it has to skip. One failed file does not
 * stop the others.
 */
#include "kernel/reconstruction/old_model_names.h"

#include <system_error>
#include <vector>

#include "core/file_ops.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/reconstruction/tile_layout.h"

namespace MasterKernel {

namespace {

namespace fs = std::filesystem;

// What follows the word must end the word: nothing, an extension or an "_" suffix.
bool endsWord(const std::string& rest) {
  return rest.empty() || rest.front() == '.' || rest.front() == '_';
}

// The script's shell gives these characters a meaning even inside double quotes.
bool isScriptSafe(const std::string& path) {
  return path.find_first_of("\"%&|<>^") == std::string::npos;
}

std::string backslashed(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

void logWarning(const std::string& text) {
  KernelCallbacks::log(KernelCallbacks::kWarning, text.c_str());
}

}  // namespace

std::string newModelFileName(const std::string& name, const std::string& word) {
  const std::string textured = "textured_" + word;
  // Searching backwards from position 0 makes this a prefix test: with the word "high",
  // "high_0.jpg" leaves "_0.jpg" and becomes "geometry_0.jpg".
  if (name.rfind(word, 0) == 0 && endsWord(name.substr(word.size())))
    return "geometry" + name.substr(word.size());
  if (name.rfind(textured, 0) == 0 && endsWord(name.substr(textured.size())))
    return "textured_geometry" + name.substr(textured.size());
  return {};
}

void renameOldModelFiles(const TileLayout& layout, const std::string& word, std::ostream* script) {
  for (const InternalTile& tile : layout.tiles) {
    const fs::path folder = tile.directory();
    if (folder.empty()) continue;
    std::error_code error;
    std::vector<fs::path> files;
    // The names are gathered before anything is moved, so that renaming does not disturb the
    // directory iteration. The error codes keep an unreadable folder from throwing; it just ends
    // the listing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind;
      if (it->is_regular_file(kind)) files.push_back(it->path());
    }
    for (const fs::path& file : files) {
      const std::string name = newModelFileName(file.filename().string(), word);
      if (name.empty()) continue;
      const fs::path target = folder / name;
      if (!KVT::moveFile(file, target, KVT::MoveTarget::NewOnly, KVT::kFileTimeout)) {
        logWarning("Model file '" + file.string() + "' is not renamed: '" + target.string() +
                   "' exists or cannot be written.");
        continue;
      }
      // Without a script the files are still renamed, only no way back is recorded.
      if (!script) continue;
      // The move is already done at this point, so a path that cannot be quoted costs the restore
      // line, not the renaming.
      if (!isScriptSafe(target.string()) || !isScriptSafe(file.string())) {
        logWarning("No restore line for '" + file.string() +
                   "': its path holds a character the restore script cannot quote.");
        continue;
      }
      *script << "@move \"" << backslashed(target) << "\" \"" << backslashed(file) << "\"\n";
    }
  }
}

}  // namespace MasterKernel
