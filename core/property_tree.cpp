/*
 * Reads and writes property trees as XML, in plain files, in containers and under file locks, and
 * converts single child values between text and C++ types. A load parses into a separate tree and
 * swaps it in only on success, so a failed load leaves the caller's tree as it was. The readChild
 * specialisations find a child by its dotted key, convert its text and report failures through the
 * optional context; the writeChild ones form a text and append it. Numbers are converted in the
 * "C" locale, so a file does not depend on the user's settings.
 */
#include "core/property_tree.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <locale>
#include <sstream>
#include <tuple>
#include <type_traits>

#include "core/container_file.h"
#include "core/kvt_stream.h"
#include "core/locked_stream.h"
#include "core/number_text.h"
#include "core/part_file.h"
#include "core/property_tree_children.h"
#include "core/property_tree_xml.h"
#include "core/text.h"

namespace KVT {

namespace pt = boost::property_tree;

namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// Parses into a fresh tree so that a failed parse leaves the caller's tree alone.
bool parseInto(std::istream& stream, ptree& tree, bool clearInner) {
  ptree parsed;
  try {
    readPropertyTreeXml(stream, parsed);
  } catch (const pt::ptree_error&) {
    return false;
  }
  // Done before the swap, so the caller receives the tree already cleared of text that stands
  // beside child elements, such as indentation.
  if (clearInner) clearInnerNodeData(parsed);
  tree.swap(parsed);
  return true;
}

// Ends each line with a newline, so a last line without one gains it; an empty stream gives an
// empty text.
std::string linesOf(std::istream& stream) {
  std::string text;
  std::string line;
  while (std::getline(stream, line)) {
    text += line;
    text += '\n';
  }
  return text;
}

// The property-tree library's text conversion (the whole text must convert, surrounding white
// space allowed; flags also as "true"/"false"), in the "C" locale whatever the user's locale.
// The plain decimal forms, without a stream: most values of a file are numbers.
template <typename T>
std::optional<T> convertedPlainNumber(const std::string& text) {
  // No value here means only "not a plain number": converted() then tries its stream, which
  // decides. Turning down a valid text therefore costs time, not the value.
  const char* first = text.data();
  const char* last = first + text.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (first != last && blank(*first)) ++first;
  while (last != first && blank(last[-1])) --last;
  if (first == last) return std::nullopt;
  // from_chars would also take words such as "inf" and "nan"; the character test leaves those to
  // the stream.
  for (const char* c = first; c != last; ++c) {
    const bool decimal = (*c >= '0' && *c <= '9') || *c == '-' || *c == '.';
    // The plus sign is admitted for exponents such as "1e+300". from_chars refuses a leading one,
    // so "+5" goes to the stream as well.
    const bool exponent = std::is_floating_point_v<T> && (*c == 'e' || *c == 'E' || *c == '+');
    if (!decimal && !exponent) return std::nullopt;
  }
  T value{};
  const auto result = std::from_chars(first, last, value);
  // The whole text must be used up: for an int, "1.5" stops at the point and is refused.
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

// Tries the quick way first, then a stream in the classic locale, and gives a value only when
// nothing but white space is left over. Flags skip the quick way, since from_chars has no form for
// bool.
template <typename T>
std::optional<T> converted(const std::string& text) {
  if constexpr (!std::is_same_v<T, bool>) {
    if (const auto value = convertedPlainNumber<T>(text)) return value;
  }
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  T value{};
  if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
    // The stream would take "-1" as the largest value.
    stream >> std::ws;
    if (stream.peek() == '-') return std::nullopt;
  }
  stream >> value;
  // Digits come first, then words: "1" and "0" pass the first read, while "true" fails it, so the
  // state is cleared, the stream goes back to its start and boolalpha reads the word. "2" fails
  // both reads and gives none.
  if constexpr (std::is_same_v<T, bool>) {
    if (stream.fail()) {
      stream.clear();
      stream.seekg(0);
      stream >> std::boolalpha >> value;
    }
  }
  // By the standard, skipping white space on a stream that has already met its end sets the fail
  // flag, which would refuse a good text such as "1".
  if (!stream.eof()) stream >> std::ws;
  // fail() is asked first, because get() sets that flag itself at the end of the text. For "5 mm"
  // the get() finds an "m", so the result is none.
  if (stream.fail() || stream.get() != std::char_traits<char>::eof()) return std::nullopt;
  return value;
}

// True when `text` holds more than `limit` digits in a row.
bool hasLongDigitRun(const std::string& text, std::size_t limit) {
  std::size_t run = 0;
  for (const char c : text) {
    // Any other character starts the count anew: with a limit of 4 a four-digit year passes, and a
    // fifth digit in a row gives true.
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > limit) return true;
  }
  return false;
}

// A missing child and a text that does not convert both give false, but through different reports.
// `value` is assigned only after a good conversion, so a default set by the caller survives either
// failure.
template <typename T>
bool readConverted(const ptree& tree, const std::string& key, T& value, ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  const auto result = converted<T>(child->data());
  if (!result) return reportBadValue(tree, key, context);
  value = *result;
  return true;
}

// An optional destination: a missing child empties it and is no error.
template <typename T>
bool readOptionalConverted(const ptree& tree, const std::string& key, std::optional<T>& value,
                           ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) {
    // Emptied and not left alone, so that an older value cannot pass for one read from this tree.
    value.reset();
    return true;
  }
  const auto result = converted<T>(child->data());
  // A child that is present but malformed is still an error, and the destination then keeps its
  // former content.
  if (!result) return reportBadValue(tree, key, context);
  value = *result;
  return true;
}

// What tree.add_child(key, ptree(text)) does (each parent on the dotted key is the first child
// of that name, or a new one appended), without parsing a path or copying the text twice: large
// files are written through many of these.
void appendText(ptree& tree, const std::string& key, std::string text) {
  // For the key "a.b.c" the loop finds or makes a, then b inside it, and the last line appends c
  // with the text. The last name is always appended, never looked up, so writing one key twice
  // gives two siblings and not a replacement.
  ptree* parent = &tree;
  std::size_t begin = 0;
  for (std::size_t dot; (dot = key.find('.', begin)) != std::string::npos; begin = dot + 1) {
    std::string fragment = key.substr(begin, dot - begin);
    const auto found = parent->find(fragment);
    parent = found == parent->not_found() ? &appendChild(*parent, fragment) : &found->second;
  }
  appendChild(*parent, key.substr(begin)).data() = std::move(text);
}

// "YYYY-MM-DDTHH:MM:SS" without a stream for the common case of a plain time in whole seconds;
// any other time keeps the date library's own text.
std::string isoExtendedText(const boost::posix_time::ptime& value) {
  // Not-a-date-time and the infinities have no calendar fields, so they must leave before the date
  // is split.
  if (value.is_special()) return boost::posix_time::to_iso_extended_string(value);
  const boost::gregorian::date::ymd_type ymd = value.date().year_month_day();
  const boost::posix_time::time_duration time = value.time_of_day();
  // The fixed layout has room for a four-digit year and whole seconds only; a time with a fraction
  // needs the longer text.
  if (time.is_negative() || time.fractional_seconds() != 0 || ymd.year < 1000 || ymd.year > 9999)
    return boost::posix_time::to_iso_extended_string(value);
  // Nineteen characters at fixed places and one byte that is never filled, hence the size less one
  // at the end.
  char text[20];
  const auto put = [&text](int at, long number, int digits) {
    // Fills from the right, lowest digit first, so a short number gets leading zeros: 7 in two
    // places gives "07".
    for (int i = digits - 1; i >= 0; --i, number /= 10) text[at + i] = char('0' + number % 10);
  };
  put(0, ymd.year, 4);
  text[4] = '-';
  put(5, ymd.month, 2);
  text[7] = '-';
  put(8, ymd.day, 2);
  text[10] = 'T';
  put(11, time.hours(), 2);
  text[13] = ':';
  put(14, time.minutes(), 2);
  text[16] = ':';
  put(17, time.seconds(), 2);
  return std::string(text, sizeof text - 1);
}

// Integers in decimal, reals with 16 significant digits in the "C" locale.
template <typename T>
std::string treeNumberText(T value) {
  // Sixteen digits are not the shortest exact text: 0.1 + 0.2 is written "0.3", not
  // "0.30000000000000004".
  if constexpr (std::is_floating_point_v<T>) return KVT::numberText(value, 16);
  // A 64-bit integer takes at most 20 characters with its sign, so the conversion cannot run out
  // of room and its error code is not asked for.
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace

// `text` is assigned only once the container has been accepted; after either failure it keeps its
// old content.
bool readXmlContainer(const std::filesystem::path& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    std::cerr << "Cannot open " << path.string() << std::endl;
    return false;
  }
  KVTInfo info;
  KVTIstream container(file, info, "xml");
  // Asked right after construction, before any line is read, so that a file of another kind is
  // told apart from an empty one.
  if (container.fail()) {
    std::cerr << "Bad file type " << path.string() << std::endl;
    return false;
  }
  text = linesOf(container);
  return true;
}

ContainerWrite writeXmlContainer(const std::filesystem::path& path, const std::string& text) {
  // The text is passed on line by line with a newline after each, which matches the way linesOf
  // reads it back. The loop stops as soon as the container stream fails.
  const FileWrite result = writeContainerFile(path, "xml", [&text](std::ostream& container) {
    std::istringstream lines(text);
    std::string line;
    while (container && std::getline(lines, line)) container << line << '\n';
    return true;
  });
  // Failure to open has its own result and message, so a caller can tell it from a write that
  // broke off, which comes back as Failed.
  if (result == FileWrite::CannotOpen) {
    std::cerr << "Cannot open " << path.string() << std::endl;
    return ContainerWrite::CannotOpen;
  }
  return result == FileWrite::Done ? ContainerWrite::Done : ContainerWrite::Failed;
}

bool savePropertyTree(const ptree& tree, const std::filesystem::path& path, bool enciphered) {
  // Shared by both ways of saving; it turns the library's exception into false, the form in which
  // writePlainFile's callback reports failure.
  const auto writeXml = [&tree](std::ostream& stream) {
    try {
      writePropertyTreeXml(stream, tree);
    } catch (const pt::ptree_error&) {
      return false;
    }
    return true;
  };
  if (enciphered) {
    // The whole XML is built in memory first, so a tree that cannot be written fails before the
    // container file is touched.
    std::ostringstream xml;
    return writeXml(xml) && writeXmlContainer(path, xml.str()) == ContainerWrite::Done;
  }
  return writePlainFile(path, writeXml) == FileWrite::Done;
}

// Both ways end in parseInto with clearing asked for, so inner nodes arrive without text. A plain
// file that cannot be opened gives false silently, whereas readXmlContainer prints a message.
bool loadPropertyTree(ptree& tree, const std::filesystem::path& path, bool enciphered) {
  if (enciphered) {
    std::string text;
    if (!readXmlContainer(path, text)) return false;
    std::istringstream stream(text);
    return parseInto(stream, tree, true);
  }
  std::ifstream file(path);
  if (!file.is_open()) return false;
  return parseInto(file, tree, true);
}

bool savePropertyTreeLocked(const ptree& tree, const std::filesystem::path& path, Timeout timeout) {
  return savePropertyTreeLocked(tree, path, timeout, MoveTarget::Replace);
}

bool savePropertyTreeLocked(const ptree& tree, const std::filesystem::path& path, Timeout timeout,
                            MoveTarget rule) {
  // Under NewOnly the temporary name is unique, so two processes that make the same new file do
  // not write into one temporary file.
  PartFile part =
      rule == MoveTarget::NewOnly ? PartFile(path, PartFile::Unique::Name) : PartFile(path);
  const std::filesystem::path& temporary = part.temporaryPath();
  bool keep = true;
  {
    // The enclosing block ends the stream's life before the commit, so the file is no longer open
    // here when it is moved.
    LockedStream<std::ofstream> stream(temporary, timeout);
    if (!stream.is_open()) {
      std::cerr << "Error: Failed to open " << quoted(temporary) << " for writing property tree"
                << std::endl;
      return false;
    }
    try {
      writePropertyTreeXml(stream, tree);
    } catch (const pt::ptree_error&) {
      keep = false;
    }
    // Closed explicitly so that the last buffered text is written now, and a failure such as a
    // full disk shows in fail() before the file may replace the target.
    stream.close();
    if (stream.fail()) keep = false;
  }
  if (!keep)
    std::cerr << "Error: Failed to write property tree to " << quoted(temporary) << std::endl;
  // Called with keep false too, because commit is also what removes the incomplete temporary file.
  if (part.commit(keep, rule, timeout)) return true;
  std::cerr << "Error: Failed to rename " << quoted(temporary) << " to " << quoted(path)
            << std::endl;
  return false;
}

bool loadPropertyTreeLocked(ptree& tree, const std::filesystem::path& path, Timeout timeout) {
  return loadPropertyTreeLocked(tree, path, timeout, std::cerr);
}

bool loadPropertyTreeLocked(ptree& tree, const std::filesystem::path& path, Timeout timeout,
                            std::ostream& errors) {
  // Folds NotOpened and NotParsed into false; a caller that must tell them apart uses
  // readPropertyTreeLocked.
  return readPropertyTreeLocked(tree, path, timeout, errors) == TreeRead::Done;
}

TreeRead readPropertyTreeLocked(ptree& tree, const std::filesystem::path& path, Timeout timeout,
                                std::ostream& errors) {
  bool ok;
  {
    LockedStream<std::ifstream> stream(path, timeout);
    if (!stream.is_open()) {
      errors << "Error: Failed to open " << quoted(path) << " for reading property tree"
             << std::endl;
      return TreeRead::NotOpened;
    }
    // parseInto already protects its own target from a failed parse. This extra tree covers the
    // close as well: the caller's tree changes only when both have succeeded.
    ptree parsed;
    // With false, text beside child elements is kept here, unlike in loadPropertyTree.
    ok = parseInto(stream, parsed, false);
    stream.close();
    ok = ok && !stream.fail();
    if (ok) tree.swap(parsed);
  }
  if (!ok) errors << "Error: Failed to read property tree from " << quoted(path) << std::endl;
  return ok ? TreeRead::Done : TreeRead::NotParsed;
}

// Clears the text of every node that has children and keeps that of the leaves: a node holding
// blanks and a child "5" loses the blanks, and the 5 stays.
void clearInnerNodeData(ptree& tree) {
  if (!tree.empty() && !tree.data().empty()) tree.data().clear();
  for (auto& child : tree) clearInnerNodeData(child.second);
}

std::string trim(const std::string& text) {
  const char* blanks = "\n\r \t";
  const auto first = text.find_first_not_of(blanks);
  // Text of blanks alone has no first character to keep; returning here keeps npos out of the
  // arithmetic below.
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Reads a leading number and ignores what follows, so "2.5 mm" gives 2.5, and a text without a
// number gives 0. valueFromText<double> is the strict form, which tells a failure from a real
// zero.
double toDouble(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  double value = 0;
  if (!(stream >> value)) return 0;
  return value;
}

template <typename T>
std::optional<T> valueFromText(const std::string& text) {
  return converted<T>(text);
}
// The template's body is in this source file, so other sources can link only to the types
// instantiated here; a further type needs its own line.
template std::optional<int> valueFromText<int>(const std::string&);
template std::optional<unsigned int> valueFromText<unsigned int>(const std::string&);
template std::optional<double> valueFromText<double>(const std::string&);
template std::optional<bool> valueFromText<bool>(const std::string&);

// Goes through the wide form and back to UTF-8, so the text takes the same conversion as a wstring
// child. `value` is left alone when the child is missing.
bool readUserText(const ptree& tree, const std::string& key, std::string& value,
                  ReadingContext* context) {
  std::wstring wide;
  if (!readChild(tree, key, wide, context)) return false;
  value = toUtf8(wide);
  return true;
}

// Returns false so that a reader can return the report itself. Each call overwrites the last, so
// the context names the latest missing tag. It keeps a bare pointer to the node searched, which
// must outlive its use.
bool reportMissing(const ptree& node, const std::string& key, ReadingContext* context) {
  if (context) {
    context->message = "Missing tag <" + key + ">";
    context->failingNode = &node;
  }
  return false;
}

bool reportBadValue(const ptree&, const std::string& key, ReadingContext* context) {
  // Unlike a missing tag, the first bad value is the one kept: a later one does not replace an
  // error already set.
  if (context && context->error.empty()) context->error = "Bad value in tag <" + key + ">";
  return false;
}

template <>
bool readChild<std::string>(const ptree& tree, const std::string& key, std::string& value,
                            ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  // Trimmed, so the layout of the file does not get into the value. A child that is present but
  // blank is a valid empty string, not a missing one.
  value = trim(child->data());
  return true;
}

template <>
bool readChild<std::wstring>(const ptree& tree, const std::string& key, std::wstring& value,
                             ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  value = toWide(trim(child->data()));
  return true;
}

template <>
bool readChild<std::filesystem::path>(const ptree& tree, const std::string& key,
                                      std::filesystem::path& value, ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  // Without the trim, a path placed on a line of its own would carry the line breaks into the file
  // name.
  value = std::filesystem::path(trim(child->data()));
  return true;
}

// The int, unsigned int, double and bool readers differ only in their type, which selects the
// rules in converted().
template <>
bool readChild<int>(const ptree& tree, const std::string& key, int& value,
                    ReadingContext* context) {
  return readConverted(tree, key, value, context);
}

template <>
bool readChild<unsigned int>(const ptree& tree, const std::string& key, unsigned int& value,
                             ReadingContext* context) {
  return readConverted(tree, key, value, context);
}

template <>
bool readChild<double>(const ptree& tree, const std::string& key, double& value,
                       ReadingContext* context) {
  return readConverted(tree, key, value, context);
}

template <>
bool readChild<bool>(const ptree& tree, const std::string& key, bool& value,
                     ReadingContext* context) {
  return readConverted(tree, key, value, context);
}

template <>
bool readChild<boost::posix_time::ptime>(const ptree& tree, const std::string& key,
                                         boost::posix_time::ptime& value, ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  std::string text = trim(child->data());
  // time_from_string expects a space between date and time, so the "T" that writeChild puts there
  // is replaced; a text that already has the space is read the same way.
  std::replace(text.begin(), text.end(), 'T', ' ');
  // "YYYY-MM-DD HH:MM:SS.fffffffff" at the longest; the parser's number casts would overflow on
  // longer digit runs.
  if (text.size() > 29) return reportBadValue(tree, key, context);
  // The date fields are cast to 16-bit numbers, which five digits overflow.
  if (hasLongDigitRun(text.substr(0, text.find(' ')), 4)) return reportBadValue(tree, key, context);
  // The date library reports a malformed text by throwing; the catch makes it an ordinary bad
  // value, and `value` keeps its old content.
  try {
    value = boost::posix_time::time_from_string(text);
  } catch (const std::exception&) {
    return reportBadValue(tree, key, context);
  }
  return true;
}

// Any text is a valid string, so there is nothing to report and the context goes unused. A blank
// child gives an empty string, while a missing one gives an empty optional.
template <>
bool readChild<std::optional<std::string>>(const ptree& tree, const std::string& key,
                                           std::optional<std::string>& value, ReadingContext*) {
  const auto child = tree.get_child_optional(key);
  if (!child) {
    value.reset();
    return true;
  }
  value = trim(child->data());
  return true;
}

template <>
bool readChild<std::optional<int>>(const ptree& tree, const std::string& key,
                                   std::optional<int>& value, ReadingContext* context) {
  return readOptionalConverted(tree, key, value, context);
}

template <>
bool readChild<std::optional<unsigned int>>(const ptree& tree, const std::string& key,
                                            std::optional<unsigned int>& value,
                                            ReadingContext* context) {
  return readOptionalConverted(tree, key, value, context);
}

template <>
bool readChild<std::optional<double>>(const ptree& tree, const std::string& key,
                                      std::optional<double>& value, ReadingContext* context) {
  return readOptionalConverted(tree, key, value, context);
}

template <>
bool readChild<std::optional<bool>>(const ptree& tree, const std::string& key,
                                    std::optional<bool>& value, ReadingContext* context) {
  return readOptionalConverted(tree, key, value, context);
}

// The text is stored as it is; blanks at its ends enter the tree, but readChild trims them on the
// way back.
template <>
void writeChild<std::string>(ptree& tree, const std::string& key, const std::string& value,
                             WritingContext*) {
  appendText(tree, key, value);
}

template <>
void writeChild<std::wstring>(ptree& tree, const std::string& key, const std::wstring& value,
                              WritingContext*) {
  appendText(tree, key, toUtf8(value));
}

template <>
void writeChild<std::filesystem::path>(ptree& tree, const std::string& key,
                                       const std::filesystem::path& value, WritingContext*) {
  // string() gives the bare text; streaming a path would add quotation marks, which readChild does
  // not take off.
  appendText(tree, key, value.string());
}

template <>
void writeChild<int>(ptree& tree, const std::string& key, const int& value, WritingContext*) {
  appendText(tree, key, treeNumberText(value));
}

template <>
void writeChild<unsigned int>(ptree& tree, const std::string& key, const unsigned int& value,
                              WritingContext*) {
  appendText(tree, key, treeNumberText(value));
}

template <>
void writeChild<double>(ptree& tree, const std::string& key, const double& value, WritingContext*) {
  appendText(tree, key, treeNumberText(value));
}

template <>
void writeChild<bool>(ptree& tree, const std::string& key, const bool& value, WritingContext*) {
  // converted() reads back these words as well as 1 and 0, so either form in a file is understood.
  appendText(tree, key, value ? "true" : "false");
}

template <>
void writeChild<boost::posix_time::ptime>(ptree& tree, const std::string& key,
                                          const boost::posix_time::ptime& value, WritingContext*) {
  appendText(tree, key, isoExtendedText(value));
}

// Looks at direct children only, in their order in the tree, and compares the whole name: a dot in
// `key` is an ordinary character here, unlike in get_child_optional. Null when no name matches.
const ptree* firstChild(const ptree& node, const std::string& key) {
  for (const auto& child : node)
    if (child.first == key) return &child.second;
  return nullptr;
}

ptree* firstChild(ptree& node, const std::string& key) {
  for (auto& child : node)
    if (child.first == key) return &child.second;
  return nullptr;
}

// Adds a child even when one of that name exists, and does not split the key at dots. The
// reference is to the node inside the tree, so the caller can fill it afterwards.
ptree& appendChild(ptree& node, const std::string& key) {
  // The pair's tree is made in place; push_back then copies it once.
  return node
      .push_back(ptree::value_type(std::piecewise_construct, std::forward_as_tuple(key),
                                   std::forward_as_tuple()))
      ->second;
}

bool copyChild(const Serializable&, const ptree& source, const std::string& key,
               ptree& destination) {
  const auto child = source.get_child_optional(key);
  if (!child) return false;
  // Copied in full before the destination changes, so the destination may even be part of
  // `source`. When the child is missing, the destination is left as it was.
  ptree copy = *child;
  destination.swap(copy);
  return true;
}

}  // namespace KVT
