/*
 * Builds a whole KML document as text in memory and then puts it on disk through a temporary file
 * that is committed at the end. Styles come first, each as a normal and a highlighted variant
 * joined by a style map, and placemarks refer to that map by its key. Keys are escaped the same
 * way where they are defined and where they are referred to, which keeps the references intact.
 * Numbers are formatted without regard to the locale, because a decimal comma would break the
 * coordinates.
 */
#include "kernel/project/kml_writer.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "core/part_file.h"
#include "core/text.h"

namespace MasterKernel {

// Icon paths are appended without a separator, so the trailing slash is needed. The extern
// declaration in the header gives this constant external linkage, which a const at namespace scope
// lacks by default.
const char* const kKmlIconBase = "http://maps.google.com/mapfiles/";

std::string kmlNumber(double value, int precision) {
  char text[64];
  // Unlike a stream or printf, to_chars ignores the locale. At precision 10 the longest finite
  // result, such as "-1.234567891e-308", has 17 characters and fits the buffer; a much higher
  // precision would need a larger one.
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
  return std::string(text, result.ptr);
}

namespace {

// CDATA cannot hold "]]>": each one is split across two sections.
std::string cdataText(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", start)) {
    // "a]]>b" becomes "a]]]]><![CDATA[>b": the first section ends with "]]" and the next one
    // begins with ">", so a reader joins them to the original text.
    out += text.substr(start, at - start) + "]]]]><![CDATA[>";
    start = at + 3;
  }
  return out + text.substr(start);
}

// Takes the raw id and escapes it here, so callers must not escape it first. The scales are passed
// as finished text.
void writeStyle(std::ostream& out, const std::string& id, const KmlStyle& style, const char* scale,
                const char* labelScale) {
  using KVT::xmlEscaped;
  out << "\t\t\t<Style id=\"" << xmlEscaped(id) << "\">\n"
      << "\t\t\t\t<IconStyle>\n"
      << "\t\t\t\t<color>" << xmlEscaped(style.color) << "</color>\n"
      << "\t\t\t\t\t<scale>" << scale << "</scale>\n"
      << "\t\t\t\t\t<Icon>\n"
      << "\t\t\t\t\t\t<href>" << xmlEscaped(kKmlIconBase + style.icon) << "</href>\n"
      << "\t\t\t\t\t</Icon>\n"
      << "\t\t\t\t\t<hotSpot x=\"" << kmlNumber(style.hotSpotX) << "\" y=\""
      << kmlNumber(style.hotSpotY) << "\" xunits=\"fraction\" yunits=\"fraction\"/>\n"
      << "\t\t\t\t</IconStyle>\n"
      << "\t\t\t\t<LabelStyle>\n"
      << "\t\t\t\t\t<scale>" << labelScale << "</scale>\n"
      << "\t\t\t\t</LabelStyle>\n"
      << "\t\t\t</Style>\n";
}

std::string documentText(const std::string& name, const KmlStyles& styles,
                         const std::vector<KmlPlacemark>& placemarks) {
  using KVT::xmlEscaped;
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
         "xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
         "xmlns:kml=\"http://www.opengis.net/kml/2.2\" "
         "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
      << "\t<Document>\n"
      << "\t\t<name>" << xmlEscaped(name) << "</name>\n";
  for (const auto& [key, style] : styles) {
    // A label scale of 0 hides the name in the normal state; the highlighted variant shows it and
    // enlarges the icon.
    writeStyle(out, key + "_default", style, "0.8", "0");
    writeStyle(out, key + "_hl", style, "1.2", "1");
    const std::string id = xmlEscaped(key);
    out << "\t\t\t<StyleMap id=\"" << id << "\">\n"
        << "\t\t\t\t<Pair>\n"
        << "\t\t\t\t\t<key>normal</key>\n"
        << "\t\t\t\t\t<styleUrl>#" << id << "_default</styleUrl>\n"
        << "\t\t\t\t</Pair>\n"
        << "\t\t\t\t<Pair>\n"
        << "\t\t\t\t\t<key>highlight</key>\n"
        << "\t\t\t\t\t<styleUrl>#" << id << "_hl</styleUrl>\n"
        << "\t\t\t\t</Pair>\n"
        << "\t\t\t</StyleMap>\n";
  }
  // KML wants longitude before latitude. A style key is written as it stands, without a check that
  // the document defines it.
  for (const KmlPlacemark& p : placemarks)
    out << "\t\t\t<Placemark>\n"
        << "\t\t\t\t<name>" << xmlEscaped(p.name) << "</name>\n"
        << "\t\t\t\t<description><![CDATA[" << cdataText(p.description) << "]]></description>\n"
        << "\t\t\t\t<styleUrl>#" << xmlEscaped(p.style) << " </styleUrl>\n"
        << "\t\t\t\t<Point>\n"
        << "\t\t\t\t\t<altitudeMode>absolute</altitudeMode>\n"
        << "\t\t\t\t\t<coordinates>" << kmlNumber(p.longitude, 10) << ","
        << kmlNumber(p.latitude, 10) << "," << kmlNumber(p.altitude, 10) << "</coordinates>\n"
        << "\t\t\t\t</Point>\n"
        << "\t\t\t</Placemark>\n";
  out << "\t</Document>\n"
      << "</kml>\n";
  return out.str();
}

}  // namespace

bool KmlWriter::write(const std::filesystem::path& path, const KmlStyles& styles) const {
  // Tested before the temporary file is set up, so an existing document at the path stays
  // untouched.
  if (placemarks_.empty()) return false;
  const std::string text = documentText(path.filename().string(), styles, placemarks_);
  KVT::PartFile part(path);
  bool written = false;
  {
    std::ofstream file(part.temporaryPath(), std::ios::binary | std::ios::trunc);
    if (file) {
      file << text;
      // Closing flushes the buffered text, so a full disk may show only now; the stream state must
      // be read after it, not before.
      file.close();
      written = static_cast<bool>(file);
    }
  }
  return part.commit(written, KVT::kFileTimeout);
}

bool KmlWriter::writeWithDefaultStyle(const std::filesystem::path& path,
                                      const KmlStyle& style) const {
  // Placemarks must carry the key "default", or they refer to a style that the document lacks.
  return write(path, KmlStyles{{"default", style}});
}

}  // namespace MasterKernel
