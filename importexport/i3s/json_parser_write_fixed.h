#pragma once

// The JSON writer of the scene layer documents. Unlike the property-tree library's own writer,
// which quotes every leaf, it writes a leaf whose text reads as a boolean, a number or null as a
// bare literal, and every number that is not a 32-bit integer in fixed notation with exactly 16
// decimals. The layout of a tree:
// - the root is always an object (children with empty keys become members keyed "");
// - a deeper node without children is a value written from its text;
// - a deeper node whose children all have empty keys is an array, any other an object whose
//   members keep the children's order (repeated keys repeat).
// Leaf texts, in this order of rules: "true" and "false" bare; a text that converts completely to
// a 32-bit int (surrounding white space, a sign and leading zeros allowed) as that integer; one
// that converts completely to a double as fixed with 16 decimals; "null" bare; anything else as
// a quoted string. Keys and strings escape '"', '\\' and '/' with a backslash, 0x08, 0x0C, 0x0A
// and 0x0D as \b \f \n \r, other bytes below 0x20 as \u00XX; bytes from 0x80 up (UTF-8) pass
// through unchanged. Compact output holds no white space outside strings; the pretty layout
// indents by four spaces.

#include <ostream>
#include <string>
#include <string_view>

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>

namespace lvx::i3s {

// Writes the tree as one JSON document followed by "\n", then flushes. The stream keeps the
// fixed notation, shown decimal point and precision 16 set here. Throws
// boost::property_tree::json_parser::json_parser_error with the file name (only named in the error)
// and line 0: "ptree contains data that cannot be represented in JSON format" before writing
// anything when the root has a text or a node has both a text and children; "write error" when the
// stream has failed afterwards (what was written stays).
void write_json_internal_fixed(std::ostream& stream, const boost::property_tree::ptree& tree,
                               const std::string& fileName, bool pretty);

// Appends the text escaped as above, without the surrounding quotes.
void appendJsonEscaped(std::string& out, std::string_view text);

}  // namespace lvx::i3s
