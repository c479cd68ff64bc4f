#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/serializable.h"

namespace KVT {

// Kind of an option of a bag. A Shared option holds no value: on a command line it takes its
// text from the option of the same name in a second bag, the shared bag.
enum class OptionKind : int { Bool = 0, Int = 1, Double = 2, String = 3, Shared = 4 };

// Names of a bag, one row per kind in kind order, each row of ten slots filled from the start; a
// row ends at its first null or empty slot. A name's index is its position in its row.
using OptionNameTable = const char* const[5][10];

// A named set of typed, optional processing options: stored as one property-tree element with a
// child per set option, rendered as the option part of a tool's command line (" --name value").
// An unset option is absent from both, so the tool applies its own default; a bag holds no
// defaults. Values are reached by name; a name the table lacks, or of another kind, is a caller's
// mistake (std::invalid_argument).
class CommandLineOptions : public Serializable {
 public:
  struct Slot {
    OptionKind kind;
    int index;
  };
  using NameMap = std::map<std::string, Slot>;

  // Every value unset. Throws std::invalid_argument when a name stands twice in the table.
  explicit CommandLineOptions(const OptionNameTable& table);
  CommandLineOptions(const CommandLineOptions&) = default;
  CommandLineOptions& operator=(const CommandLineOptions&) = default;
  virtual ~CommandLineOptions() = default;

  // The table's names, in byte-wise order, with their kind and index.
  const NameMap& names() const { return names_; }

  std::optional<bool> boolValue(const std::string& name) const;
  std::optional<int> intValue(const std::string& name) const;
  std::optional<double> doubleValue(const std::string& name) const;
  std::optional<std::string> stringValue(const std::string& name) const;
  // Reads that never throw: unset also when the table lacks the name or gives it another kind, so
  // a caller can fall back on its own value whatever a stored set holds.
  std::optional<int> getInt(const std::string& name) const;
  std::optional<double> getDouble(const std::string& name) const;
  void setBool(const std::string& name, std::optional<bool> value);
  void setInt(const std::string& name, std::optional<int> value);
  void setDouble(const std::string& name, std::optional<double> value);
  void setString(const std::string& name, std::optional<std::string> value);

  // Equal when every value slot is unset in both or set in both to equal values (a NaN is never
  // equal). Meant for two bags of one table; names and Shared options take no part.
  bool operator==(const CommandLineOptions& other) const;
  bool operator!=(const CommandLineOptions& other) const { return !(*this == other); }

  // Appends the version attribute "1", then one child per set option in name order: "true" or
  // "false", a decimal integer, a real number with 16 significant digits, or the text unchanged.
  void save(ptree& node) const override;
  // Each option of kinds Bool to String takes the first child of its name; it becomes unset when
  // there is none or when the child's whole text does not convert (flags "1"/"0" or
  // "true"/"false"; integers within 32 bits; strings as they are, an empty one set). Never fails.
  bool load(const ptree& node) override;

  // The command-line text of one option, empty when it is unset: " --name" for a true flag (a
  // false one gives nothing), " --name value" otherwise (reals with 6 significant digits, strings
  // unquoted). A Shared option renders as the shared bag's option of that name, or nothing.
  std::string formatOption(const NameMap::value_type& entry,
                           const CommandLineOptions* shared) const;
  // formatOption of the named option; empty when the table has no such name.
  std::string optionText(const std::string& name, const CommandLineOptions* shared) const;
  // The options in name order, leaving out the excluded names, joined without separator: empty
  // or beginning with a blank.
  std::string toCommandLine(const CommandLineOptions* shared = nullptr,
                            const std::set<std::string>& exclusions = {}) const;
  // The same options as separate arguments ("--name", then the value as one argument), for a
  // tool started with an argument vector: a value holding blanks stays one argument, and a real
  // keeps every digit (the shortest text that reads back the same), so that the tool parses
  // what the bag holds.
  std::vector<std::string> toArguments(const CommandLineOptions* shared = nullptr,
                                       const std::set<std::string>& exclusions = {}) const;

 private:
  enum class RealDigits { Six, All };
  std::vector<std::string> optionArguments(const NameMap::value_type& entry,
                                           const CommandLineOptions* shared,
                                           RealDigits digits) const;
  const Slot& slot(const std::string& name, OptionKind kind) const;

  NameMap names_;
  std::vector<std::optional<bool>> bools_;
  std::vector<std::optional<int>> ints_;
  std::vector<std::optional<double>> doubles_;
  std::vector<std::optional<std::string>> strings_;
};

// The text of the first child at the key, unchanged (not trimmed), or unset when there is none.
void readOptionalString(const ptree& tree, const std::string& key,
                        std::optional<std::string>& value);

}  // namespace KVT
