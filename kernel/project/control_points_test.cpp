/*
 * Checks the measurement counts of a control point list and its way to a property tree and back. A
 * helper builds points with predictable measurements, and the reading tests hand each tree a fresh
 * context, whose message and failure state they examine. Together they fix the difference between
 * a missing key, which is noted and leaves the default, and an unreadable value, which fails the
 * read.
 */
#include "kernel/project/control_points.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using KVT::ptree;
using MasterKernel::ControlPoint;
using MasterKernel::ControlPoints;

// Measurement i lies on photo firstPhoto + i at (10i, 20i): pointWith(2, 4) gives photo 4 at (0,
// 0) and photo 5 at (10, 20).
ControlPoint pointWith(int measurements, int firstPhoto = 0) {
  ControlPoint point;
  point.name = "GCP";
  for (int i = 0; i < measurements; ++i)
    point.measurements.push_back({firstPhoto + i, {10.0 * i, 20.0 * i}});
  return point;
}

TEST(ControlPoints, CountsAndEnoughMeasuredPoints) {
  ControlPoints list;
  // Three points are measured, with 3 + 3 + 1 = 7 measurements, but only two have more than one,
  // which is one point short of enough.
  list.points = {pointWith(3), pointWith(3), pointWith(1), pointWith(0)};
  EXPECT_FALSE(list.hasEnoughMeasuredPoints());
  EXPECT_EQ(list.measuredPointCount(), 3u);
  EXPECT_EQ(list.measurementCount(), 7u);
  // The third point now has its second measurement, which just reaches the limit.
  list.points[2].measurements.push_back({9, {1, 1}});
  EXPECT_TRUE(list.hasEnoughMeasuredPoints());
  EXPECT_TRUE(list.hasMeasurementOnPhoto(9));
  EXPECT_FALSE(list.hasMeasurementOnPhoto(-1));
  // A default measurement carries photo id -1, so the search that failed above now succeeds.
  list.points[3].measurements.push_back({});
  EXPECT_TRUE(list.hasMeasurementOnPhoto(-1));
}

TEST(ControlPoints, EntriesRoundTripInOrder) {
  ControlPoints list;
  ControlPoint first = pointWith(2, 4);
  first.name = "Borne \xC3\xA9";
  first.description = "on the wall";
  first.position = {652000.125, 6862000.5, 35.0625};
  first.srsId = 1;
  ControlPoint second;
  second.name = "Check";
  // Values without an exact binary form and a very small one must come back equal, since the
  // points are compared with == below.
  second.position = {0.1, -0.2, 1e-7};
  second.srsId = 0;
  list.points = {first, second};
  ptree node;
  KVT::WritingContext writing;
  list.writeTree(node, writing);
  std::ostringstream xml;
  KVT::writePropertyTreeXml(xml, node);
  // Pins the file format on the second point: an empty description and an SRS id of 0 are still
  // written, and the numbers appear in short form.
  EXPECT_NE(xml.str().find("<ControlPoint>\n\t<Name>Check</Name>\n\t<Description/>\n\t<Position>\n"
                           "\t\t<X>0.1</X>\n\t\t<Y>-0.2</Y>\n\t\t<Z>1e-07</Z>\n\t</Position>\n"
                           "\t<SRSId>0</SRSId>\n</ControlPoint>"),
            std::string::npos)
      << xml.str();
  ControlPoints read;
  read.points.push_back(pointWith(1));  // reading appends
  KVT::ReadingContext context;
  // Reads the tree that was written, not the XML text, which serves only for the format check.
  ASSERT_TRUE(read.readTree(node, context));
  ASSERT_EQ(read.points.size(), 3u);
  EXPECT_EQ(read.points[1], first);
  EXPECT_EQ(read.points[2], second);
  // An empty message shows that no key was missing, so the writer put out even the empty ones.
  EXPECT_EQ(context.message, "");
}

TEST(ControlPoints, MissingKeysKeepDefaultsAndAreNoted) {
  ptree node;
  ptree& entry = node.add_child("ControlPoint", ptree());
  // The blanks are there to be trimmed: the name is expected as "A".
  entry.add("Name", " A ");
  entry.add("Description", "");
  entry.add("Position.X", "1");
  entry.add("Position.Y", "2");
  entry.add("Position.Z", "3");
  entry.add("Measurement.ImagePosition.X", "5");
  entry.add("Measurement.ImagePosition.Y", "6");
  ptree& second = node.add_child("ControlPoint", ptree());
  second.add("Name", "B");
  ControlPoints list;
  KVT::ReadingContext context;
  ASSERT_TRUE(list.readTree(node, context));
  ASSERT_EQ(list.points.size(), 2u);
  EXPECT_EQ(list.points[0].name, "A");
  EXPECT_EQ(list.points[0].srsId, -1);
  ASSERT_EQ(list.points[0].measurements.size(), 1u);
  EXPECT_EQ(list.points[0].measurements[0].photoId, -1);
  EXPECT_EQ(list.points[0].measurements[0].imagePosition, (KVT::Vec2{5, 6}));
  EXPECT_EQ(list.points[1].position, (KVT::Vec3{0, 0, 0}));
  // PhotoId, Description and Position are missing as well, yet the message holds a single note.
  // The first and the last key found missing are both SRSId, so this does not tell which note is
  // kept.
  EXPECT_EQ(context.message, "Missing tag <SRSId>");

  // With SRSId as the only missing key, the note can come from nothing else.
  ptree noSrs;
  noSrs.add("ControlPoint.Name", "C");
  noSrs.add("ControlPoint.Description", "");
  noSrs.add("ControlPoint.Position.X", "0");
  noSrs.add("ControlPoint.Position.Y", "0");
  noSrs.add("ControlPoint.Position.Z", "0");
  KVT::ReadingContext only;
  // The list still holds the two earlier points and the new one is appended; only the context is
  // examined here.
  ASSERT_TRUE(list.readTree(noSrs, only));
  EXPECT_EQ(only.message, "Missing tag <SRSId>");
}

TEST(ControlPoints, NonNumericValuesFailTheRead) {
  // "7b" shows that a number followed by other text is refused, and the last case that an empty
  // value counts as unreadable, not as missing.
  const std::pair<const char*, const char*> cases[] = {
      {"ControlPoint.SRSId", "one"},
      {"ControlPoint.Position.X", "east"},
      {"ControlPoint.Measurement.PhotoId", "7b"},
      {"ControlPoint.Measurement.ImagePosition.Y", ""},
  };
  for (const auto& [key, text] : cases) {
    ptree node;
    // The dotted key creates the parents on the way. The other keys of the point stay missing,
    // which alone would not fail the read, so the failure must come from this text.
    node.add(key, text);
    ControlPoints list;
    KVT::ReadingContext context;
    EXPECT_FALSE(list.readTree(node, context)) << key;
    EXPECT_TRUE(context.failed());
  }
}

}  // namespace
