/*
 * Writes the XML information header as text in a fixed field order, and reads it back by
 * collecting bytes up to the closing tag before handing them to a property-tree parser. All checks
 * in the reader come before the first assignment to a field, so a refused header leaves the record
 * as it was. Writing does not fill in any field itself; fillStandardFields has to run first if the
 * version and time are wanted.
 */
#include "core/kvt_info.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "core/identity.h"
#include "core/number_text.h"
#include "core/property_tree_xml.h"
#include "core/text.h"

namespace KVT {

namespace {

constexpr char kClosingTag[] = "</KVTInfo>";
constexpr std::size_t kClosingTagLength = sizeof(kClosingTag) - 1;

// An absent value writes no element at all, while an empty string still writes an opening and a
// closing tag.
void writeField(std::ostream& stream, const char* name, const std::optional<std::string>& value) {
  if (value) stream << '<' << name << '>' << xmlEscaped(*value) << "</" << name << '>';
}

bool endsWithClosingTag(const std::string& buffer) {
  // The size test must come first: the subtraction is unsigned and would wrap for a buffer shorter
  // than the 10-character tag.
  return buffer.size() >= kClosingTagLength &&
         buffer.compare(buffer.size() - kClosingTagLength, kClosingTagLength, kClosingTag) == 0;
}

}  // namespace

void KVTInfo::fillStandardFields() {
  LVXVersion = versionText();
  CreationTime =
      boost::posix_time::to_iso_string(boost::posix_time::second_clock::universal_time());
}

void KVTInfo::write(std::ostream& stream) const {
  stream << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KVTInfo version=\"2.0\">";
  writeField(stream, "LVXVersion", LVXVersion);
  writeField(stream, "CreationTime", CreationTime);
  writeField(stream, "FileType", FileType);
  writeField(stream, "PayloadSize", PayloadSize);
  writeField(stream, "PayloadCRC32", PayloadCRC32);
  stream << kClosingTag;
}

bool KVTInfo::read(std::istream& stream) {
  // The header is tiny; a stream that has not closed it within the limit is not a container.
  std::string buffer;
  // One byte at a time, because the payload follows the tag with no separator or length; a block
  // read would swallow its first bytes.
  while (!endsWithClosingTag(buffer)) {
    const std::istream::int_type c = stream.get();
    // A header of exactly 65536 bytes still passes, since the loop ends before it asks for another
    // byte.
    if (c == std::istream::traits_type::eof() || buffer.size() >= kMaxKVTInfoLength) {
      std::cerr << "Cannot find file header" << std::endl;
      return false;
    }
    buffer.push_back(std::istream::traits_type::to_char_type(c));
  }

  namespace pt = boost::property_tree;
  pt::ptree tree;
  try {
    std::istringstream text(buffer);
    // With the nesting limit of every property-tree read: a header nested thousands deep would
    // overflow the stack of the recursive parser.
    readPropertyTreeXml(text, tree);
  } catch (const pt::ptree_error&) {
    std::cerr << "Malformed file header" << std::endl;
    return false;
  }
  const auto header = tree.get_child_optional("KVTInfo");
  if (!header) {
    std::cerr << "Malformed file header" << std::endl;
    return false;
  }
  const auto versionAttribute = header->get_optional<std::string>("<xmlattr>.version");
  // A missing version, or one that is not a number such as "abc", yields no value and is let
  // through; 1.5 and 2.0 pass, 2.1 is refused.
  if (const auto version = versionAttribute ? numberFromText(*versionAttribute) : std::nullopt;
      version && *version > 2.0) {
    std::cerr << "Bad file version" << std::endl;
    return false;
  }

  // Nothing below can refuse the header. Clearing first keeps values of an earlier read from
  // surviving where this header lacks the element.
  LVXVersion.reset();
  CreationTime.reset();
  FileType.reset();
  PayloadSize.reset();
  PayloadCRC32.reset();
  if (auto v = header->get_optional<std::string>("LVXVersion")) LVXVersion = *v;
  if (auto v = header->get_optional<std::string>("CreationTime")) CreationTime = *v;
  if (auto v = header->get_optional<std::string>("FileType")) FileType = *v;
  if (auto v = header->get_optional<std::string>("PayloadSize")) PayloadSize = *v;
  if (auto v = header->get_optional<std::string>("PayloadCRC32")) PayloadCRC32 = *v;
  if (!CreationTime) {
    // Older headers carry a day/month/year date; one that does not hold three integers is
    // ignored and the time stays absent.
    if (auto date = header->get_optional<std::string>("CreationDate")) {
      int day = 0, month = 0, year = 0;
      if (std::sscanf(date->c_str(), "%d/%d/%d", &day, &month, &year) == 3) {
        // Three ints take at most 11 characters each, so with "T000000" and the terminator the
        // text needs 41 at most. "5/11/2013" becomes "20131105T000000".
        char text[48];
        std::snprintf(text, sizeof text, "%04d%02d%02dT000000", year, month, day);
        CreationTime = text;
      }
    }
  }
  return true;
}

}  // namespace KVT
