/*
 * Checks the KML writers in two ways: by comparing raw text, which shows indentation, escapes and
 * digits, and by parsing the document, which shows that it is well formed and how the styles are
 * arranged. The documents are written to string streams in the order header, placemarks, footer.
 * Two tests write a lone placemark without header and footer and look only for its coordinates,
 * once for points the projection refuses and once under another locale.
 */
#include "geodesy/tile_kml.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <vector>

#include "geodesy/srs_transformation.h"
#include "testing/capture.h"
#include "testing/locale.h"

namespace {

namespace pt = boost::property_tree;

pt::ptree parse(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_xml(in, tree);  // throws on a malformed document
  return tree;
}

TEST(TileKml, EmptyDocumentIsHeadThenFoot) {
  std::ostringstream os;
  KVT::writeTileKmlHeader(os, "tiles.kml");
  // The text so far is kept so that the footer can be compared as exactly what follows it.
  const std::string head = os.str();
  KVT::writeTileKmlFooter(os);
  EXPECT_EQ(os.str().substr(head.size()), "\t\t</Document>\n\t</kml>\n");
  const std::string expectedStart =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "\t<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
      "xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
      "xmlns:kml=\"http://www.opengis.net/kml/2.2\" xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
      "\t\t<Document>\n"
      "\t\t\t<name>tiles.kml</name>\n"
      "\t\t\t<!-- waiting -->\n"
      "\t\t\t<StyleMap id=\"waiting_tile\">\n";
  // Only the start is compared as text, up to the first StyleMap; the styles after it are checked
  // through the parsed tree.
  EXPECT_EQ(head.substr(0, expectedStart.size()), expectedStart);

  // Four style maps and eight styles in state order; LineStyle first only while waiting.
  const pt::ptree doc = parse(os.str()).get_child("kml.Document");
  std::vector<std::string> maps, styles;
  for (const auto& [key, child] : doc) {
    if (key == "StyleMap") maps.push_back(child.get<std::string>("<xmlattr>.id"));
    if (key != "Style") continue;
    // Sums up a style in one line: its id, then its children in document order, with the colour of
    // PolyStyle and the scale of LabelStyle. One comparison then covers order and values together.
    std::string line = child.get<std::string>("<xmlattr>.id") + ":";
    for (const auto& [sub, value] : child)
      if (sub != "<xmlattr>")
        line += " " + sub + (sub == "PolyStyle" ? "=" + value.get<std::string>("color") : "") +
                (sub == "LabelStyle" ? "=" + value.get<std::string>("scale") : "");
    styles.push_back(line);
  }
  EXPECT_EQ(maps, (std::vector<std::string>{"waiting_tile", "working_tile", "done_tile",
                                            "erroneous_tile"}));
  EXPECT_EQ(styles,
            (std::vector<std::string>{
                "waiting_tile_transparent: LineStyle IconStyle LabelStyle=0 PolyStyle=7fffffff",
                "waiting_tile_solid: LineStyle IconStyle LabelStyle=1 PolyStyle=bfffffff",
                "working_tile_transparent: IconStyle LabelStyle=0 LineStyle PolyStyle=7f00ffff",
                "working_tile_solid: IconStyle LabelStyle=1 LineStyle PolyStyle=bf00ffff",
                "done_tile_transparent: IconStyle LabelStyle=0 LineStyle PolyStyle=7f00ff00",
                "done_tile_solid: IconStyle LabelStyle=1 LineStyle PolyStyle=bf00ff00",
                "erroneous_tile_transparent: IconStyle LabelStyle=0 LineStyle PolyStyle=7f0000ff",
                "erroneous_tile_solid: IconStyle LabelStyle=1 LineStyle PolyStyle=bf0000ff"}));
  // The path takes the first match at each level, so this is the normal pair of the waiting state.
  EXPECT_EQ(doc.get<std::string>("StyleMap.Pair.styleUrl"), "#waiting_tile_transparent");
}

TEST(TileKml, PlacemarksOfASmallTilingParseWithAwkwardNames) {
  KVT::SRSTransformation toWgs84;
  // Both systems are geographic, so the box numbers come out unchanged and the expected text can
  // be written by hand.
  ASSERT_TRUE(toWgs84.set(KVT::SRS("EPSG:4326"), KVT::wgs84SRS()));
  std::ostringstream os;
  KVT::writeTileKmlHeader(os, "a&b <tiles>.kml");
  // Between them the names hold the five characters that XML reserves: ampersand, both angle
  // brackets and both quotes.
  const char* names[] = {"A&B<1>", "tile_0_1", "\"q\" 'a'", "tile_1_1"};
  for (int i = 0; i < 4; ++i) {
    // Lays out two columns and two rows: i = 3 gives x = 20 and y = 6, so the last box covers 20
    // to 30 by 6 to 7.
    const double x = 10 + 10 * (i % 2), y = 5 + (i / 2);
    KVT::writeTileKmlPlacemark(toWgs84, os, names[i], i == 0 ? "x < y & z" : "",
                               KVT::makeBox3(x, y, -10, x + 10, y + 1, 30));
  }
  KVT::writeTileKmlFooter(os);
  ASSERT_TRUE(os.good());
  const std::string text = os.str();

  const pt::ptree doc = parse(text).get_child("kml.Document");
  EXPECT_EQ(doc.get<std::string>("name"), "a&b <tiles>.kml");
  std::vector<std::string> parsedNames;
  for (const auto& [key, child] : doc)
    if (key == "Placemark") parsedNames.push_back(child.get<std::string>("name"));
  // The parser undoes the escapes, so equal names show that escaping lost nothing and was not done
  // twice.
  EXPECT_EQ(parsedNames, std::vector<std::string>(names, names + 4));

  // The first box covers 10 to 20 by 5 to 6: four corners, the first one again, and the centre at
  // 15,5.5. Its middle height is 10, yet 0 is written.
  const std::string firstPlacemark =
      "\t\t\t<Placemark>\n"
      "\t\t\t\t<name>A&amp;B&lt;1&gt;</name>\n"
      "\t\t\t\t<description>x &lt; y &amp; z</description>\n"
      "\t\t\t\t<styleUrl>#waiting_tile</styleUrl>\n"
      "\t\t\t\t<MultiGeometry>\n"
      "\t\t\t\t<Polygon>\n"
      "\t\t\t\t\t<tessellate>1</tessellate>\n"
      "\t\t\t\t\t<outerBoundaryIs>\n"
      "\t\t\t\t\t<LinearRing>\n"
      "\t\t\t\t\t\t<coordinates>\n"
      "\t\t\t\t\t\t\t10,5,0 20,5,0 20,6,0 10,6,0 10,5,0\n"
      "\t\t\t\t\t\t</coordinates>\n"
      "\t\t\t\t\t</LinearRing>\n"
      "\t\t\t\t\t</outerBoundaryIs>\n"
      "\t\t\t\t</Polygon>\n"
      "\t\t\t\t<Point>\n"
      "\t\t\t\t\t<coordinates>15,5.5,0</coordinates>\n"
      "\t\t\t\t</Point>\n"
      "\t\t\t\t</MultiGeometry>\n"
      "\t\t\t</Placemark>\n";
  EXPECT_NE(text.find(firstPlacemark), std::string::npos) << text;
}

TEST(TileKml, CornersThatCannotBeCarriedAreWrittenAsTheyAre) {
  std::ostringstream os;
  lvx::testing::capture([&] {  // GDAL reports the refused points
    KVT::SRSTransformation fromUtm;
    // A failed ASSERT leaves only the lambda; the checks below still run, on an empty text.
    ASSERT_TRUE(fromUtm.set(KVT::SRS("EPSG:4326"), KVT::SRS("EPSG:32631")));
    // Beyond the pole the projection refuses every corner.
    KVT::writeTileKmlPlacemark(fromUtm, os, "t", "", KVT::makeBox3(3, 95, 0, 4, 96, 2));
  });
  EXPECT_NE(os.str().find("\t\t\t\t\t\t\t3,95,0 4,95,0 4,96,0 3,96,0 3,95,0\n"), std::string::npos)
      << os.str();
  // The centre is refused like the corners, so it keeps its source coordinates as well.
  EXPECT_NE(os.str().find("<coordinates>3.5,95.5,0</coordinates>"), std::string::npos);
  // Ten significant digits stay on the stream.
  EXPECT_EQ(os.precision(), 10);
}

// Coordinates are "C" numbers even in a stream made under a locale that writes 1.234,5.
TEST(TileKml, CoordinatesIgnoreTheUserLocale) {
  // Must come before the stream, because a stream takes the global locale at the moment it is
  // made.
  const lvx::testing::CommaDecimalLocale commas;
  // Without set() the points are kept, so the box numbers themselves reach the text.
  KVT::SRSTransformation identity;
  std::ostringstream os;
  KVT::writeTileKmlPlacemark(identity, os, "t", "", KVT::makeBox3(1234.5, 5, 0, 1240.25, 6, 2));
  EXPECT_NE(os.str().find("\t\t\t\t\t\t\t1234.5,5,0 1240.25,5,0 1240.25,6,0 1234.5,6,0 "
                          "1234.5,5,0\n"),
            std::string::npos)
      << os.str();
  // (1234.5 + 1240.25) / 2 = 1237.375; a decimal comma here would read as one more coordinate.
  EXPECT_NE(os.str().find("<coordinates>1237.375,5.5,0</coordinates>"), std::string::npos)
      << os.str();
}

}  // namespace
