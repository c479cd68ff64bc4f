#pragma once

#include <istream>
#include <string>

namespace KVT {

// UTF-8 form of a wide text; code units that are not valid Unicode are dropped. Never throws.
std::string toUtf8(const std::wstring& text);

// Decodes narrow text that comes from outside (command lines, environment, old files): as UTF-8
// when it is valid UTF-8, else in the character set of the user's locale, else as ISO-8859-1.
// Never throws.
std::wstring toWide(const std::string& text);

// The text with the ASCII letters lower-cased; other bytes, UTF-8 sequences included, unchanged.
std::string asciiLowerCase(std::string text);

// Reads the text between the next two double quotes, skipping whatever precedes the opening one.
// False, with the stream failed, when the stream ends before the closing quote.
bool readQuoted(std::istream& in, std::string& text);

// The text with &, <, >, " and ' replaced by XML character entities, fit for element text and
// attribute values alike.
std::string xmlEscaped(const std::string& text);

}  // namespace KVT
