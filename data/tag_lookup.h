#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KVT {

// Typed reads of EXIF tags by key ("Exif.<group>.<tag>"); the rules of photo metadata and of raw
// crops are written against it so that maker-specific cases can be checked without maker files.
struct TagLookup {
  // First component as numerator / denominator.
  std::function<std::optional<double>(const std::string&)> number;
  // Every component with a non-zero denominator; empty when the tag is absent.
  std::function<std::vector<double>(const std::string&)> numbers;
  // The value's text, cut at its first NUL.
  std::function<std::optional<std::string>(const std::string&)> text;
};

}  // namespace KVT
