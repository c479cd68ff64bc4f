#pragma once

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "core/property_tree.h"

namespace KVT {

// Base of every object that stores itself as a property tree. Objects are destroyed through their
// own type, hence the protected, non-virtual destructor. Every file and stream operation returns
// false on failure and prints its messages on the error stream.
class Serializable {
 public:
  // Stores the object into the given (empty) node.
  virtual void save(ptree& node) const = 0;
  // Reads the object from the node; false when it cannot (the object may be partly set then).
  virtual bool load(const ptree& node) = 0;

  // Appends the version attribute ("<xmlattr>.version") with the decimal text of the version.
  static void writeVersion(ptree& tree, int version);
  // Appends an "<xmlcomment>" child holding the text, unless the text is empty.
  static void writeComment(ptree& tree, const std::string& comment);
  // Writes the comment, then appends an empty child at the dotted key and returns it.
  static ptree& writeSection(ptree& tree, const std::string& key, const std::string& comment);

  // `load` from a copy of the child at the dotted key ("Field <key> not found" when none).
  bool loadChild(const ptree& tree, const std::string& key);
  // Parses XML from the stream ("Cannot read serializable" on error), then `loadChild`.
  bool readFromStream(std::istream& stream, const std::string& key);
  // Opens the file (a container of file type "xml" when enciphered), then `readFromStream`.
  bool loadFromFile(const std::filesystem::path& path, bool enciphered, const std::string& key);

  // Writes the declaration, the comment when not empty, and the object's element at the key.
  bool writeToStream(std::ostream& stream, const std::string& key,
                     const std::string& comment) const;
  // `writeToStream` into the file, plain or as a container; the file is written beside the path
  // and moved onto it, so a failed save leaves the previous file whole.
  bool saveToFile(const std::filesystem::path& path, bool enciphered, const std::string& key,
                  const std::string& comment) const;

 protected:
  Serializable() = default;
  Serializable(const Serializable&) = default;
  Serializable& operator=(const Serializable&) = default;
  ~Serializable() = default;
};

}  // namespace KVT
