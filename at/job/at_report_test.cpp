/*
 * Checks the HTML page and the figures that ATReport makes from an AT before and after a run.
 * Tests of the page take one small synthetic block, change copies of it, and pass them through
 * open, collectInitial and collect in that order. Several go through reportPage, which writes the
 * page to a file and returns its text to be searched for exact HTML fragments; others keep the
 * report to read its figures or drop it unwritten. A change of wording or markup in the page
 * therefore shows up here as a failed search.
 */
#include "at/job/at_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/capture.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using MasterKernel::EstimationPolicy;
using MasterKernel::PositioningMode;

KVT::Calib smallBlock() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 4;
  options.tiePoints = 60;
  options.controlPoints = 3;
  options.pixelNoise = 0.5;
  auto block = lvx::testing::makeSyntheticBlock(options).calib;
  // Names follow the index, GCP0 to GCP2, so a test can look up a point's row by name after the
  // order has changed.
  for (size_t k = 0; k < block.controlPoints.size(); ++k)
    block.controlPoints[k].name = "GCP" + std::to_string(k);
  return block;
}

// Settings of an AT whose tie points were given, not computed.
MasterKernel::ATSettings givenTiePoints() {
  MasterKernel::ATSettings settings;
  settings.policy(MasterKernel::EstimatedParameter::TiePoints) = {EstimationPolicy::Keep, {}};
  return settings;
}

// Binary mode keeps the line ends as written, since the tests compare newlines exactly. A file
// that can't be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The page of a report over `before` and `after`, written through the file.
std::string reportPage(const KVT::Calib& before, const KVT::Calib& after, PositioningMode mode,
                       const MasterKernel::ATSettings& settings = {}) {
  lvx::testing::TempDir dir;
  KVT::ATReport report;
  EXPECT_TRUE(report.open(dir / "ATReport.html", mode, settings));
  report.collectInitial(before);
  report.collect(after);
  EXPECT_TRUE(report.write());
  // The report is still alive here, so write() itself must have dealt with the .part file, not the
  // destructor.
  EXPECT_FALSE(fs::exists(dir / "ATReport.html.part"));
  return readFile(dir / "ATReport.html");
}

TEST(ATReport, PoliciesAndModesInWords) {
  EXPECT_EQ(KVT::formatTolerance({EstimationPolicy::AdjustWithinTolerance, 0.5}),
            "AdjustWithinTolerance 0.5( tolerance: 0.5 )");
  EXPECT_EQ(KVT::formatTolerance({EstimationPolicy::Keep, {}}), "Keep");
  const std::pair<int, const char*> modes[] = {{0, "Arbitrary"},
                                               {1, "Automatic vertical"},
                                               {2, "Rigid registration from photo positions"},
                                               {3, "Rigid registration from control points"},
                                               {4, "Adjustment from control points"},
                                               {5, "Unknown"}};
  for (const auto& [mode, name] : modes) EXPECT_EQ(KVT::positioningModeName(mode), name);
}

TEST(ATReport, MeasuresCountOnlyOnOrientedPhotos) {
  KVT::Calib at = smallBlock();
  const auto all = KVT::collectPhotoErrors(at, at);
  ASSERT_EQ(all.counts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_GT(all.counts[i], 0) << i;
    EXPECT_GT(all.medians[i], 0.05) << "noisy measures";
    EXPECT_LT(all.medians[i], 2.0);
  }
  // Photo 1 loses its orientation and photo 2 its camera, the two ways tested here for a photo to
  // drop out of the counts, while photo 0 must keep exactly the count it had.
  at.poses[1].transform.rotation = KVT::Matrix_3();  // all zeros: not oriented
  at.photos[2].cameraId = 99;                        // no such camera
  const auto some = KVT::collectPhotoErrors(at, at);
  EXPECT_EQ(some.counts[1], 0);
  EXPECT_EQ(some.counts[2], 0);
  EXPECT_EQ(some.counts[0], all.counts[0]);
}

TEST(ATReport, PageComparesTheInputWithTheResult) {
  const KVT::Calib before = smallBlock();
  KVT::Calib after = before;
  // The result lost one photo and one control point and lists the others in another order.
  after.photos = {};
  for (size_t i = 0; i < 3; ++i) after.photos.insert(before.photos[i]);
  after.removeMeasuresOfMissingPhotos();
  after.controlPoints = {before.controlPoints[2], before.controlPoints[0]};
  // Control point 0 of the result is now GCP2; cutting it to one measure gives its row a figure
  // that can be told from the others.
  after.controlPoints[0].measures.resize(1);
  const std::string page = reportPage(before, after, PositioningMode::Arbitrary);

  // rfind with position 0 can match only at the start, so this checks the page's prefix.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html>\n<body>\n<p><b>I. Settings</b></p>\n", 0), 0u);
  EXPECT_NE(page.find("- Positioning mode: Arbitrary<br>\n"), std::string::npos);
  // Rows follow the input, not the result: 4 photos and 3 points, although the result holds 3 and
  // 2.
  EXPECT_EQ(countOf(page, "<tr><td align=\"center\">"), 4u + 3u) << "a row per photo and point";
  // The lost photo keeps its row, with its after cells undefined.
  EXPECT_EQ(countOf(page, "<td align=\"center\" colspan=\"2\">undefined</td></tr>"), 1u);
  // GCP1 has no measure left; GCP2 has one, found by its name although it moved to the front.
  EXPECT_NE(page.find("GCP1</td>"), std::string::npos);
  const size_t gcp1 = page.find("GCP1</td>");
  // The searched text ends with the row's end tag, and the other side is that tag's position less
  // the length of the cell. They agree only when the undefined cell is the last one of GCP1's own
  // row, not of a later row.
  EXPECT_EQ(page.find("<td align=\"center\" colspan=\"3\">undefined</td></tr>", gcp1),
            page.find("</tr>", gcp1) - std::string("<td align=\"center\" colspan=\"3\">undefined"
                                                   "</td>")
                                           .size());
  const size_t gcp2 = page.find("GCP2</td>");
  ASSERT_NE(gcp2, std::string::npos);
  // Cut at the row's end so that a 1 in a later row can't satisfy the check.
  const std::string gcp2Row = page.substr(gcp2, page.find("</tr>", gcp2) - gcp2);
  EXPECT_NE(gcp2Row.find("<td align=\"right\">1</td>"), std::string::npos) << gcp2Row;
  EXPECT_EQ(page.find("Rigid registration error per photo"), std::string::npos);
  // Each of the two closing lines is 8 characters with its newline, hence 16.
  EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
}

TEST(ATReport, MissingFiguresReadUndefinedAndNotAvailable) {
  KVT::Calib before = smallBlock();
  before.tiePoints.clear();
  before.controlPoints.clear();
  KVT::Calib after = before;
  const std::string page =
      reportPage(before, after, PositioningMode::AutomaticVertical, givenTiePoints());
  // 4 photos times a before and an after cell make 8. The text leaves out the row's end tag, so
  // both cells match.
  EXPECT_EQ(countOf(page, "<td align=\"center\" colspan=\"2\">undefined</td>"), 8u);
  EXPECT_NE(page.find("<u>Indicators:</u><br>\n- Median number of tie points per photo: N.A.<br>"
                      "- Mean number of photos per tie point: N.A.<br>"
                      "- Mean median reprojection error: N.A.<br>"
                      "<br><u>Reprojection error per photo:</u><br>\n"),
            std::string::npos);
  // Holds only because the name of this positioning mode has no "control point" in it; the two
  // modes from control points would put those words on the page.
  EXPECT_EQ(page.find("control point"), std::string::npos);
}

TEST(ATReport, DataTextsShowLiterally) {
  KVT::Calib before = smallBlock();
  before.cameras[0].name = "<Cam & \"Co\">";
  before.photos[1].imagePath = "photos/a<b>&'c'.jpg";
  before.controlPoints[0].name = "<script>";
  const std::string page = reportPage(before, before, PositioningMode::Arbitrary);
  EXPECT_NE(page.find("&lt;Cam &amp; &quot;Co&quot;&gt;"), std::string::npos);
  EXPECT_NE(page.find("a&lt;b&gt;&amp;"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // With no name, the camera's row falls back to its id.
  before.cameras[0].name.clear();
  const std::string unnamed = reportPage(before, before, PositioningMode::Arbitrary);
  EXPECT_NE(
      unnamed.find("<tr><td align=\"center\">" + std::to_string(before.cameras[0].id) + "</td>"),
      std::string::npos);
}

TEST(ATReport, IndicatorsAndDownsampling) {
  KVT::Calib before = smallBlock();
  before.downsamplingRate = 0.5;
  lvx::testing::TempDir dir;
  KVT::ATReport report;
  ASSERT_TRUE(report.open(dir / "r.html", PositioningMode::Arbitrary, givenTiePoints()));
  report.collectInitial(before);
  report.collect(before);
  // A double, so that the division below isn't an integer one; 60 points with 180 measures would
  // give 3.
  double measures = 0;
  for (const auto& point : before.tiePoints) measures += point.measures.size();
  EXPECT_DOUBLE_EQ(report.meanPhotosPerTiePoint, measures / before.tiePoints.size());
  EXPECT_GT(report.medianTiePointsPerPhoto, 0);
  EXPECT_GT(report.meanMedianError, 0);
  EXPECT_FALSE(report.medianKeypointsPerPhoto) << "tie points were not computed";
  EXPECT_EQ(report.numberOfPairs, 0);
  std::ostringstream page;
  report.writePage(page);
  EXPECT_NE(page.str().find("- Photo downsampling: 50%<br>\n"), std::string::npos);
  EXPECT_NE(page.str().find(" pixels in original images ("), std::string::npos);
  EXPECT_NE(page.str().find(" pixels in downsampled images)<br>"), std::string::npos);
  EXPECT_EQ(page.str().find("- Number of pairs: "), std::string::npos);

  // Computed tie points: the pairs count, and keypoint files that cannot be read give "N.A.".
  KVT::ATReport computed;
  // Default settings are the contrast to givenTiePoints(): the same block now reports its pairs,
  // which the first report left at 0 and off the page.
  ASSERT_TRUE(computed.open(dir / "c.html", PositioningMode::Arbitrary, {}));
  computed.collectInitial(before);
  {
    lvx::testing::Quiet quiet;
    computed.collect(before);
  }
  EXPECT_EQ(computed.numberOfPairs, static_cast<int>(before.pairs.size()));
  std::ostringstream computedPage;
  computed.writePage(computedPage);
  EXPECT_NE(computedPage.str().find("- Number of pairs: " + std::to_string(before.pairs.size()) +
                                    "<br>- Median number of keypoints per photo: N.A.<br>"),
            std::string::npos);
}

TEST(ATReport, RegistrationErrorsOfPhotosWithGivenPositions) {
  KVT::Calib before = smallBlock();
  before.poses[0].initialTransform.center = {0, 0, 0};  // no given position
  KVT::Calib after = before;
  KVT::Vec3 moved = before.poses[1].initialTransform.center;
  // Offsets of 3 and 4 make a distance of 5, since sqrt(9 + 16) = 5, the figure looked for in the
  // table.
  moved[0] += 3;
  moved[1] += 4;
  after.poses[1].transform.center = moved;
  const std::string page =
      reportPage(before, after, PositioningMode::RigidRegistrationFromImagePositions);
  const size_t section = page.find("<br><u>Rigid registration error per photo:</u><br>\n");
  // Must stop the test here: substr with npos as its start throws.
  ASSERT_NE(section, std::string::npos);
  const std::string table = page.substr(section);
  EXPECT_EQ(countOf(table, "<tr><td"), 3u) << "photo 0 has no given position";
  EXPECT_NE(table.find("<td align=\"right\">5</td></tr>"), std::string::npos);
}

TEST(ATReport, AnUnwrittenPageLeavesThePreviousOne) {
  lvx::testing::TempDir dir;
  std::ofstream(dir / "ATReport.html") << "previous";
  {
    KVT::ATReport report;
    ASSERT_TRUE(report.open(dir / "ATReport.html", PositioningMode::Arbitrary, {}));
    // The report goes out of scope without write(), so its destructor has to drop the .part file
    // and leave the old page.
    report.collectInitial(smallBlock());
  }
  EXPECT_EQ(readFile(dir / "ATReport.html"), "previous");
  EXPECT_FALSE(fs::exists(dir / "ATReport.html.part"));
  KVT::ATReport unopened;
  EXPECT_FALSE(unopened.open(dir / "missing" / "ATReport.html", PositioningMode::Arbitrary, {}));
}

}  // namespace
