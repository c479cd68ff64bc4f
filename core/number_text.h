#pragma once

#include <optional>
#include <string>

namespace KVT {

// The shortest decimal text that reads back as the same double ("0.1", "1.23456789", "1e+300"),
// in the "C" locale whatever the user's: what a tool is given is what the user set. Not-a-number
// and infinities read "nan" and "inf", with a sign when negative.
std::string numberText(double value);

// The value with `digits` significant digits under the printf %g rule ("%.10g" for 10), in the
// "C" locale: for the texts whose digit count a file format or a message fixes.
std::string numberText(double value, int digits);

// The number that the whole text holds (white space around it allowed), read in the "C" locale;
// none for a text that holds anything else.
std::optional<double> numberFromText(const std::string& text);

}  // namespace KVT
