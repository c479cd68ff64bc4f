/*
 * Fixes the text form of a photo correction and the way reading reacts to another version or
 * broken input. One filled sample serves as the value to write, as the state a failed read must
 * leave alone and as the base for the refused path.
 */
#include "data/photo_correction.h"
#include "testing/capture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using KVT::PhotoCorrection;

PhotoCorrection sample() {
  PhotoCorrection r;
  // The spaces would split this path into several words if it were not quoted.
  r.sourcePhotoPath = "/data/block one/IMG 0001.JPG";
  r.sourceMaskPath = "";
  r.camera.width = 5616;
  r.camera.height = 3744;
  // It has 13 significant digits and the text keeps 11, so it comes back slightly changed.
  r.camera.focalLength = 3850.123456789;
  r.camera.aspectRatio = 0.9998;
  r.camera.skew = 0.25;
  r.camera.principalPoint = {2807.5, 1871.5};
  r.camera.distortion = {-0.08, 0.012, -1e-3, 0, 2e-5};
  r.camera.directDistortion = true;
  r.factors = {1.25, 0.5, 2};
  r.isSet = true;
  return r;
}

TEST(PhotoCorrection, WrittenOnOneLineAndReadBack) {
  const PhotoCorrection r = sample();
  std::ostringstream out;
  writePhotoCorrection(out, r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.str(),
            "1 \"/data/block one/IMG 0001.JPG\" \"\" 5616 3744 3.8501234568e+03 9.9980000000e-01 "
            "2.5000000000e-01 2.8075000000e+03 1.8715000000e+03 -8.0000000000e-02 "
            "1.2000000000e-02 -1.0000000000e-03 0.0000000000e+00 2.0000000000e-05 1 "
            "1.25 0.5 2  1");
  std::istringstream in(out.str());
  PhotoCorrection back;
  readPhotoCorrection(in, back);
  ASSERT_FALSE(in.fail());
  EXPECT_EQ(back.sourcePhotoPath, r.sourcePhotoPath);
  EXPECT_EQ(back.sourceMaskPath, r.sourceMaskPath);
  EXPECT_EQ(back.factors, r.factors);
  EXPECT_EQ(back.isSet, true);
  // Reals go through 10 digits of scientific notation.
  EXPECT_NEAR(back.camera.focalLength, r.camera.focalLength, 1e-6);
  // With the rounded value put back, the comparison demands that all the other fields match
  // exactly.
  back.camera.focalLength = r.camera.focalLength;
  EXPECT_EQ(back, r);
}

TEST(PhotoCorrection, SeveralRecordsInOneStream) {
  PhotoCorrection a = sample(), b;
  b.sourcePhotoPath = "/p/b.tif";
  b.sourceMaskPath = "/p/b mask.tif";
  std::stringstream io;
  writePhotoCorrection(io, a);
  // The writer adds no line end itself; the reader skips this one as white space before the next
  // version number.
  io << '\n';
  writePhotoCorrection(io, b);
  io << '\n';
  PhotoCorrection ra, rb;
  readPhotoCorrection(io, ra);
  readPhotoCorrection(io, rb);
  ASSERT_FALSE(io.fail());
  // Only the path is compared here, because the focal length of `a` loses digits; `b` keeps its
  // default numbers and must come back equal.
  EXPECT_EQ(ra.sourcePhotoPath, a.sourcePhotoPath);
  EXPECT_EQ(rb, b);
}

TEST(PhotoCorrection, OtherVersionLeavesTheRecordAndTheStreamAlone) {
  const PhotoCorrection before = sample();
  PhotoCorrection r = before;
  std::istringstream in("2 \"/x.jpg\" \"\" 1 1 1 1 0 0 0 0 0 0 0 0 1 1 1 1  0");
  EXPECT_EQ(lvx::testing::capture([&] { readPhotoCorrection(in, r); }).err,
            "Error: Unknown version of PhotoCorrection\n");
  // Only the version number was taken from the stream, and taking it succeeded.
  EXPECT_TRUE(in.good());
  EXPECT_EQ(r, before);
}

TEST(PhotoCorrection, TruncatedOrMalformedRecordFailsTheStreamAndChangesNothing) {
  const PhotoCorrection before = sample();
  // The texts break off before the version, at a word, inside a quoted path, within the camera
  // values and after the second factor.
  for (const char* text : {"", "x", "1 \"/a.jpg\" \"/m.tif", "1 \"/a.jpg\" \"\" 10 10 3",
                           "1 \"/a.jpg\" \"\" 1 1 1 1 0 0 0 0 0 0 0 0 1 1 1"}) {
    PhotoCorrection r = before;
    std::istringstream in(text);
    readPhotoCorrection(in, r);
    EXPECT_TRUE(in.fail()) << text;
    EXPECT_EQ(r, before) << text;
  }
}

TEST(PhotoCorrection, PathWithAQuoteIsRefusedOnWrite) {
  PhotoCorrection r = sample();
  r.sourceMaskPath = "/p/say \"cheese\".tif";
  std::ostringstream out;
  writePhotoCorrection(out, r);
  EXPECT_TRUE(out.fail());
  // Nothing at all is written, not even the version, because the paths are checked first.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
