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
// The same for whole numbers: for an even count, the lower middle value plus half the gap to the
// upper one, rounded down (3 and 6 give 4).
int median(std::vector<int>& values);

}  // namespace KVT
