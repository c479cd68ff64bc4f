#include "core/property_tree_xml.h"

#include <boost/property_tree/xml_parser.hpp>

#include <cstring>
#include <sstream>
#include <string>

namespace KVT {

namespace pt = boost::property_tree;

namespace {

// Far deeper than any tree the suite writes.
constexpr int kMaxElementDepth = 1000;

std::size_t skipPast(const std::string& text, std::size_t from, const char* end) {
  const std::size_t at = text.find(end, from);
  return at == std::string::npos ? text.size() : at + std::strlen(end);
}

// Whether elements are nested more than `limit` deep. Comments, CDATA sections, processing
// instructions and declarations are skipped; quoted attribute values may hold '>'.
bool elementDepthExceeds(const std::string& text, int limit) {
  int depth = 0;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipPast(text, i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipPast(text, i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skipPast(text, i + 2, "?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      i = skipPast(text, i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      --depth;
      i = skipPast(text, i + 2, ">");
    } else {
      char quote = 0;
      std::size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= text.size()) return false;  // unterminated: the parser reports it
      if (text[j - 1] != '/' && ++depth > limit) return true;
      i = j + 1;
    }
  }
  return false;
}

}  // namespace

void writePropertyTreeXml(std::ostream& stream, const ptree& tree) {
  pt::write_xml(stream, tree, pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
}

void readPropertyTreeXml(std::istream& stream, ptree& tree) {
  // Read through the stream, not its buffer: a read error (a folder, a failing disk) then marks
  // the stream bad instead of throwing out of the buffer.
  std::string text;
  char chunk[16384];
  while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(stream.gcount()));
  if (stream.bad()) throw pt::xml_parser_error("read error", "", 0);
  // Reaching the end is what a whole read looks like; the caller may still check the stream.
  stream.clear(std::ios::eofbit);
  // The parser recurses once per level: a crafted file nested deeply enough would overflow the
  // stack, so such files are refused before parsing.
  if (elementDepthExceeds(text, kMaxElementDepth))
    throw pt::xml_parser_error("elements nested too deeply", "", 0);
  std::istringstream parsed(std::move(text));
  pt::read_xml(parsed, tree, 0);
}

}  // namespace KVT
