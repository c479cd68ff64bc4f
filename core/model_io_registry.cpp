/*
 * Keeps one process-wide list of model readers and writers and finds them by file extension,
 * ignoring ASCII case. Access to the list is under one mutex. A ModelReaderWriterRegistration adds
 * its entry when built and removes it when destroyed.
 */
#include "core/model_io_registry.h"

#include <algorithm>
#include <mutex>

#include "core/path_utils.h"
#include "core/text.h"

namespace KVT {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<ModelReaderWriter>> entries;
};

Registry& registry() {
  // Built on first use, so static objects elsewhere can register during start-up in whatever order
  // they are initialised.
  static Registry instance;
  return instance;
}

}  // namespace

void addModelReaderWriter(std::shared_ptr<ModelReaderWriter> readerWriter) {
  // Keeps null out of the list, so the search can dereference entries unchecked.
  if (!readerWriter) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Additions are not counted: one removal drops an entry that was added twice.
  if (std::find(r.entries.begin(), r.entries.end(), readerWriter) == r.entries.end())
    r.entries.push_back(std::move(readerWriter));
}

bool removeModelReaderWriter(const std::shared_ptr<ModelReaderWriter>& readerWriter) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto found = std::find(r.entries.begin(), r.entries.end(), readerWriter);
  if (found == r.entries.end()) return false;
  r.entries.erase(found);
  return true;
}

std::shared_ptr<ModelReaderWriter> findModelReaderWriter(const std::string& extension) {
  const std::string wanted = asciiLowerCase(extension);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The earliest registered match wins. supportedExtensions() runs under the mutex, so it must not
  // call back into the registry.
  for (const auto& entry : r.entries)
    for (const auto& [handled, description] : entry->supportedExtensions())
      if (asciiLowerCase(handled) == wanted) return entry;
  return nullptr;
}

std::shared_ptr<ModelReaderWriter> modelReaderWriterForPath(const std::filesystem::path& path) {
  const std::string extension = lowerCaseExtension(path);
  if (extension.empty()) return nullptr;
  return findModelReaderWriter(extension);
}

ModelReaderWriterRegistration::ModelReaderWriterRegistration(
    std::shared_ptr<ModelReaderWriter> readerWriter)
    : readerWriter_(std::move(readerWriter)) {
  // Uses the member, since the parameter has been moved from.
  addModelReaderWriter(readerWriter_);
}

ModelReaderWriterRegistration::~ModelReaderWriterRegistration() {
  removeModelReaderWriter(readerWriter_);
}

}  // namespace KVT
