/*
 * Moves a collection of views to and from a container file holding one text record per line.
 * Saving hands a writer callback to the container layer and judges success by the result it
 * returns. Loading checks the level shift, opens the file, parses and inserts record by record,
 * and sets base directories and levels only after the last record. A load that fails on a record
 * therefore leaves the views read so far in the collection, without either adjustment.
 */
#include "data/views.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/container_file.h"
#include "core/identity.h"
#include "core/path_utils.h"

namespace KVT {

std::atomic<bool> plainViewsReadable{false};

bool Views::save(const std::filesystem::path& path) const { return save(path, std::cout); }

bool Views::save(const std::filesystem::path& path, std::ostream& progress) const {
  progress << "Saving views to \"" << path.string() << "\"... " << std::flush;
  if (lowerCaseExtension(path) != binExtension()) {
    std::cerr << "Bad file extension" << std::endl;
    return false;
  }
  const FileWrite result = writeContainerFile(path, "txt", [this](std::ostream& out) {
    for (const View& view : *this) {
      writeViewRecord(out, view) << '\n';
      if (out.fail()) {
        std::cerr << "Output error" << std::endl;
        return false;
      }
    }
    return true;
  });
  // The callback has already reported its own failure, so only the failure to open gets a message
  // here.
  if (result == FileWrite::CannotOpen)
    std::cerr << "Cannot open \"" << path.string() << "\"" << std::endl;
  if (result != FileWrite::Done) return false;
  progress << size() << " views saved" << std::endl;
  return true;
}

bool Views::load(const std::filesystem::path& path, int32_t levelShift,
                 const std::filesystem::path& baseDirectory) {
  std::cout << "Loading views from \"" << path.string() << "\"... " << std::flush;
  if (levelShift < 0 || levelShift > kMaxViewLevel) {
    std::cerr << "Level shift " << levelShift << " outside 0 to 30" << std::endl;
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "Cannot open \"" << path.string() << "\"" << std::endl;
    return false;
  }
  DataFileReader content(file, path, binExtension(), "txt", plainViewsReadable);
  std::istream* in = content.stream();
  if (!in) return false;

  std::string line;
  while (std::getline(*in, line)) {
    // An empty line is not skipped: it is parsed as a record, which fails and ends the load.
    if (!line.empty() && line[0] == '#') continue;
    std::istringstream record(line);
    // Keeps the decimal separator a point whatever global locale the program has set.
    record.imbue(std::locale::classic());
    View view;
    readViewRecord(record, view);
    if (record.fail()) {
      std::cerr << "Input error" << std::endl;
      return false;
    }
    // A view that insert refuses for its id does not fail the load.
    insert(view);
  }

  const std::filesystem::path base =
      baseDirectory.empty() ? std::filesystem::absolute(path).parent_path() : baseDirectory;
  for (View& view : *this) {
    view.baseDirectory = base;
    view = view.downsampled(levelShift);
  }
  std::cout << size() << " views loaded" << std::endl;
  return true;
}

int64_t Views::positionOf(int32_t id) const {
  const auto it = find(id);
  return it == end() ? -1 : it - begin();
}

std::vector<int32_t> Views::ids() const {
  std::vector<int32_t> result;
  result.reserve(size());
  for (const View& view : *this) result.push_back(view.id);
  return result;
}

}  // namespace KVT
