#pragma once

#include <exception>
#include <vector>

namespace KVT {

class MedianOfEmptyListException : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Median of the values; reorders them. For an even count, the mean of the two middle values.
// Throws MedianOfEmptyListException when there are none.
double median(std::vector<double>& values);

}  // namespace KVT
