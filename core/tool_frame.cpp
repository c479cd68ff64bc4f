/*
 * Parses a tool's command line, words its refusals and elapsed times, and writes its statistics.
 * ToolCommandLine gathers declarations in its Parser; parse() stores the arguments there, fills
 * the declared targets and then copies the shared results into its own members, so options must be
 * declared before parse() and their targets must still exist then. Statistics pass from StatLine
 * through the shared statLogs to a StatLog, which holds the level against the threshold of each
 * destination.
 */
#include "core/tool_frame.h"

#include <boost/program_options.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/identity.h"
#include "core/path_utils.h"

namespace po = boost::program_options;

namespace KVT {

std::array<StatLog, 2> statLogs;

std::string elapsedTimeText(double seconds) {
  // Casting a NaN, an infinity or a number too large for long long is undefined, hence the finite
  // test and the cap of 1e15.
  const long long whole =
      std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::min(seconds, 1e15)) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                whole % 60);
  return text;
}

int printRefusal(const OptionRefusal& refusal) {
  if (!refusal.line.empty())
    (refusal.onStandardOutput ? std::cout : std::cerr) << refusal.line << std::endl;
  return 1;
}

OptionRefusal invalidOptionValue(const std::string& name, const std::string& value) {
  return {"Error: Invalid value " + value + " of option --" + name};
}

OptionRefusal invalidOptionValue(const std::string& name, double value) {
  std::ostringstream text;
  // Keeps the decimal point and leaves out digit grouping whatever the global locale is; the
  // default precision of six digits shows 0.12345678 as 0.123457.
  text.imbue(std::locale::classic());
  text << value;
  return invalidOptionValue(name, text.str());
}

OptionRefusal invalidOptionValue(const std::string& name, int value) {
  return invalidOptionValue(name, std::to_string(value));
}

std::optional<OptionRefusal> containerFileRefusal(const std::filesystem::path& path) {
  if (lowerCaseExtension(path) == kvtExtension()) return std::nullopt;
  return OptionRefusal{"Bad file extension"};
}

int refuseOptionValue(const std::string& name, const std::string& value) {
  return printRefusal(invalidOptionValue(name, value));
}

int refuseOptionValue(const std::string& name, double value) {
  return printRefusal(invalidOptionValue(name, value));
}

int refuseOptionValue(const std::string& name, int value) {
  return printRefusal(invalidOptionValue(name, value));
}

bool StatLog::open(const std::filesystem::path& fileName) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  // The old file closes before the new one is created, so opening the same name again truncates a
  // finished file, not one with text still buffered.
  file_.reset();
  auto file = std::make_unique<std::ofstream>(fileName, std::ios::out | std::ios::trunc);
  if (!*file) return false;
  file_ = std::move(file);
  return true;
}

void StatLog::close() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  file_.reset();
}

void StatLog::setFileThreshold(int level) { fileThreshold_ = level; }

void StatLog::setConsoleThreshold(int level) { consoleThreshold_ = level; }

template <class T>
void StatLog::put(int level, const T& value) {
  // The two tests are independent: with the default thresholds, level 950 reaches file and
  // console, 800 the file alone and 799 neither.
  if (level >= fileThreshold_) {
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (file_) *file_ << value;
  }
  if (level >= consoleThreshold_) {
    std::lock_guard<std::mutex> lock(consoleMutex_);
    std::cout << value;
  }
}

void StatLog::write(int level, const std::string& text) { put(level, text); }

void StatLog::write(int level, std::uint64_t value) { put(level, value); }

void StatLog::flush() {
  {
    // The inner block gives the file lock back before the console lock is taken; put() likewise
    // never holds both.
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (file_) file_->flush();
  }
  std::lock_guard<std::mutex> lock(consoleMutex_);
  std::cout.flush();
}

StatLine& StatLine::operator<<(const std::string& text) {
  statLogs.at(channel).write(level, text);
  return *this;
}

StatLine& StatLine::operator<<(std::uint64_t value) {
  statLogs.at(channel).write(level, value);
  return *this;
}

void StatLine::endLine() {
  StatLog& log = statLogs.at(channel);
  log.write(level, std::string("\n"));
  log.flush();
}

ScopedStatistics::ScopedStatistics(const std::filesystem::path& fileName) {
  StatLog& log = statLogs[0];
  log.open(fileName);  // a file that cannot be created leaves the statistics nowhere
  log.setFileThreshold(kStatisticsLevel);
  log.setConsoleThreshold(900);
}

// The thresholds stay as the constructor set them. Scopes on this channel do not nest: an inner
// one replaces the outer one's file and leaves none behind.
ScopedStatistics::~ScopedStatistics() { statLogs[0].close(); }

void writeStatistic(const std::string& key, std::uint64_t value) {
  StatLine line{kStatisticsLevel, 0};
  line << key + " " << value;
  line.endLine();
}

namespace {

// A text option of a bounded number of words.
class BoundedWords : public po::typed_value<std::vector<std::string>> {
 public:
  BoundedWords(std::vector<std::string>* store, unsigned minWords, unsigned maxWords)
      : po::typed_value<std::vector<std::string>>(store), min_(minWords), max_(maxWords) {}
  // The parser asks for these limits to decide how many words belong to the option; 1 and 2 let
  // "--distance 10 200" take both numbers.
  unsigned min_tokens() const override { return min_; }
  unsigned max_tokens() const override { return max_; }

 private:
  unsigned min_;
  unsigned max_;
};

// Paths are taken as written: the parser's own reading of a path would strip quotes.
template <class T>
struct Stored {
  using Type = T;
  static po::typed_value<T>* make(T* target) { return po::value<T>(target); }
};

template <>
struct Stored<std::filesystem::path> {
  static po::typed_value<std::string>* make(std::filesystem::path* target) {
    return po::value<std::string>()->notifier([target](const std::string& text) {
      if (target) *target = text;
    });
  }
};

}  // namespace

// Defined here so that the header needs no Boost. The parser fills input and output as plain
// strings, and parse() turns them into paths.
struct ToolCommandLine::Parser {
  explicit Parser(const std::string& caption) : options(caption + "\nAllowed options", 80, 40) {}

  po::options_description options;
  po::positional_options_description positional;
  po::variables_map values;
  std::string input;
  std::string output;
};

ToolCommandLine::ToolCommandLine(const std::string& caption)
    : parser_(std::make_unique<Parser>(caption)) {
  parser_->options.add_options()("help,h", "produce help message");
}

ToolCommandLine::ToolCommandLine(const ToolDescription& description)
    : ToolCommandLine(std::string(description.caption)) {
  description_ = description;
  auto add = parser_->options.add_options();
  add("input,i", po::value<std::string>(&parser_->input)->default_value("AT.bin"),
      "input AT filename");
  // The order of the add() calls sets the positions: the first bare word is the input, the second
  // the output. A bare word beyond the declared positions is a parse error.
  parser_->positional.add("input", 1);
  if (description.hasOutput) {
    add("output,o", po::value<std::string>(&parser_->output),
        "output AT filename (default: same as input)");
    parser_->positional.add("output", 1);
  }
  if (description.threadOption) {
    const bool omp = std::string(description.threadOption) == "omp";
    add(description.threadOption, po::value<int>()->default_value(getMaxThreads()),
        omp ? "max number of omp threads (default: max)" : "max number of threads (default: max)");
  }
  if (description.hasReportStat) add("report_stat", "report for statistics");
}

ToolCommandLine::~ToolCommandLine() = default;

ToolCommandLine& ToolCommandLine::flag(const char* name, const char* help, bool repeatable) {
  // A list option that takes no words may occur again without adding anything, whereas a plain
  // switch given twice is a parse error.
  if (repeatable)
    parser_->options.add_options()(
        name, po::value<std::vector<std::string>>()->zero_tokens()->composing(), help);
  else
    parser_->options.add_options()(name, help);
  return *this;
}

ToolCommandLine& ToolCommandLine::flag(const char* name, bool* target, const char* help,
                                       bool repeatable) {
  // The notifier runs only when the switch was given; bool_switch has a default of false and so
  // overwrites target when it is absent.
  if (repeatable)
    parser_->options.add_options()(
        name,
        po::value<std::vector<std::string>>()->zero_tokens()->composing()->notifier(
            [target](const std::vector<std::string>&) { *target = true; }),
        help);
  else
    parser_->options.add_options()(name, po::bool_switch(target), help);
  return *this;
}

template <class T>
ToolCommandLine& ToolCommandLine::value(const char* name, T* target, const char* help) {
  parser_->options.add_options()(name, Stored<T>::make(target), help);
  return *this;
}

template <class T>
ToolCommandLine& ToolCommandLine::value(const char* name, T* target, const T& defaultValue,
                                        const char* help) {
  // A path option is held by the parser as a string, so its default must be one too.
  if constexpr (std::is_same_v<T, std::filesystem::path>)
    parser_->options.add_options()(
        name, Stored<T>::make(target)->default_value(defaultValue.string()), help);
  else
    parser_->options.add_options()(name, Stored<T>::make(target)->default_value(defaultValue),
                                   help);
  return *this;
}

ToolCommandLine& ToolCommandLine::words(const char* name, std::string* target, unsigned minWords,
                                        unsigned maxWords, const char* help) {
  // The options description takes ownership of this pointer. With no store given, the notifier
  // alone delivers the words: "10" and "200" become "10 200".
  auto* value = new BoundedWords(nullptr, minWords, maxWords);
  value->notifier([target](const std::vector<std::string>& words) {
    target->clear();
    for (std::size_t i = 0; i < words.size(); ++i) *target += (i ? " " : "") + words[i];
  });
  parser_->options.add_options()(name, value, help);
  return *this;
}

ToolCommandLine& ToolCommandLine::positional(const char* name) {
  parser_->positional.add(name, 1);
  return *this;
}

std::optional<int> ToolCommandLine::parse(int argc, const char* const* argv) {
  po::variables_map& values = parser_->values;
  try {
    po::store(po::command_line_parser(argc, argv)
                  .options(parser_->options)
                  .positional(parser_->positional)
                  .run(),
              values);
    // Targets are written only here, after the whole line has been parsed and converted, so a bad
    // argument leaves them as they were.
    po::notify(values);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return 1;
  }
  // Targets are already filled at this point, but input(), output() and threads() still hold their
  // initial values when help ends the call.
  if (has("help")) return 0;
  // The option name doubles as the key of its value, so a description must give it without a short
  // form such as ",t".
  if (description_ && description_->threadOption)
    threads_ = clampThreadCount(values[description_->threadOption].as<int>());
  if (parser_->output.empty()) parser_->output = parser_->input;
  input_ = parser_->input;
  output_ = parser_->output;
  return std::nullopt;
}

// An option with a default counts as present even when the user left it out. That covers "input"
// and non-repeatable switches with a target, so read the target of those instead.
bool ToolCommandLine::has(const char* name) const { return parser_->values.count(name) != 0; }

// The template bodies live in this source file, so other files can link only against the types
// instantiated here; a new T needs its own line.
#define LVX_TOOL_VALUE(T)                                                            \
  template ToolCommandLine& ToolCommandLine::value<T>(const char*, T*, const char*); \
  template ToolCommandLine& ToolCommandLine::value<T>(const char*, T*, const T&, const char*);
LVX_TOOL_VALUE(int)
LVX_TOOL_VALUE(float)
LVX_TOOL_VALUE(double)
LVX_TOOL_VALUE(std::uint64_t)
LVX_TOOL_VALUE(std::string)
LVX_TOOL_VALUE(std::filesystem::path)
#undef LVX_TOOL_VALUE

}  // namespace KVT
