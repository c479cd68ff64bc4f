#pragma once

#include <cstddef>
#include <string>

namespace KVT {

// Reads of definition texts that behave like scanf's "%lf" and "%d" (leading white space
// skipped) but always in the "C" locale, whatever locale the program has set. On success `pos`
// moves past the number.
bool scanDouble(const std::string& text, std::size_t& pos, double& value);
bool scanInt(const std::string& text, std::size_t& pos, int& value);

}  // namespace KVT
