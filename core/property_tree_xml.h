#pragma once

// The XML text form of property trees, on streams. File forms, containers and typed children are
// in core/property_tree.h.

#include <boost/property_tree/ptree.hpp>

#include <istream>
#include <ostream>

namespace KVT {

using boost::property_tree::ptree;

// Writes the tree as XML; throws boost::property_tree::xml_parser_error when the stream fails.
void writePropertyTreeXml(std::ostream& stream, const ptree& tree);
// Parses XML keeping comments and white space; throws boost::property_tree::xml_parser_error,
// also when the stream cannot be read or the elements nest deeper than 1000.
void readPropertyTreeXml(std::istream& stream, ptree& tree);

}  // namespace KVT
