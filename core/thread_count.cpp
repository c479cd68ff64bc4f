/*
 * Chooses the number of threads, kept between 1 and kMaxToolThreads, with a non-empty
 * LVX_MAX_THREADS taking precedence over OpenMP's own figure.
 */
#include "core/thread_count.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "core/environment.h"

namespace KVT {

int clampThreadCount(long long count) {
  return static_cast<int>(std::clamp<long long>(count, 1, kMaxToolThreads));
}

int getMaxThreads() {
  const std::optional<std::string> value = getEnvironmentVariable("LVX_MAX_THREADS");
  if (!value || value->empty()) return clampThreadCount(omp_get_max_threads());
  // Leading decimal digits after blanks and a sign; no digits reads as 0.
  size_t i = 0;
  while (i < value->size() && std::isspace(static_cast<unsigned char>((*value)[i]))) ++i;
  bool negative = false;
  if (i < value->size() && ((*value)[i] == '+' || (*value)[i] == '-'))
    negative = (*value)[i++] == '-';
  long long count = 0;
  // Capping at each digit keeps a long number from overflowing without changing the clamped
  // result. "12x" reads as 12, while "-4" and "abc" both end as 1.
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i)
    count = std::min<long long>(count * 10 + ((*value)[i] - '0'), kMaxToolThreads);
  return clampThreadCount(negative ? -count : count);
}

// OpenMP keeps this setting per calling thread, so the object must be destroyed on the thread that
// created it.
ScopedOpenMPThreads::ScopedOpenMPThreads(int threads) : previous_(omp_get_max_threads()) {
  omp_set_num_threads(clampThreadCount(threads));
}

ScopedOpenMPThreads::~ScopedOpenMPThreads() { omp_set_num_threads(previous_); }

}  // namespace KVT
