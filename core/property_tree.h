#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "core/file_ops.h"
#include "core/property_tree_xml.h"

namespace KVT {

class Serializable;

// Property trees stored as XML: the declaration line (version "1.0", encoding "utf-8"), then one
// element per line indented by one tab per depth, a leaf's value on its line, comments from
// "<xmlcomment>" children, attributes from "<xmlattr>" children; lines end with a line feed.
// Every function below returns false on failure and prints its messages on the error stream.

// Writes the tree (plain, or as a container of file type "xml" and cipher version 8). The file is
// written beside the path and moved onto it, so a failed save leaves the previous file whole.
bool savePropertyTree(const ptree& tree, const std::filesystem::path& path, bool enciphered);
// Replaces the tree's content with the file's, then clears inner nodes' values; on failure the
// tree is unchanged. A plain file that cannot be opened fails silently.
bool loadPropertyTree(ptree& tree, const std::filesystem::path& path, bool enciphered);

// Plain XML files shared between processes: written under path + ".part" through a locked stream
// and moved onto the path; read through a locked stream, so a reader never sees half a file.
// Inner nodes keep the white space read between their children.
bool savePropertyTreeLocked(const ptree& tree, const std::filesystem::path& path, Timeout timeout);
bool loadPropertyTreeLocked(ptree& tree, const std::filesystem::path& path, Timeout timeout);
// The save under a rule for the target (core/file_ops.h). A new-only save writes under a unique
// temporary name, so two processes saving the same new name never mix their contents.
bool savePropertyTreeLocked(const ptree& tree, const std::filesystem::path& path, Timeout timeout,
                            MoveTarget rule);
// The load with its messages sent to `errors` instead of the error stream.
bool loadPropertyTreeLocked(ptree& tree, const std::filesystem::path& path, Timeout timeout,
                            std::ostream& errors);
// The same telling a file that could not be opened within the time limit (held by another
// process, or not there) from one that opened and is not XML.
enum class TreeRead { Done, NotOpened, NotParsed };
TreeRead readPropertyTreeLocked(ptree& tree, const std::filesystem::path& path, Timeout timeout,
                                std::ostream& errors);

// Empties the value of every node that has children (the white space the XML reader keeps).
void clearInnerNodeData(ptree& tree);

// The payload of an enciphered container of file type "xml" as text, line by line, each line
// ended by a line feed. Prints "Cannot open <path>" or "Bad file type <path>" on failure.
bool readXmlContainer(const std::filesystem::path& path, std::string& text);
// Writes the text line by line into a new container of file type "xml" at the path (written
// beside it and moved onto it). Prints "Cannot open <path>" when the file cannot be created.
enum class ContainerWrite { Done, CannotOpen, Failed };
ContainerWrite writeXmlContainer(const std::filesystem::path& path, const std::string& text);

// The text without leading and trailing line feeds, carriage returns, spaces and tabs.
std::string trim(const std::string& text);
// The number at the start of the text (after white space), 0 when there is none.
double toDouble(const std::string& text);

// The state of one property-tree read, passed to every reader of a child. `version` is the
// version of the file being read, set by the caller.
// Two outcomes are kept apart: a required child that is missing is noted in `message` and
// `failingNode` (the last one wins) and reading goes on; a child whose text does not convert is
// noted in `error` (the first one wins), and the file being read then fails as a whole: the caller
// of the readers checks `failed()` once the keys are read.
class ReadingContext {
 public:
  virtual ~ReadingContext() = default;

  bool failed() const { return !error.empty(); }

  std::string version;
  std::string message;
  const ptree* failingNode = nullptr;
  std::string error;
};

// The state of one property-tree write, passed to every writer of a child.
class WritingContext {
 public:
  virtual ~WritingContext() = default;
};

// Records "Missing tag <key>" for the node in the context (when given); returns false.
bool reportMissing(const ptree& node, const std::string& key, ReadingContext* context);
// Records "Bad value in tag <key>" in the context (when given) unless an error is already
// recorded; returns false.
bool reportBadValue(const ptree& node, const std::string& key, ReadingContext* context);

// Reads the child at the dotted key (the first one when several match) into `value`. Texts are
// trimmed of blanks, tabs and line breaks (wide texts decoded by toWide); numbers and flags
// convert as a whole in the "C" locale, flags from "1"/"0" or "true"/"false"; a date-time may
// have "T" or a blank between date and time; paths are taken byte for byte.
// Missing child: optional destinations become empty (true); others stay unchanged and the
// context notes "Missing tag <key>" (false). A text that does not convert leaves the destination
// unchanged, is reported through reportBadValue and gives false. Other modules add instances for
// their own types with the two report functions above.
template <typename T>
bool readChild(const ptree& tree, const std::string& key, T& value,
               ReadingContext* context = nullptr);

template <>
bool readChild<std::string>(const ptree&, const std::string&, std::string&, ReadingContext*);
template <>
bool readChild<std::wstring>(const ptree&, const std::string&, std::wstring&, ReadingContext*);
template <>
bool readChild<std::filesystem::path>(const ptree&, const std::string&, std::filesystem::path&,
                                      ReadingContext*);
template <>
bool readChild<int>(const ptree&, const std::string&, int&, ReadingContext*);
template <>
bool readChild<unsigned int>(const ptree&, const std::string&, unsigned int&, ReadingContext*);
template <>
bool readChild<double>(const ptree&, const std::string&, double&, ReadingContext*);
template <>
bool readChild<bool>(const ptree&, const std::string&, bool&, ReadingContext*);
template <>
bool readChild<boost::posix_time::ptime>(const ptree&, const std::string&,
                                         boost::posix_time::ptime&, ReadingContext*);
template <>
bool readChild<std::optional<std::string>>(const ptree&, const std::string&,
                                           std::optional<std::string>&, ReadingContext*);
template <>
bool readChild<std::optional<int>>(const ptree&, const std::string&, std::optional<int>&,
                                   ReadingContext*);
template <>
bool readChild<std::optional<unsigned int>>(const ptree&, const std::string&,
                                            std::optional<unsigned int>&, ReadingContext*);
template <>
bool readChild<std::optional<double>>(const ptree&, const std::string&, std::optional<double>&,
                                      ReadingContext*);
template <>
bool readChild<std::optional<bool>>(const ptree&, const std::string&, std::optional<bool>&,
                                    ReadingContext*);

// A user's text (a name, a description) stored as UTF-8: read like readChild<std::string>, then
// made valid UTF-8 by decoding it as toWide does when it is not (older files hold other
// character sets).
bool readUserText(const ptree& tree, const std::string& key, std::string& value,
                  ReadingContext* context = nullptr);

// The value of a whole text as readChild converts it (surrounding white space allowed); empty
// when it does not convert. Defined for int, unsigned int, double and bool.
template <typename T>
std::optional<T> valueFromText(const std::string& text);

// Appends a new child at the dotted key (creating missing parents, reusing the first existing
// one) holding the value's text, so repeated entries keep their order. Wide texts are stored as
// UTF-8, paths byte for byte, real numbers with 16 significant digits and integers in decimal
// (both in the "C" locale), flags as "true"/"false", a date-time in the ISO extended form.
template <typename T>
void writeChild(ptree& tree, const std::string& key, const T& value,
                WritingContext* context = nullptr);

template <>
void writeChild<std::string>(ptree&, const std::string&, const std::string&, WritingContext*);
template <>
void writeChild<std::wstring>(ptree&, const std::string&, const std::wstring&, WritingContext*);
template <>
void writeChild<std::filesystem::path>(ptree&, const std::string&, const std::filesystem::path&,
                                       WritingContext*);
template <>
void writeChild<int>(ptree&, const std::string&, const int&, WritingContext*);
template <>
void writeChild<unsigned int>(ptree&, const std::string&, const unsigned int&, WritingContext*);
template <>
void writeChild<double>(ptree&, const std::string&, const double&, WritingContext*);
template <>
void writeChild<bool>(ptree&, const std::string&, const bool&, WritingContext*);
template <>
void writeChild<boost::posix_time::ptime>(ptree&, const std::string&,
                                          const boost::posix_time::ptime&, WritingContext*);

// The first direct child of the node under the (undotted) key, in document order; null when none.
const ptree* firstChild(const ptree& node, const std::string& key);
ptree* firstChild(ptree& node, const std::string& key);

// When the source has a child at the dotted key, replaces the destination with a copy of it and
// returns true; otherwise returns false and leaves the destination alone. The object is unused.
bool copyChild(const Serializable& object, const ptree& source, const std::string& key,
               ptree& destination);

}  // namespace KVT
