#pragma once

// The benchmark programs' report: Google Benchmark's console table, plus each benchmark's time
// kept by function name for the ratios against a reference that a program prints after the run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace lvx::testing {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Time { Real, Cpu };
  explicit RatioReporter(Time time = Time::Real) : time_(time) {}

  // Keeps plain runs and, with repetitions, the median (reported after the runs it sums up).
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.aggregate_name.empty() || run.aggregate_name == "median")
        times_[run.run_name.function_name] =
            time_ == Time::Real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
  }

  // The time of the first benchmark over that of the second; 0 when the second has not run.
  double ratio(const std::string& measured, const std::string& reference) const {
    const auto found = times_.find(reference);
    if (found == times_.end() || found->second <= 0) return 0.0;
    const auto own = times_.find(measured);
    return own == times_.end() ? 0.0 : own->second / found->second;
  }

 private:
  Time time_;
  std::map<std::string, double> times_;
};

// Initializes Google Benchmark from the command line; with repetitions, each benchmark runs that
// many times and only its aggregates are reported (medians resist a shared machine's noise).
inline void initializeBenchmarks(int argc, char** argv, int repetitions = 0) {
  std::vector<char*> args(argv, argv + argc);
  std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (repetitions > 0) {
    args.push_back(repeat.data());
    args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}

}  // namespace lvx::testing
