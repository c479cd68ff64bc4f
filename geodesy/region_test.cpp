/*
 * Exercises Region through its public interface: kinds and failures when loading, geometry tests,
 * box texts, file forms, mesh export and sharing of transformations. Trees are mostly built from
 * short XML strings and handed to load, or saved from a region and read back. Printed text goes
 * through the Quiet and capture helpers so that messages can be compared. Geometry cases run the
 * 2D and 3D boxes side by side on the same input, and file cases work in a temporary folder.
 */
#include "geodesy/region.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "geodesy/box_testing.h"
#include "geodesy/ellipsoid.h"
#include "geodesy/srs_transformation.h"
#include "testing/capture.h"
#include "testing/locale.h"
#include "testing/temp_dir.h"

namespace {

using KVT::makeBox3;
using KVT::Point3;
using KVT::Region;
using lvx::testing::capture;
using lvx::testing::expectBox;
using lvx::testing::Printed;
using lvx::testing::Quiet;

// The document element stays in the tree, so callers step into "R" before load, which looks for
// its tags among the direct children of the node it is given.
KVT::ptree parseXml(const std::string& xml) {
  std::istringstream in(xml);
  KVT::ptree tree;
  KVT::readPropertyTreeXml(in, tree);
  KVT::clearInnerNodeData(tree);
  return tree;
}

// The first case lists Box2D ahead of Box3D and the second Full ahead of Box2D, so a loader that
// took the first tag it met would fail here.
TEST(Region, LoadPicksBox3DThenBox2DThenFull) {
  struct Case {
    std::string xml;
    Region::Kind kind;
  } cases[] = {
      {"<R><Box2D><xMin>0</xMin><yMin>0</yMin><xMax>1</xMax><yMax>1</yMax></Box2D>"
       "<Box3D><xMin>5</xMin><yMin>1</yMin><zMin>2</zMin><xMax>3</xMax><yMax>4</yMax>"
       "<zMax>6</zMax></Box3D></R>",
       Region::Box3D},
      {"<R><Full/><Box2D><xMin>0</xMin><yMin>0</yMin><xMax>1</xMax><yMax>2</yMax></Box2D></R>",
       Region::Box2D},
      {"<R><Full>ignored</Full></R>", Region::Full},
      {"<R><Other/></R>", Region::None},
  };
  for (const Case& c : cases) {
    Region r;
    ASSERT_TRUE(r.load(parseXml(c.xml).get_child("R"))) << c.xml;
    EXPECT_EQ(r.kind, c.kind) << c.xml;
    EXPECT_FALSE(r.toTarget());
  }
  // Stored order is kept: no sorting of a box read from a tree.
  Region r;
  r.load(parseXml(cases[0].xml).get_child("R"));
  expectBox(r.cuboid, {5, 1, 2, 3, 4, 6});
  EXPECT_TRUE(r.box3D());
}

TEST(Region, BadBoxValuesLeaveTheRegionAsItWas) {
  const std::string bad[] = {
      "<R><Box3D><xMin>0</xMin><yMin>0</yMin><zMin>0</zMin><xMax>1</xMax><yMax>1</yMax></Box3D></"
      "R>",
      "<R><Box3D><xMin>0</xMin><yMin>0</yMin><zMin>0</zMin><xMax>1</xMax><yMax>1</yMax>"
      "<zMax>1x</zMax></Box3D></R>",
      "<R><Box2D><xMin>a</xMin><yMin>0</yMin><xMax>1</xMax><yMax>1</yMax></Box2D></R>"};
  for (const std::string& xml : bad) {
    Region r;
    // Starts from Full rather than the default None, so that a kind reset on failure would be
    // noticed.
    r.kind = Region::Full;
    Quiet quiet;
    EXPECT_FALSE(r.load(parseXml(xml).get_child("R")));
    EXPECT_EQ(quiet.finish(), "Error: Failed to create ROI from property tree\n");
    EXPECT_EQ(r.kind, Region::Full);
  }
}

TEST(Region, SrsPairBuildsTransformations) {
  const std::string box =
      "<Box3D><xMin>-10</xMin><yMin>-10</yMin><zMin>-10</zMin><xMax>10</xMax><yMax>10</yMax>"
      "<zMax>10</zMax></Box3D>";
  Region r;
  // The box reaches 10 m either way from a local origin at latitude 45, longitude 3 on the
  // ellipsoid, with z pointing up.
  ASSERT_TRUE(
      r.load(parseXml("<R>" + box + "<SRS>ENU:45,3</SRS><TargetSRS>EPSG:4978</TargetSRS></R>")
                 .get_child("R")));
  ASSERT_TRUE(r.toTarget());
  ASSERT_TRUE(r.fromTarget());
  // A target (ECEF) point 5 m above the origin is inside, 50 m above is not.
  const KVT::Ellipsoid wgs84;
  // Takes latitude and longitude in radians, then the height. At 5 m the local z is 5, within the
  // limit of 10; at 50 m it is beyond.
  const KVT::Vec3 near = wgs84.geodeticToECEF({45 * M_PI / 180, 3 * M_PI / 180, 5});
  const KVT::Vec3 far = wgs84.geodeticToECEF({45 * M_PI / 180, 3 * M_PI / 180, 50});
  EXPECT_TRUE(r.contains(Point3(near[0], near[1], near[2])));
  EXPECT_FALSE(r.contains(Point3(far[0], far[1], far[2])));
  const Point3 corner = r.transformToTargetSRS(Point3(0, 0, 0));
  EXPECT_NEAR(corner.x(), wgs84.geodeticToECEF({45 * M_PI / 180, 3 * M_PI / 180, 0})[0], 1e-6);

  // Copies share the transformations.
  const Region copy = r;
  // Compares addresses: a copy that rebuilt equal transformations would fail.
  EXPECT_EQ(copy.toTarget(), r.toTarget());

  // Without the with-SRS flag, or with one of the two missing: no transformations.
  Region noSrs;
  // The context asks for the box alone, so both definitions are skipped though present and valid.
  KVT::RegionReadingContext without(false);
  ASSERT_TRUE(
      noSrs.load(parseXml("<R>" + box + "<SRS>ENU:45,3</SRS><TargetSRS>EPSG:4978</TargetSRS></R>")
                     .get_child("R"),
                 &without));
  EXPECT_FALSE(noSrs.toTarget());
  Region half;
  ASSERT_TRUE(half.load(parseXml("<R>" + box + "<SRS>ENU:45,3</SRS></R>").get_child("R")));
  EXPECT_FALSE(half.toTarget());
  EXPECT_EQ(half.kind, Region::Box3D);

  // A bad definition fails but keeps the box read.
  Region bad;
  // "ENU:45" lacks its second coordinate. The box is stored before the definitions are parsed,
  // which is why kind is Box3D after the failure.
  Quiet quiet;
  EXPECT_FALSE(
      bad.load(parseXml("<R>" + box + "<SRS>ENU:45</SRS><TargetSRS>EPSG:4978</TargetSRS></R>")
                   .get_child("R")));
  EXPECT_NE(quiet.finish().find("Failed to create SRS"), std::string::npos);
  EXPECT_EQ(bad.kind, Region::Box3D);
  EXPECT_FALSE(bad.toTarget());
}

TEST(Region, SaveWritesKindsAndSrsUnlessTold) {
  // Declared before the region that borrows them, so that they outlive it.
  KVT::SRSTransformation to("ENU:45,3", "EPSG:4978"), from("EPSG:4978", "ENU:45,3");
  Region r;
  r.kind = Region::Box2D;
  r.rectangle = KVT::makeBox2(1, 2, 3.25, 4);
  r.useTransformations(&to, &from);
  KVT::ptree tree;
  r.save(tree);
  EXPECT_EQ(tree.get<std::string>("Box2D.xMax"), "3.25");
  EXPECT_EQ(tree.get<std::string>("SRS"), "ENU:45,3");
  EXPECT_EQ(tree.get<std::string>("TargetSRS"), "EPSG:4978");
  std::vector<std::string> keys;
  // The children stand in writing order, minimums first, and a 2D box gets no z entries.
  for (const auto& child : tree.get_child("Box2D")) keys.push_back(child.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"xMin", "yMin", "xMax", "yMax"}));

  KVT::ptree without;
  KVT::RegionWritingContext noSrs(false);
  r.save(without, &noSrs);
  EXPECT_FALSE(without.get_child_optional("SRS"));

  Region full;
  full.kind = Region::Full;
  KVT::ptree f;
  full.save(f);
  ASSERT_TRUE(f.get_child_optional("Full"));
  EXPECT_EQ(f.get<std::string>("Full"), "");
  Region none;
  KVT::ptree n;
  none.save(n);
  EXPECT_TRUE(n.empty());
}

// Region numbers are file text: the "C" form under a user locale that writes 1.234,5, and every
// digit needed to read the same double back.
TEST(Region, SavedNumbersReadBackExactlyUnderAnyLocale) {
  Region box3;
  box3.kind = Region::Box3D;
  // 1/3 would come back changed if cut to six digits, while -2e-7 and 1e21 take the exponent form.
  box3.cuboid = makeBox3(1234.5, 0.1, -2e-7, 5678.25, 1.0 / 3, 1e21);
  Region box2;
  box2.kind = Region::Box2D;
  box2.rectangle = KVT::makeBox2(-1234.75, 0.7, 2e5, 1.0 / 7);
  KVT::ptree tree3, tree2;
  {
    // Meant to be in force only while saving; a comma form would show in the two strings compared
    // below.
    const lvx::testing::CommaDecimalLocale commas;
    box3.save(tree3);
    box2.save(tree2);
  }
  EXPECT_EQ(tree3.get<std::string>("Box3D.xMin"), "1234.5");
  EXPECT_EQ(tree2.get<std::string>("Box2D.xMin"), "-1234.75");
  Region back3, back2;
  ASSERT_TRUE(back3.load(tree3));
  ASSERT_TRUE(back2.load(tree2));
  expectBox(back3.cuboid, {1234.5, 0.1, -2e-7, 5678.25, 1.0 / 3, 1e21});
  // Exact equality, with no tolerance, since the digits written identify each double.
  EXPECT_EQ(back2.rectangle, box2.rectangle);
}

TEST(Region, ContainsAndIntersectsClosedBoxes) {
  Region box3;
  box3.kind = Region::Box3D;
  box3.cuboid = makeBox3(0, 0, 0, 1, 1, 1);
  Region box2;
  box2.kind = Region::Box2D;
  box2.rectangle = KVT::makeBox2(0, 0, 1, 1);
  Region full, none;
  full.kind = Region::Full;

  // No region here has transformations, so the coordinates compare directly. The point (0.5, 0.5,
  // 100) separates the kinds: too high for the cube, inside the rectangle, which ignores z.
  struct Point {
    Point3 p;
    bool in3, in2;
  } points[] = {{{0.5, 0.5, 0.5}, true, true},    {{1, 0.5, 0.5}, true, true},
                {{1, 1, 1}, true, true},          {{0.5, 0.5, 100}, false, true},
                {{1.0001, 0.5, 0}, false, false}, {{-1, -1, -1}, false, false}};
  for (const Point& c : points) {
    EXPECT_EQ(box3.contains(c.p), c.in3) << c.p;
    EXPECT_EQ(box2.contains(c.p), c.in2) << c.p;
    EXPECT_TRUE(full.contains(c.p));
    EXPECT_FALSE(none.contains(c.p));
  }

  using T = KVT::Triangle3;
  // The fifth triangle projects onto the line y = 0.5 from x = -1 to 2, which takes the path for
  // edge-on triangles and crosses the square; the sixth does the same at y = 3 and misses.
  struct Tri {
    T t;
    bool in3, in2;
  } triangles[] = {
      {T({1, 1, 1}, {2, 2, 2}, {2, 1, 3}), true, true},                  // touches a corner
      {T({0.5, 0.5, 50}, {0.6, 0.5, 50}, {0.5, 0.6, 51}), false, true},  // high above
      {T({-5, -5, 0.5}, {5, -5, 0.5}, {0, 5, 0.5}), true, true},         // cuts through
      {T({2, 2, 0}, {3, 2, 0}, {2, 3, 0}), false, false},
      {T({-1, 0.5, 0}, {2, 0.5, 0}, {0.5, 0.5, 9}), true, true},  // vertical: a segment from above
      {T({-1, 3, 0}, {2, 3, 0}, {0.5, 3, 9}), false, false},
  };
  for (const Tri& c : triangles) {
    EXPECT_EQ(box3.intersects(c.t), c.in3) << c.t;
    EXPECT_EQ(box2.intersects(c.t), c.in2) << c.t;
    EXPECT_TRUE(full.intersects(c.t));
    EXPECT_FALSE(none.intersects(c.t));
  }
}

TEST(Region, ReadBoxTextForms) {
  // "1.5-2" is one run read as 1.5, so the next value is the 0 after it. In "1e+0+1" the first
  // plus follows an exponent letter and belongs to the number, the second follows a digit and
  // separates, giving 1 and 1.
  struct Case {
    std::string text;
    bool ok;
    std::array<double, 6> box;
  } cases[] = {
      {"1 2 3 4 5 6", true, {1, 2, 3, 4, 5, 6}},
      {"1,2,3,-4,5e1,6 trailing 7", true, {1, 2, 3, -4, 50, 6}},
      {"4 5 6 1 2 3", true, {4, 5, 6, 1, 2, 3}},  // no sorting
      {"1.5-2 0 0 1 1 1", true, {1.5, 0, 0, 1, 1, 1}},
      {"(1 2 3 4 5 6)", false, {}},
      {" 1 2 3 4 5 6", false, {}},
      {"1 2 3 4 5", false, {}},
      {"1 2 3 4 5 -", false, {}},
      {"1+2+3+4+5+6", true, {1, 2, 3, 4, 5, 6}},
      // A sign after an exponent letter belongs to the number.
      {"1e+05 2 3 4 5 6", true, {1e5, 2, 3, 4, 5, 6}},
      {"1E+2,-1e-1,0,1e+0+1,1", true, {100, -0.1, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    KVT::Box3 box = makeBox3(9, 9, 9, 9, 9, 9);
    EXPECT_EQ(KVT::readBox(c.text, box), c.ok) << c.text;
    if (c.ok) expectBox(box, c.box);
  }
}

TEST(Region, FilesRoundTripInEveryForm) {
  lvx::testing::TempDir dir;
  Region source;
  source.kind = Region::Box3D;
  source.cuboid = makeBox3(-1.25, 2.5, 100.125, 3.75, 8, 250.5);
  KVT::SRSTransformation to("EPSG:32631", "EPSG:4326"), from("EPSG:4326", "EPSG:32631");
  source.useTransformations(&to, &from);
  KVT::ptree tree;
  // Creates the "Region" child that get_child needs below; without it get_child would throw.
  tree.put("Region.<xmlattr>.version", "1.0");
  source.save(tree.get_child("Region"));

  for (const bool enciphered : {false, true}) {
    // The upper case extension checks that the form is chosen without regard to case.
    const auto path = dir / (enciphered ? "region.bin" : "region.XML");
    ASSERT_TRUE(KVT::savePropertyTree(tree, path, enciphered));
    Region loaded;
    ASSERT_TRUE(loaded.loadFromFile(path.string())) << path;
    EXPECT_EQ(loaded.kind, Region::Box3D);
    expectBox(loaded.cuboid, {-1.25, 2.5, 100.125, 3.75, 8, 250.5});
    ASSERT_TRUE(loaded.toTarget());
    EXPECT_EQ(loaded.toTarget()->sourceDefinition(), "EPSG:32631");
    EXPECT_EQ(loaded.toTarget()->targetDefinition(), "EPSG:4326");
    Region withoutSrs;
    ASSERT_TRUE(withoutSrs.loadFromTreeFile(path, false, enciphered));
    EXPECT_FALSE(withoutSrs.toTarget());
  }

  // Corner file: corners in any order, sorted per axis.
  const auto txt = lvx::testing::writeFile(dir / "box.txt", "3.75 2.5 250.5\n-1.25 8 100.125\n");
  // This path ends in .txt, so loadFromFile goes through readBox to the corner reader; loadBoxFile
  // below calls that reader directly and must agree.
  Region fromTxt;
  ASSERT_TRUE(fromTxt.loadFromFile(txt.string()));
  expectBox(fromTxt.cuboid, {-1.25, 2.5, 100.125, 3.75, 8, 250.5});
  Region fromBoxFile;
  ASSERT_TRUE(fromBoxFile.loadBoxFile(txt));
  expectBox(fromBoxFile.cuboid, {-1.25, 2.5, 100.125, 3.75, 8, 250.5});

  // Six numbers in place of a file name.
  Region inline6;
  // The text has neither of the tree extensions nor .txt, so it is parsed as numbers and no file
  // is opened.
  ASSERT_TRUE(inline6.loadFromFile("-1.25 2.5 100.125 3.75 8 250.5"));
  expectBox(inline6.cuboid, {-1.25, 2.5, 100.125, 3.75, 8, 250.5});
  EXPECT_FALSE(inline6.toTarget());
  // The leading space is refused. The region held a box from the load before, so kind None shows
  // that loadFromFile clears before reading.
  EXPECT_FALSE(inline6.loadFromFile(" -1.25 2.5 100.125 3.75 8 250.5"));
  EXPECT_EQ(inline6.kind, Region::None);
}

TEST(Region, UnreadableFiles) {
  lvx::testing::TempDir dir;
  Region r;
  // No "Region" child: false, silent.
  KVT::ptree other;
  other.put("Other.Full", "");
  ASSERT_TRUE(KVT::savePropertyTree(other, dir / "other.xml", false));
  Quiet quiet;
  // The tree itself reads well; the missing tag message ends up in a context that loadFromTreeFile
  // does not print.
  EXPECT_FALSE(r.loadFromFile((dir / "other.xml").string()));
  EXPECT_EQ(quiet.finish(), "");

  const std::string missing = (dir / "missing.txt").string();
  Quiet quiet2;
  EXPECT_FALSE(r.loadFromFile(missing));
  EXPECT_EQ(quiet2.finish(), "Error: failed to open file '" + missing + "' for reading\n");
  // Fewer than six numbers: false, silent, box unchanged.
  const auto shortFile = lvx::testing::writeFile(dir / "short.txt", "1 2 3 4 5");
  // loadBoxFile does not clear, so kind is set here to give the check afterwards a known start.
  r.kind = Region::None;
  Quiet quiet3;
  EXPECT_FALSE(r.loadBoxFile(shortFile));
  EXPECT_EQ(quiet3.finish(), "");
  EXPECT_EQ(r.kind, Region::None);
  // A damaged enciphered file.
  const auto damaged = lvx::testing::writeFile(dir / "damaged.bin", "KVTF\x08garbage");
  Quiet quiet4;
  EXPECT_FALSE(r.loadFromFile(damaged.string()));
  quiet4.finish();
}

TEST(Region, ChildReaderReportsAMissingRegion) {
  KVT::ptree tree = parseXml("<Tile><TightRegion><Full/></TightRegion></Tile>");
  KVT::ReadingContext context;
  Region r;
  EXPECT_TRUE(KVT::readChild(tree.get_child("Tile"), "TightRegion", r, &context));
  EXPECT_EQ(r.kind, Region::Full);
  EXPECT_FALSE(KVT::readChild(tree.get_child("Tile"), "OverlappingRegion", r, &context));
  EXPECT_EQ(context.message, "Missing tag <OverlappingRegion>");
}

TEST(Region, BoxAsObj) {
  lvx::testing::TempDir dir;
  Region flat;
  flat.kind = Region::Box2D;
  EXPECT_FALSE(flat.saveBoxAsObj(dir / "flat.obj"));
  EXPECT_FALSE(std::filesystem::exists(dir / "flat.obj"));
  EXPECT_FALSE(std::filesystem::exists(dir / "flat.mtl"));

  Region r;
  r.kind = Region::Box3D;
  // The height has 15 significant digits, the precision the mesh is written with, so it must come
  // out in full.
  r.cuboid = makeBox3(0, 0, 0, 1.5, 2, 123456.789012345);
  Quiet quiet;
  ASSERT_TRUE(r.saveBoxAsObj(dir / "tile_bbox.obj"));
  quiet.finish();
  EXPECT_EQ(quiet.out, "Saving ROI to \"" + (dir / "tile_bbox.obj").string() + "\"... OK\n");
  EXPECT_EQ(lvx::testing::readFile(dir / "tile_bbox.mtl"),
            "newmtl transparent\nKa 1 1 0\nKd 1 1 0\nd 0.25\nNs 0\n");
  // Without transformations the corners come out as stored: the bottom ring first, then the top
  // one starting above the fourth corner.
  EXPECT_EQ(lvx::testing::readFile(dir / "tile_bbox.obj"),
            "mtllib tile_bbox.mtl\nusemtl transparent\n"
            "v 0 0 0\nv 1.5 0 0\nv 1.5 2 0\nv 0 2 0\n"
            "v 0 2 123456.789012345\nv 0 0 123456.789012345\nv 1.5 0 123456.789012345\n"
            "v 1.5 2 123456.789012345\n"
            "f 4 3 2 1\nf 2 3 8 7\nf 1 2 7 6\nf 1 6 5 4\nf 3 4 5 8\nf 6 7 8 5\n");

  // Into a folder that does not exist: the material fails first.
  const Printed p = capture([&] { return r.saveBoxAsObj(dir / "missing" / "x.obj"); });
  // The error text holds a single line, which shows that the mesh was not tried after the material
  // failed.
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err, "Failed to save bounding box material to \"" +
                       (dir / "missing" / "x.mtl").string() + "\"\n");
}

}  // namespace

TEST(Region, SameTransformationsByObjectOrDefinitions) {
  const auto make = [](const std::string& srs) {
    Region r;
    EXPECT_TRUE(
        r.load(parseXml("<R><Full/><SRS>" + srs + "</SRS><TargetSRS>EPSG:4978</TargetSRS></R>")
                   .get_child("R")));
    return r;
  };
  const Region a = make("ENU:45,3");
  const Region sameText = make("ENU:45,3");
  const Region other = make("ENU:45,4");
  const Region plain, plain2;
  // The last pair has no transformations on either side, which counts as the same; one side
  // without is different in both orders.
  struct Case {
    const Region& x;
    const Region& y;
    bool same;
  } cases[] = {{a, a, true},      {a, sameText, true}, {a, other, false},
               {a, plain, false}, {plain, a, false},   {plain, plain2, true}};
  for (const Case& c : cases) EXPECT_EQ(c.x.hasSameTransformations(c.y), c.same);
  // Confirms that the match above came from the definitions and not from a shared object.
  EXPECT_NE(a.toTarget(), sameText.toTarget());

  Region taker;
  taker.shareTransformations(other);
  EXPECT_EQ(taker.toTarget(), other.toTarget());
  EXPECT_EQ(taker.fromTarget(), other.fromTarget());
  // Inward: a target point back into the region's system; without transformations unchanged.
  const Point3 p(1, 2, 3);
  // Out and back again: the inverse must undo the outward step to within rounding.
  const Point3 back = a.toRegionSRS(a.transformToTargetSRS(p));
  EXPECT_NEAR(back.x(), 1, 1e-6);
  EXPECT_NEAR(back.z(), 3, 1e-6);
  // Rules out two identity steps, which would pass the round trip as well.
  EXPECT_NE(a.transformToTargetSRS(p), p);
  EXPECT_EQ(plain.toRegionSRS(p), p);

  Region rect;
  rect.kind = Region::Box2D;
  rect.rectangle = KVT::makeBox2(0, 1, 2, 3);
  ASSERT_TRUE(rect.box2D());
  EXPECT_EQ(*rect.box2D(), rect.rectangle);
  EXPECT_FALSE(rect.box3D());
  EXPECT_FALSE(a.box2D());
}
