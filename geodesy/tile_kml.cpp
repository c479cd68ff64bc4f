/*
 * Writes a KML document of tile footprints piece by piece to a stream. The header opens the kml
 * and Document elements and defines the styles, each placemark refers to one of them by its id,
 * and the footer closes what the header opened, so the calls must come in that order. Box corners
 * pass through the transformation one by one and are written as longitude and latitude.
 */
#include "geodesy/tile_kml.h"

#include <locale>
#include <sstream>

#include "core/text.h"
#include "geodesy/srs_transformation.h"

namespace KVT {
namespace {

// KML colours are alpha, blue, green, red: ff0000aa is an opaque dark red.
void writeLineStyle(std::ostream& os) {
  os << "\t\t\t\t<LineStyle>\n"
     << "\t\t\t\t\t<color>ff0000aa</color>\n"
     << "\t\t\t\t\t<width>2</width>\n"
     << "\t\t\t\t</LineStyle>\n";
}

void writeScaleStyle(std::ostream& os, const char* tag, int scale) {
  os << "\t\t\t\t<" << tag << ">\n"
     << "\t\t\t\t\t<scale>" << scale << "</scale>\n"
     << "\t\t\t\t</" << tag << ">\n";
}

// The id goes into the attribute unescaped, which works because ids are built from the fixed state
// names below.
void writeStyle(std::ostream& os, const std::string& id, bool lineFirst, int labelScale,
                const char* polyColor) {
  os << "\t\t\t<Style id=\"" << id << "\">\n";
  if (lineFirst) writeLineStyle(os);
  writeScaleStyle(os, "IconStyle", 0);
  writeScaleStyle(os, "LabelStyle", labelScale);
  if (!lineFirst) writeLineStyle(os);
  os << "\t\t\t\t<PolyStyle>\n"
     << "\t\t\t\t\t<color>" << polyColor << "</color>\n"
     << "\t\t\t\t</PolyStyle>\n"
     << "\t\t\t</Style>\n";
}

// The ids tie the parts together: done_tile leads to done_tile_transparent normally and to
// done_tile_solid under the pointer. The label scale is 0 in the first and 1 in the second, so a
// tile's name shows only while it is highlighted.
void writeStateBlock(std::ostream& os, const std::string& state, const char* transparentColor,
                     const char* solidColor) {
  const bool lineFirst = state == "waiting";
  os << "\t\t\t<!-- " << state << " -->\n"
     << "\t\t\t<StyleMap id=\"" << state << "_tile\">\n"
     << "\t\t\t\t<Pair>\n"
     << "\t\t\t\t\t<key>normal</key>\n"
     << "\t\t\t\t\t<styleUrl>#" << state << "_tile_transparent</styleUrl>\n"
     << "\t\t\t\t</Pair>\n"
     << "\t\t\t\t<Pair>\n"
     << "\t\t\t\t\t<key>highlight</key>\n"
     << "\t\t\t\t\t<styleUrl>#" << state << "_tile_solid</styleUrl>\n"
     << "\t\t\t\t</Pair>\n"
     << "\t\t\t</StyleMap>\n";
  writeStyle(os, state + "_tile_transparent", lineFirst, 0, transparentColor);
  writeStyle(os, state + "_tile_solid", lineFirst, 1, solidColor);
}

// Ten significant digits in the "C" form whatever the stream's locale: a decimal comma would
// run into the separators of the coordinates.
void writeLonLat(std::ostream& os, const Vec3& p) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(10);
  // The height is written as 0 whatever p[2] is.
  text << p[0] << "," << p[1] << ",0";
  os << text.str();
}

}  // namespace

std::ostream& writeTileKmlHeader(std::ostream& os, const std::string& documentName) {
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     << "\t<kml xmlns=\"http://www.opengis.net/kml/2.2\""
     << " xmlns:gx=\"http://www.google.com/kml/ext/2.2\""
     << " xmlns:kml=\"http://www.opengis.net/kml/2.2\""
     << " xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
     << "\t\t<Document>\n"
     << "\t\t\t<name>" << xmlEscaped(documentName) << "</name>\n";
  // The alpha is 7f (about 50 percent) for the normal style and bf (about 75 percent) for the
  // highlighted one; the rest gives white, yellow, green and red.
  writeStateBlock(os, "waiting", "7fffffff", "bfffffff");
  writeStateBlock(os, "working", "7f00ffff", "bf00ffff");
  writeStateBlock(os, "done", "7f00ff00", "bf00ff00");
  writeStateBlock(os, "erroneous", "7f0000ff", "bf0000ff");
  return os;
}

std::ostream& writeTileKmlPlacemark(const SRSTransformation& transformation, std::ostream& os,
                                    const std::string& name, const std::string& description,
                                    const Box3& box) {
  // The middle height takes part in the transformation although it is not written: z from -10 to
  // 30 gives 10.
  const double zc = (box.zmin() + box.zmax()) * 0.5;
  const Vec3 corners[4] = {{box.xmin(), box.ymin(), zc},
                           {box.xmax(), box.ymin(), zc},
                           {box.xmax(), box.ymax(), zc},
                           {box.xmin(), box.ymax(), zc}};
  // The centre is taken in source coordinates and carried as a point of its own, so it need not be
  // the mean of the carried corners.
  const Vec3 centre{(box.xmin() + box.xmax()) * 0.5, (box.ymin() + box.ymax()) * 0.5, zc};
  os << "\t\t\t<Placemark>\n"
     << "\t\t\t\t<name>" << xmlEscaped(name) << "</name>\n"
     << "\t\t\t\t<description>" << xmlEscaped(description) << "</description>\n"
     << "\t\t\t\t<styleUrl>#waiting_tile</styleUrl>\n"
     << "\t\t\t\t<MultiGeometry>\n"
     << "\t\t\t\t<Polygon>\n"
     << "\t\t\t\t\t<tessellate>1</tessellate>\n"
     << "\t\t\t\t\t<outerBoundaryIs>\n"
     << "\t\t\t\t\t<LinearRing>\n"
     << "\t\t\t\t\t\t<coordinates>\n"
     << "\t\t\t\t\t\t\t";
  // Both settings stay on the caller's stream after the return; writeLonLat formats apart from
  // them.
  os.precision(10);
  os.unsetf(std::ios::floatfield);
  for (const Vec3& c : corners) {
    // A corner that cannot be carried is written in its source coordinates, so the ring keeps its
    // number of points.
    writeLonLat(os, transformation.transformOrKeep(c));
    os << " ";
  }
  // A KML ring has to end on its first point.
  writeLonLat(os, transformation.transformOrKeep(corners[0]));
  os << "\n"
     << "\t\t\t\t\t\t</coordinates>\n"
     << "\t\t\t\t\t</LinearRing>\n"
     << "\t\t\t\t\t</outerBoundaryIs>\n"
     << "\t\t\t\t</Polygon>\n"
     << "\t\t\t\t<Point>\n"
     << "\t\t\t\t\t<coordinates>";
  writeLonLat(os, transformation.transformOrKeep(centre));
  os << "</coordinates>\n"
     << "\t\t\t\t</Point>\n"
     << "\t\t\t\t</MultiGeometry>\n"
     << "\t\t\t</Placemark>\n";
  return os;
}

std::ostream& writeTileKmlFooter(std::ostream& os) {
  os << "\t\t</Document>\n"
     << "\t</kml>\n";
  return os;
}

}  // namespace KVT
