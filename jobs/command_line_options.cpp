#include "jobs/command_line_options.h"

#include "core/number_text.h"

#include <stdexcept>
#include <unordered_map>

namespace KVT {

namespace {

const char* kindName(OptionKind kind) {
  switch (kind) {
    case OptionKind::Bool:
      return "bool";
    case OptionKind::Int:
      return "int";
    case OptionKind::Double:
      return "double";
    case OptionKind::String:
      return "string";
    case OptionKind::Shared:
      return "shared";
  }
  return "?";
}

}  // namespace

CommandLineOptions::CommandLineOptions(const OptionNameTable& table) {
  int counts[4] = {0, 0, 0, 0};
  for (int row = 0; row < 5; ++row) {
    for (int i = 0; i < 10 && table[row][i] && *table[row][i]; ++i) {
      const auto kind = static_cast<OptionKind>(row);
      if (!names_.emplace(table[row][i], Slot{kind, i}).second)
        throw std::invalid_argument(std::string("option name twice in a table: ") + table[row][i]);
      if (row < 4) counts[row] = i + 1;
    }
  }
  bools_.resize(counts[0]);
  ints_.resize(counts[1]);
  doubles_.resize(counts[2]);
  strings_.resize(counts[3]);
}

const CommandLineOptions::Slot& CommandLineOptions::slot(const std::string& name,
                                                         OptionKind kind) const {
  const auto found = names_.find(name);
  if (found == names_.end()) throw std::invalid_argument("unknown option: " + name);
  if (found->second.kind != kind)
    throw std::invalid_argument("option " + name + " is not of kind " + kindName(kind));
  return found->second;
}

std::optional<bool> CommandLineOptions::boolValue(const std::string& name) const {
  return bools_[slot(name, OptionKind::Bool).index];
}
std::optional<int> CommandLineOptions::intValue(const std::string& name) const {
  return ints_[slot(name, OptionKind::Int).index];
}
std::optional<double> CommandLineOptions::doubleValue(const std::string& name) const {
  return doubles_[slot(name, OptionKind::Double).index];
}
std::optional<int> CommandLineOptions::getInt(const std::string& name) const {
  const auto found = names_.find(name);
  if (found == names_.end() || found->second.kind != OptionKind::Int) return std::nullopt;
  return ints_[found->second.index];
}
std::optional<double> CommandLineOptions::getDouble(const std::string& name) const {
  const auto found = names_.find(name);
  if (found == names_.end() || found->second.kind != OptionKind::Double) return std::nullopt;
  return doubles_[found->second.index];
}
std::optional<std::string> CommandLineOptions::stringValue(const std::string& name) const {
  return strings_[slot(name, OptionKind::String).index];
}
void CommandLineOptions::setBool(const std::string& name, std::optional<bool> value) {
  bools_[slot(name, OptionKind::Bool).index] = value;
}
void CommandLineOptions::setInt(const std::string& name, std::optional<int> value) {
  ints_[slot(name, OptionKind::Int).index] = value;
}
void CommandLineOptions::setDouble(const std::string& name, std::optional<double> value) {
  doubles_[slot(name, OptionKind::Double).index] = value;
}
void CommandLineOptions::setString(const std::string& name, std::optional<std::string> value) {
  strings_[slot(name, OptionKind::String).index] = std::move(value);
}

bool CommandLineOptions::operator==(const CommandLineOptions& other) const {
  return bools_ == other.bools_ && ints_ == other.ints_ && doubles_ == other.doubles_ &&
         strings_ == other.strings_;
}

void CommandLineOptions::save(ptree& node) const {
  writeVersion(node, 1);
  for (const auto& [name, s] : names_) {
    switch (s.kind) {
      case OptionKind::Bool:
        if (bools_[s.index]) writeChild(node, name, *bools_[s.index]);
        break;
      case OptionKind::Int:
        if (ints_[s.index]) writeChild(node, name, *ints_[s.index]);
        break;
      case OptionKind::Double:
        if (doubles_[s.index]) writeChild(node, name, *doubles_[s.index]);
        break;
      case OptionKind::String:
        if (strings_[s.index]) writeChild(node, name, *strings_[s.index]);
        break;
      case OptionKind::Shared:
        break;
    }
  }
}

bool CommandLineOptions::load(const ptree& node) {
  // One pass over the children keeps the first child of each name, however many there are.
  std::unordered_map<std::string, const ptree*> first;
  for (const auto& child : node)
    if (names_.count(child.first)) first.emplace(child.first, &child.second);
  for (const auto& [name, s] : names_) {
    const auto found = first.find(name);
    const ptree* child = found == first.end() ? nullptr : found->second;
    switch (s.kind) {
      case OptionKind::Bool:
        bools_[s.index] = child ? valueFromText<bool>(child->data()) : std::nullopt;
        break;
      case OptionKind::Int:
        ints_[s.index] = child ? valueFromText<int>(child->data()) : std::nullopt;
        break;
      case OptionKind::Double:
        doubles_[s.index] = child ? valueFromText<double>(child->data()) : std::nullopt;
        break;
      case OptionKind::String:
        strings_[s.index] = child ? std::optional<std::string>(child->data()) : std::nullopt;
        break;
      case OptionKind::Shared:
        break;
    }
  }
  return true;
}

std::vector<std::string> CommandLineOptions::optionArguments(const NameMap::value_type& entry,
                                                             const CommandLineOptions* shared,
                                                             RealDigits digits) const {
  const auto& [name, s] = entry;
  switch (s.kind) {
    case OptionKind::Bool:
      if (bools_[s.index].value_or(false)) return {"--" + name};
      return {};
    case OptionKind::Int:
      if (ints_[s.index]) return {"--" + name, std::to_string(*ints_[s.index])};
      return {};
    case OptionKind::Double:
      if (doubles_[s.index])
        return {"--" + name, digits == RealDigits::Six ? numberText(*doubles_[s.index], 6)
                                                       : numberText(*doubles_[s.index])};
      return {};
    case OptionKind::String:
      if (strings_[s.index]) return {"--" + name, *strings_[s.index]};
      return {};
    case OptionKind::Shared:
      if (!shared) return {};
      if (const auto found = shared->names_.find(name); found != shared->names_.end())
        return shared->optionArguments(*found, nullptr, digits);
      return {};
  }
  return {};
}

std::string CommandLineOptions::formatOption(const NameMap::value_type& entry,
                                             const CommandLineOptions* shared) const {
  std::string text;
  for (const std::string& argument : optionArguments(entry, shared, RealDigits::Six))
    text += " " + argument;
  return text;
}

std::string CommandLineOptions::optionText(const std::string& name,
                                           const CommandLineOptions* shared) const {
  const auto found = names_.find(name);
  return found == names_.end() ? std::string() : formatOption(*found, shared);
}

std::string CommandLineOptions::toCommandLine(const CommandLineOptions* shared,
                                              const std::set<std::string>& exclusions) const {
  std::string text;
  for (const auto& entry : names_)
    if (!exclusions.count(entry.first)) text += formatOption(entry, shared);
  return text;
}

std::vector<std::string> CommandLineOptions::toArguments(
    const CommandLineOptions* shared, const std::set<std::string>& exclusions) const {
  std::vector<std::string> arguments;
  for (const auto& entry : names_) {
    if (exclusions.count(entry.first)) continue;
    for (std::string& argument : optionArguments(entry, shared, RealDigits::All))
      arguments.push_back(std::move(argument));
  }
  return arguments;
}

void readOptionalString(const ptree& tree, const std::string& key,
                        std::optional<std::string>& value) {
  const auto child = tree.get_child_optional(key);
  if (child)
    value = child->data();
  else
    value.reset();
}

}  // namespace KVT
