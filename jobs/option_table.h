#pragma once

// A tool's command line as one table: each option written once, with its name (on the command
// line and in the tool's parameter group), the member of the tool's Options it fills and its
// help; the member's initial value is the default. The tool's argument parser and the reading of
// its group from a job both come from the table, so whatever the group sets is what runs:
//
//   static const auto table = OptionTable<Options>(ToolDescription{...})
//                                 .value("ratio", &Options::ratio, "max dist ratio")
//                                 .flag("large_distortion", &Options::largeDistortion, "adapt")
//                                 .frameThreads(&Options::threads);
//   table.parse(argc, argv, options, &paths);  // the argument wrapper
//   table.read(group, options);                // a job's parameter group

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/tool_frame.h"
#include "jobs/command_line_options.h"

namespace lvx::jobs {

// The AT named by a tool's command line: "--input" and "--output" (the input when not given).
struct ToolPaths {
  std::filesystem::path input;
  std::filesystem::path output;
};

template <class Options>
class OptionTable {
 public:
  // A tool of the AT tool frame: "--help" and the shared options of the description.
  explicit OptionTable(const KVT::ToolDescription& frame) : frame_(frame) {}
  // A tool that declares every option itself; the caption is the description's first line.
  explicit OptionTable(std::string caption) : caption_(std::move(caption)) {}

  // "--name value" into the member: int or std::uint64_t (an integer of the group), float or
  // double (a real), std::string or std::filesystem::path (a text, taken as written). A name may
  // add a short form ("input,i").
  template <class T>
  OptionTable& value(const char* name, T Options::*member, const char* help);
  // A switch: given on the command line, or true in the group, it sets the member (false by
  // default). It may be given more than once: a job's own words and its group may both hold it.
  OptionTable& flag(const char* name, bool Options::*member, const char* help);
  // A value of `minWords` to `maxWords` words joined by blanks ("--distance 10 200"), so that a
  // command text that carries it unquoted leaves no word over.
  OptionTable& words(const char* name, std::string Options::*member, unsigned minWords,
                     unsigned maxWords, const char* help);
  // Options the tool accepts and ignores: a switch, or a value of type T.
  OptionTable& ignoredFlag(const char* name, const char* help);
  template <class T>
  OptionTable& ignoredValue(const char* name, const char* help);
  // The next positional argument fills the named option (declared before).
  OptionTable& positional(const char* name);
  // Where the frame's thread count and "report_stat" switch go.
  OptionTable& frameThreads(int Options::*member);
  OptionTable& frameReportStat(bool Options::*member);

  // Parses a command line into `options`, which keep their values for what it leaves out; the
  // frame's input and output go to `paths`. Nothing when the tool goes on; otherwise its exit
  // code: 0 for "--help" (nothing printed), 1 after the parser's message on the standard output.
  std::optional<int> parse(int argc, const char* const* argv, Options& options,
                           ToolPaths* paths = nullptr) const;
  std::optional<int> parse(int argc, char** argv, Options& options,
                           ToolPaths* paths = nullptr) const {
    return parse(argc, const_cast<const char* const*>(argv), options, paths);
  }
  // Each option the group sets replaces the member's value; an unset one, or a switch set to
  // false, leaves it. A group option that the table lacks, or binds to a value of another kind,
  // is a table that does not cover its group: std::invalid_argument, never a silent loss.
  void read(const KVT::CommandLineOptions& group, Options& options) const;
  // The same, each Shared option of the group read from `shared`, the group it stands for, when
  // that group sets it (a group of the reconstruction steps shares "double" and "tex_size" with
  // their shared group); none without one.
  void read(const KVT::CommandLineOptions& group, const KVT::CommandLineOptions* shared,
            Options& options) const;
  // The names of the options whose members differ between the two (what tests compare).
  std::vector<std::string> differences(const Options& a, const Options& b) const;

 private:
  struct Entry {
    std::string name;      // without the short form
    KVT::OptionKind kind;  // the kind of group value it takes
    std::function<void(KVT::ToolCommandLine&, Options&)> declare;
    std::function<void(const KVT::CommandLineOptions&, Options&)> read;  // null: ignored
    std::function<bool(const Options&, const Options&)> equal;           // null: ignored
  };
  // The name without its short form: the group's name of the option.
  static std::string longName(const char* name) {
    const std::string spelling(name);
    return spelling.substr(0, spelling.find(','));
  }
  template <class T>
  static Entry entry(const char* name, T Options::*member, KVT::OptionKind kind,
                     std::function<void(KVT::ToolCommandLine&, Options&)> declare,
                     std::function<void(const KVT::CommandLineOptions&, Options&)> read) {
    return {longName(name), kind, std::move(declare), std::move(read),
            [member](const Options& a, const Options& b) { return a.*member == b.*member; }};
  }
  OptionTable& add(Entry entry);

  std::optional<KVT::ToolDescription> frame_;
  std::string caption_;
  std::vector<Entry> entries_;
  std::vector<const char*> positional_;
  int Options::*threads_ = nullptr;
  bool Options::*reportStat_ = nullptr;
};

template <class Options>
OptionTable<Options>& OptionTable<Options>::add(Entry entry) {
  for (const Entry& e : entries_)
    if (e.name == entry.name) throw std::invalid_argument("option bound twice: " + entry.name);
  entries_.push_back(std::move(entry));
  return *this;
}

template <class Options>
template <class T>
OptionTable<Options>& OptionTable<Options>::value(const char* name, T Options::*member,
                                                  const char* help) {
  const auto declare = [=](KVT::ToolCommandLine& c, Options& o) {
    c.value<T>(name, &(o.*member), help);
  };
  const std::string key = longName(name);
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::uint64_t>) {
    return add(entry(name, member, KVT::OptionKind::Int, declare,
                     [=](const KVT::CommandLineOptions& g, Options& o) {
                       if (const auto v = g.intValue(key)) o.*member = static_cast<T>(*v);
                     }));
  } else if constexpr (std::is_floating_point_v<T>) {
    return add(entry(name, member, KVT::OptionKind::Double, declare,
                     [=](const KVT::CommandLineOptions& g, Options& o) {
                       if (const auto v = g.doubleValue(key)) o.*member = static_cast<T>(*v);
                     }));
  } else {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>);
    return add(entry(name, member, KVT::OptionKind::String, declare,
                     [=](const KVT::CommandLineOptions& g, Options& o) {
                       if (const auto v = g.stringValue(key)) o.*member = *v;
                     }));
  }
}

template <class Options>
OptionTable<Options>& OptionTable<Options>::flag(const char* name, bool Options::*member,
                                                 const char* help) {
  if (Options().*member) throw std::invalid_argument(std::string("switch on by default: ") + name);
  const std::string key = longName(name);
  return add(entry(
      name, member, KVT::OptionKind::Bool,
      [=](KVT::ToolCommandLine& c, Options& o) { c.flag(name, &(o.*member), help, true); },
      [=](const KVT::CommandLineOptions& g, Options& o) {
        if (g.boolValue(key).value_or(false)) o.*member = true;
      }));
}

template <class Options>
OptionTable<Options>& OptionTable<Options>::words(const char* name, std::string Options::*member,
                                                  unsigned minWords, unsigned maxWords,
                                                  const char* help) {
  return add(entry(
      name, member, KVT::OptionKind::String,
      [=](KVT::ToolCommandLine& c, Options& o) {
        c.words(name, &(o.*member), minWords, maxWords, help);
      },
      [key = longName(name), member](const KVT::CommandLineOptions& g, Options& o) {
        if (const auto v = g.stringValue(key)) o.*member = *v;
      }));
}

template <class Options>
OptionTable<Options>& OptionTable<Options>::ignoredFlag(const char* name, const char* help) {
  return add({longName(name), KVT::OptionKind::Bool,
              [=](KVT::ToolCommandLine& c, Options&) { c.flag(name, help, true); }, nullptr,
              nullptr});
}

template <class Options>
template <class T>
OptionTable<Options>& OptionTable<Options>::ignoredValue(const char* name, const char* help) {
  const KVT::OptionKind kind = std::is_integral_v<T>         ? KVT::OptionKind::Int
                               : std::is_floating_point_v<T> ? KVT::OptionKind::Double
                                                             : KVT::OptionKind::String;
  return add({longName(name), kind,
              [=](KVT::ToolCommandLine& c, Options&) { c.value<T>(name, nullptr, help); }, nullptr,
              nullptr});
}

template <class Options>
OptionTable<Options>& OptionTable<Options>::positional(const char* name) {
  positional_.push_back(name);
  return *this;
}

template <class Options>
OptionTable<Options>& OptionTable<Options>::frameThreads(int Options::*member) {
  threads_ = member;
  return *this;
}

template <class Options>
OptionTable<Options>& OptionTable<Options>::frameReportStat(bool Options::*member) {
  reportStat_ = member;
  return *this;
}

template <class Options>
std::optional<int> OptionTable<Options>::parse(int argc, const char* const* argv, Options& options,
                                               ToolPaths* paths) const {
  const auto commandLine = frame_ ? std::make_unique<KVT::ToolCommandLine>(*frame_)
                                  : std::make_unique<KVT::ToolCommandLine>(caption_);
  for (const Entry& e : entries_) e.declare(*commandLine, options);
  for (const char* name : positional_) commandLine->positional(name);
  if (const std::optional<int> end = commandLine->parse(argc, argv)) return end;
  if (threads_) options.*threads_ = commandLine->threads();
  if (reportStat_) options.*reportStat_ = commandLine->reportStat();
  if (paths) *paths = {commandLine->input(), commandLine->output()};
  return std::nullopt;
}

template <class Options>
void OptionTable<Options>::read(const KVT::CommandLineOptions& group, Options& options) const {
  read(group, nullptr, options);
}

template <class Options>
void OptionTable<Options>::read(const KVT::CommandLineOptions& group,
                                const KVT::CommandLineOptions* shared, Options& options) const {
  for (const auto& [name, slot] : group.names()) {
    // A Shared option takes its kind and value from the shared group.
    const KVT::CommandLineOptions* from = &group;
    KVT::OptionKind kind = slot.kind;
    if (slot.kind == KVT::OptionKind::Shared) {
      if (!shared) continue;
      const auto stands = shared->names().find(name);
      if (stands == shared->names().end()) continue;
      from = shared;
      kind = stands->second.kind;
    }
    const Entry* bound = nullptr;
    for (const Entry& e : entries_)
      if (e.name == name) bound = &e;
    if (!bound || bound->kind != kind)
      throw std::invalid_argument("the group's option " + name + " binds to no option of its kind");
    if (bound->read) bound->read(*from, options);
  }
}

template <class Options>
std::vector<std::string> OptionTable<Options>::differences(const Options& a,
                                                           const Options& b) const {
  std::vector<std::string> names;
  for (const Entry& e : entries_)
    if (e.equal && !e.equal(a, b)) names.push_back(e.name);
  if (threads_ && a.*threads_ != b.*threads_) names.push_back("(threads)");
  if (reportStat_ && a.*reportStat_ != b.*reportStat_) names.push_back("report_stat");
  return names;
}

}  // namespace lvx::jobs
