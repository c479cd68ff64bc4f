/*
 * Carries a tool from its argument vector to its saved result. ToolCommandLine turns the arguments
 * into an input, an output and a thread count; CalibHandle resolves the input to an AT, and
 * CalibOutput copies the result at the moment it is constructed. Both delete only an AT they
 * created, not a registered one. Statistics pass through the global statLogs, where thresholds
 * choose between file and console; channel 0 needs an open file before writeStatistic, or at the
 * default thresholds the value goes nowhere.
 */
#include "at/job/tool_frame.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/environment.h"
#include "data/calib.h"
#include "data/object_handles.h"

namespace po = boost::program_options;

namespace KVT {

std::array<StatLog, 2> statLogs;

int clampThreadCount(long long count) {
  return static_cast<int>(std::clamp<long long>(count, 1, kMaxToolThreads));
}

int getMaxThreads() {
  const std::optional<std::string> value = getEnvironmentVariable("LVX_MAX_THREADS");
  if (!value || value->empty()) return clampThreadCount(omp_get_num_procs());
  // Leading decimal digits after blanks and a sign; no digits reads as 0.
  size_t i = 0;
  while (i < value->size() && std::isspace(static_cast<unsigned char>((*value)[i]))) ++i;
  bool negative = false;
  if (i < value->size() && ((*value)[i] == '+' || (*value)[i] == '-'))
    negative = (*value)[i++] == '-';
  long long count = 0;
  // Capping at each digit keeps the product from overflowing however long the number is: "5000"
  // runs through 5, 50 and 500 to 1024.
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i)
    count = std::min<long long>(count * 10 + ((*value)[i] - '0'), kMaxToolThreads);
  // Zero, negative values and text without digits all end up as 1 here.
  return clampThreadCount(negative ? -count : count);
}

std::string elapsedTimeText(double seconds) {
  // The cap keeps the conversion to an integer defined for huge times; 3725.4 s becomes 3725 and
  // prints as "01:02:05".
  const long long whole =
      std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::min(seconds, 1e15)) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                whole % 60);
  return text;
}

int refuseOptionValue(const std::string& name, const std::string& value) {
  std::cerr << "Error: Invalid value " << value << " of option --" << name << std::endl;
  return 1;
}

int refuseOptionValue(const std::string& name, double value) {
  std::ostringstream text;
  // Keeps the decimal point a point whatever the global locale is.
  text.imbue(std::locale::classic());
  text << value;
  return refuseOptionValue(name, text.str());
}

int refuseOptionValue(const std::string& name, int value) {
  return refuseOptionValue(name, std::to_string(value));
}

bool isPointSet(const Vec3& point) { return !(point[0] == 0 && point[1] == 0 && point[2] == 0); }

namespace {

Calib* resolveAT(const std::string& text) {
  Calib* at = resolveObjectHandle<Calib>(text);
  if (!at)
    std::cerr << "Error: \"" << text << "\" is not the handle of an AT of this process"
              << std::endl;
  return at;
}

}  // namespace

CalibHandle::CalibHandle(const std::string& input, uint32_t mask) {
  if (isObjectHandleText(input)) {
    at = resolveAT(input);
    // A handle is taken as already loaded, so the mask has no effect on it.
    loaded = at != nullptr;
    return;
  }
  at = new Calib;
  owned = true;
  // After a failed load the pointer is still set, so test loaded rather than at.
  loaded = at->load(input, mask, true);
}

CalibHandle::~CalibHandle() {
  if (owned) delete at;
}

CalibOutput::CalibOutput(Calib& result, const std::string& output) {
  if (isObjectHandleText(output)) {
    at = resolveAT(output);
    // The registered AT is overwritten here, not in save(), and path stays empty.
    if (at && at != &result) *at = result;
    return;
  }
  // Later changes to the result do not reach this copy; make them through at before save().
  at = new Calib(result);
  owned = true;
  path = output;
}

CalibOutput::~CalibOutput() {
  if (owned) delete at;
}

bool CalibOutput::save() const {
  if (path.empty()) return true;
  return at && at->save(path, Calib::kAllSections);
}

bool StatLog::open(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  // The old file is closed first, so its name can be opened again and a failure leaves no file.
  file_.reset();
  auto file = std::make_unique<std::ofstream>(fileName, std::ios::out | std::ios::trunc);
  if (!*file) return false;
  file_ = std::move(file);
  return true;
}

// Thresholds are plain integers read without a lock; set them before other threads write.
void StatLog::setFileThreshold(int level) { fileThreshold_ = level; }

void StatLog::setConsoleThreshold(int level) { consoleThreshold_ = level; }

template <class T>
void StatLog::put(int level, const T& value) {
  if (level >= fileThreshold_) {
    // The lock covers one value, not a whole line, so pieces written by several threads can
    // interleave.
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
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (file_) file_->flush();
  }
  std::lock_guard<std::mutex> lock(consoleMutex_);
  std::cout.flush();
}

StatLine& StatLine::operator<<(const std::string& text) {
  // A channel other than 0 or 1 throws std::out_of_range.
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

void openStatistics(const std::string& fileName) {
  StatLog& log = statLogs[0];
  log.open(fileName);  // a file that cannot be created leaves the statistics nowhere
  log.setFileThreshold(kStatisticsLevel);
  log.setConsoleThreshold(900);
}

void writeStatistic(const std::string& key, std::uint64_t value) {
  StatLine line{kStatisticsLevel, 0};
  line << key + " " << value;
  line.endLine();
}

// The input and output options keep pointers to this object's members, so a copy of it would still
// parse into the original. LVX_MAX_THREADS is read here, not in parse().
ToolCommandLine::ToolCommandLine(const ToolDescription& description)
    : description_(description),
      options_(std::string(description.caption) + "\nAllowed options", 80, 40) {
  auto add = options_.add_options();
  add("help,h", "produce help message");
  add("input,i", po::value<std::string>(&input_)->default_value("AT.bin"), "input AT filename");
  if (description.hasOutput)
    add("output,o", po::value<std::string>(&output_),
        "output AT filename (default: same as input)");
  if (description.threadOption) {
    const bool omp = std::string(description.threadOption) == "omp";
    add(description.threadOption, po::value<int>()->default_value(getMaxThreads()),
        omp ? "max number of omp threads (default: max)" : "max number of threads (default: max)");
  }
  if (description.hasReportStat) add("report_stat", "report for statistics");
}

// The tool's own options must be added before this call, since an unknown option is a parse error.
// An empty result means the tool goes on; a number is its exit code.
std::optional<int> ToolCommandLine::parse(int argc, const char* const* argv) {
  po::positional_options_description positional;
  positional.add("input", 1);
  if (description_.hasOutput) positional.add("output", 1);
  try {
    po::store(po::command_line_parser(argc, argv).options(options_).positional(positional).run(),
              values_);
    // Fills input_ and output_, which store() alone leaves untouched.
    po::notify(values_);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return 1;
  }
  if (has("help")) return 0;
  if (description_.threadOption) {
    // A given 0 becomes 1 and 5000 becomes 1024.
    threads_ = clampThreadCount(values_[description_.threadOption].as<int>());
    if (std::string(description_.threadOption) == "omp") omp_set_num_threads(threads_);
  }
  if (output_.empty()) output_ = input_;
  return std::nullopt;
}

}  // namespace KVT
