#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KVT {

// A reader/writer of model files as the core library sees it. The model-file library implements
// it (with whatever scene-graph types it needs) and registers one instance per process.
class ModelReaderWriter {
 public:
  virtual ~ModelReaderWriter() = default;
  // Extensions it handles (lower case, without the dot), each with its description.
  virtual std::vector<std::pair<std::string, std::string>> supportedExtensions() const = 0;
};

// The process-wide registry. Any thread may use it.
// Adds a reader/writer; adding the same one twice keeps one entry.
void addModelReaderWriter(std::shared_ptr<ModelReaderWriter> readerWriter);
// Removes it; false when it was not registered.
bool removeModelReaderWriter(const std::shared_ptr<ModelReaderWriter>& readerWriter);
// The first registered reader/writer that handles the extension (any letter case); none otherwise.
std::shared_ptr<ModelReaderWriter> findModelReaderWriter(const std::string& extension);
// The same, chosen by the lower-case extension of a path.
std::shared_ptr<ModelReaderWriter> modelReaderWriterForPath(const std::filesystem::path& path);

// Keeps one reader/writer registered from construction to destruction: the model-file library
// holds one for the life of the process.
class ModelReaderWriterRegistration {
 public:
  explicit ModelReaderWriterRegistration(std::shared_ptr<ModelReaderWriter> readerWriter);
  ~ModelReaderWriterRegistration();
  ModelReaderWriterRegistration(const ModelReaderWriterRegistration&) = delete;
  ModelReaderWriterRegistration& operator=(const ModelReaderWriterRegistration&) = delete;

  const std::shared_ptr<ModelReaderWriter>& readerWriter() const { return readerWriter_; }

 private:
  std::shared_ptr<ModelReaderWriter> readerWriter_;
};

}  // namespace KVT
