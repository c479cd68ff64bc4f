/*
 * Exercises the path from a source photo to the pixels of a view's window, on files in temporary
 * folders. Synthetic patterns are saved as photos, turned into working images or masks, and
 * compared with values computed from the same pattern, or byte by byte where a copy is expected.
 * Other cases cover path building, the size rule, the refusal to overwrite a source, and windows
 * outside the image. The last test starts several processes on one target to check the locking.
 * The two small helpers below build the photo and the matching view for most of these tests.
 */
#include "reconstruction/core/view_images.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include "data/view_testing.h"

#include <memory>
#include <set>
#include <sstream>

#include "data/grey_image.h"
#include "data/image_file.h"
#include "data/photo_correction.h"
#include "reconstruction/core/image_pyramid.h"
#include "testing/capture.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace KVT {
namespace {

using lvx::testing::TempDir;
using Rgb = RGB<unsigned char>;

// A failed save is recorded by EXPECT_TRUE but does not stop the test; the path is returned either
// way, so that calls can be nested in a declaration.
fs::path writePhoto(const fs::path& path, int w, int h) {
  EXPECT_TRUE(saveImage(lvx::testing::colourPattern(w, h), path, 95));
  return path;
}

// Splits the target into base directory and file name, so that imagePath puts it together again.
// Window and camera get the same size; tests at a higher level replace the window afterwards.
View viewOf(const fs::path& source, const fs::path& target, int w, int h) {
  View view;
  view.id = 4;
  view.baseDirectory = target.parent_path();
  view.imageName = target.filename();
  view.imageRectangle = Box2i(0, 0, w - 1, h - 1);
  view.source.sourcePhotoPath = source;
  view.source.camera.width = w;
  view.source.camera.height = h;
  return view;
}

TEST(ViewImages, PathsAreAbsoluteAgainstTheBaseDirectory) {
  View view;
  view.baseDirectory = "/data/tile";
  view.imageName = "images/a.jpg";
  // An absolute mask name must win over the base directory.
  view.maskName = "/masks/a.png";
  EXPECT_EQ(imagePath(view), fs::path("/data/tile/images/a.jpg"));
  EXPECT_EQ(maskPath(view), fs::path("/masks/a.png"));
  // A relative base is resolved against the current directory of the process.
  view.baseDirectory = "relative";
  EXPECT_EQ(imagePath(view), fs::current_path() / "relative/images/a.jpg");
  // No name must give an empty path, not the base directory itself; ensureMask relies on that to
  // recognise a view without a mask.
  view.maskName.clear();
  EXPECT_EQ(maskPath(view), fs::path());
}

TEST(ViewImages, NoSourceMeansNothingToDo) {
  TempDir dir;
  // Neither a photo nor a mask is given, and the folder does not exist.
  View view = viewOf("", dir / "absent/folder/x.png", 4, 4);
  EXPECT_TRUE(ensureImage(view));
  EXPECT_TRUE(ensureMask(view));
  // ensure returns before it creates directories, so no empty folder is left behind.
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(ViewImages, TargetEqualToTheSourceChangesNothing) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 8, 6);
  const std::string before = lvx::testing::readFile(photo);
  PhotoCorrection correction;
  correction.sourcePhotoPath = photo;
  correction.camera.width = 8;
  correction.camera.height = 6;
  // The extra "." makes the two names differ as text; they are recognised as one file only after
  // normalisation.
  EXPECT_TRUE(generateImage(correction, dir.path() / "." / "p.png", 90, false));
  // One gain other than 1 ends the identity, so the call has to refuse instead of writing over its
  // own source.
  correction.factors = {1, 1, 1.05};
  EXPECT_FALSE(generateImage(correction, photo, 90, false));
  EXPECT_EQ(lvx::testing::readFile(photo), before);
}

TEST(ViewImages, IdentityCopiesTheSameFormatAndReencodesAnother) {
  TempDir dir;
  // The upper-case extension checks that formats are compared without regard to case.
  const fs::path photo = writePhoto(dir / "IMG.JPG", 16, 12);
  PhotoCorrection correction;
  correction.sourcePhotoPath = photo;
  correction.camera.width = 16;
  correction.camera.height = 12;
  ASSERT_TRUE(generateImage(correction, dir / "out/x.jpg", 90, false));
  // Equal bytes prove a copy; decoding and encoding the JPEG again would hardly reproduce them.
  EXPECT_EQ(lvx::testing::readFile(dir / "out/x.jpg"), lvx::testing::readFile(photo));
  ASSERT_TRUE(generateImage(correction, dir / "out/x.png", 90, false));
  // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(lvx::testing::readFile(dir / "out/x.png").substr(1, 3), "PNG");
  Image<Rgb> decoded, png;
  ASSERT_TRUE(loadImage(decoded, photo));
  ASSERT_TRUE(loadImage(png, dir / "out/x.png"));
  // PNG is lossless, so the new file must hold exactly the pixels decoded from the JPEG.
  EXPECT_TRUE(std::equal(decoded.data(), decoded.data() + 16 * 12, png.data()));
  EXPECT_FALSE(fs::exists(dir / "out/x.png.part"));
  // onlyIfMissing keeps what is there.
  lvx::testing::writeFile(dir / "out/x.png", "kept");
  // The text "kept" is no image: the call succeeds because something is at the path, without
  // looking inside.
  EXPECT_TRUE(generateImage(correction, dir / "out/x.png", 90, true));
  EXPECT_EQ(lvx::testing::readFile(dir / "out/x.png"), "kept");
}

TEST(ViewImages, SourceSizeRules) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 600, 400);
  struct Case {
    int width, height;
    bool ok;
  };
  const Case cases[] = {
      {300, 200, true},   // both ratios 2: resampled
      {600, 300, false},  // ratio 1 across
      {300, 220, false},  // ratios 2 and 1.818: more than 10 % apart
      {600, 400, true},   // the camera's size
  };
  for (const Case& c : cases) {
    PhotoCorrection correction;
    correction.sourcePhotoPath = photo;
    correction.camera.width = c.width;
    correction.camera.height = c.height;
    Image<Rgb> image;
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { return loadCorrectedImage(correction, image); });
    // printed.ok carries the result of the captured call, printed.out what it wrote to the
    // standard output.
    EXPECT_EQ(printed.ok, c.ok) << c.width << "x" << c.height;
    if (c.ok) {
      EXPECT_EQ(image.width(), c.width);
      EXPECT_EQ(image.height(), c.height);
    } else {
      EXPECT_EQ(printed.out, "Image " + photo.string() + " has incorrect dimensions\n");
    }
  }
  // The camera size is left unset, as decoding fails before any size is compared.
  PhotoCorrection missing;
  missing.sourcePhotoPath = dir / "none.png";
  Image<Rgb> image;
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { return loadCorrectedImage(missing, image); });
  EXPECT_FALSE(printed.ok);
  EXPECT_NE(printed.out.find("Cannot load " + (dir / "none.png").string()), std::string::npos);
}

TEST(ViewImages, GainsAreAppliedToTheWorkingImage) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 20, 10);
  View view = viewOf(photo, dir / "work/p.png", 20, 10);
  // A gain other than 1 also rules out the copy, so the photo is decoded, corrected and written
  // before it is read back.
  view.source.factors = {1, 2, 1};
  ASSERT_TRUE(loadColorImage(view));
  const Image<Rgb> source = lvx::testing::colourPattern(20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(view.colorImage(x, y).r, source(x, y).r);
      // The doubled green is expected to stop at 255 and not wrap around; red, with a gain of 1,
      // must be unchanged.
      EXPECT_EQ(view.colorImage(x, y).g, std::min(255, source(x, y).g * 2));
    }
  releaseColorImage(view);
  // After the release the image is empty, which is how a caller can tell that it has to be loaded
  // again.
  EXPECT_TRUE(view.colorImage.empty());
}

// The record's last slot in a views file says that the view has a source photo; it is not the
// auto-levels flag, so a view read from a file keeps its photo's levels and is copied.
TEST(ViewImages, AutoLevelsStretchesTheWorkingImageAndNoFileTurnsItOn) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 20, 10);
  PhotoCorrection made;
  made.sourcePhotoPath = photo;
  made.camera.width = 20;
  made.camera.height = 10;
  // Set before writing so that the round trip below carries a true flag; if it were read into
  // autoLevels, the checks that follow would fail.
  made.isSet = true;
  std::stringstream file;
  writePhotoCorrection(file, made);
  PhotoCorrection read;
  readPhotoCorrection(file, read);
  ASSERT_TRUE(read.isSet);
  EXPECT_FALSE(read.autoLevels);
  ASSERT_TRUE(generateImage(read, dir / "copy.png", 90, false));
  // The copy shows that the correction read back is still an identity.
  EXPECT_EQ(lvx::testing::readFile(dir / "copy.png"), lvx::testing::readFile(photo));

  // The pattern spans 0..133 over all channels: 0..205 is mapped onto 0..255.
  PhotoCorrection levelled = read;
  levelled.autoLevels = true;
  ASSERT_TRUE(generateImage(levelled, dir / "levels.png", 90, false));
  Image<Rgb> image;
  ASSERT_TRUE(loadImage(image, dir / "levels.png"));
  const Image<Rgb> source = lvx::testing::colourPattern(20, 10);
  // The cast cuts the fraction off: 133 * 255 / 205 is 165.4 and becomes 165.
  const auto stretched = [](unsigned char v) {
    return static_cast<unsigned char>(float(v) * (255.0f / 205.0f));
  };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(image(x, y).r, stretched(source(x, y).r)) << x << " " << y;
      EXPECT_EQ(image(x, y).g, stretched(source(x, y).g)) << x << " " << y;
      EXPECT_EQ(image(x, y).b, stretched(source(x, y).b)) << x << " " << y;
    }
}

TEST(ViewImages, TargetWithoutExtensionIsAPyramidFoundAgainUnderAnyExtension) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 40, 30);
  View view = viewOf(photo, dir / "work/p", 40, 30);
  // The blue gain marks the pixels as corrected, so the value checked at the end cannot come from
  // the untouched photo.
  view.source.factors = {1, 1, 0.5};
  ASSERT_TRUE(ensureImage(view));
  EXPECT_TRUE(isImagePyramidComplete(dir / "work/p"));
  EXPECT_TRUE(fs::exists(dir / "work/p/0_0_0.tif"));
  // A folder without its marker counts as missing and is written again.
  fs::remove(dir / "work/p/completed");
  // Removing a tile as well shows that the pyramid is really written again, and not merely given a
  // new marker.
  fs::remove(dir / "work/p/1_0_0.tif");
  ASSERT_TRUE(ensureImage(view));
  EXPECT_TRUE(fs::exists(dir / "work/p/1_0_0.tif"));

  view.level = 1;
  // Inclusive bounds in pixels of level 1: columns 2..11 and rows 3..7 make 10 x 5.
  view.imageRectangle = Box2i(2, 3, 11, 7);
  Image<Rgb> window;
  // No file p.jpg exists; the read succeeds because the name without its extension is the pyramid
  // folder.
  ASSERT_TRUE(readColorImage(view, window, dir / "work/p.jpg"));
  ASSERT_EQ(window.width(), 10);
  ASSERT_EQ(window.height(), 5);
  const Image<Rgb> full = lvx::testing::colourPattern(40, 30);
  // Level 1 of the blue channel halved by the gains: truncated means of 2 x 2 blocks.
  const int b =
      ((full(4, 6).b / 2) + (full(5, 6).b / 2) + (full(4, 7).b / 2) + (full(5, 7).b / 2)) / 4;
  // Window pixel (0, 0) is pixel (2, 3) of level 1, which covers columns 4..5 and rows 6..7 of the
  // full image.
  EXPECT_EQ(window(0, 0).b, b);
}

// A view whose working image is named without an extension reads the pyramid written for it
// under that very name, in colour and grey.
TEST(ViewImages, AViewNamedWithoutExtensionReadsItsPyramid) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 40, 30);
  View view = viewOf(photo, dir / "work/p", 40, 30);
  view.level = 1;
  // Smaller than the 20 x 15 image of level 1, so both the level and the offset of the window are
  // tested.
  view.imageRectangle = Box2i(2, 3, 11, 7);
  ASSERT_TRUE(loadColorImage(view));
  EXPECT_TRUE(isImagePyramidComplete(dir / "work/p"));
  ASSERT_EQ(view.colorImage.width(), 10);
  ASSERT_EQ(view.colorImage.height(), 5);
  const Image<Rgb> full = lvx::testing::colourPattern(40, 30);
  // No gains here, so the mean is taken directly over the pattern; the integer division truncates
  // it.
  const int r = (full(4, 6).r + full(5, 6).r + full(4, 7).r + full(5, 7).r) / 4;
  EXPECT_EQ(view.colorImage(0, 0).r, r);
  // The working pyramid already exists at this point, so this call only reads it, with the grey
  // pixel type.
  ASSERT_TRUE(loadGreyImage(view));
  EXPECT_EQ(view.greyImage.width(), 10);
}

// The channels of an image file as its header states them: PNG colour type 0 is grey, 2 RGB.
int pngChannels(const fs::path& path) {
  const std::string bytes = lvx::testing::readFile(path);
  // The header chunk's name is at offset 12, after the 8-byte signature and a 4-byte length.
  // Width, height and bit depth follow, which puts the colour type at offset 25 and requires 26
  // bytes. 0 stands for a file that cannot be judged.
  if (bytes.size() < 26 || bytes.compare(12, 4, "IHDR") != 0) return 0;
  return bytes[25] == 0 ? 1 : bytes[25] == 2 ? 3 : 0;
}
int tiffChannels(const fs::path& path) {
  // The deleter closes the file on each return and is not called if opening gave null.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  std::uint16_t samples = 0;
  if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) != 1) return 0;
  return samples;
}

// Masks stay one-channel: a working mask written as one file or as a pyramid is in one-channel
// files, and reads back the corrected mask it was made from.
TEST(ViewImages, WorkingMasksAreOneChannelFiles) {
  TempDir dir;
  Image<unsigned char> source(40, 30);
  // Values run up to 39 * 6 + 29 = 263 and wrap at 256, so the last pixel is 7. Neighbouring
  // pixels differ, which would expose a shifted or transposed read.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) source(x, y) = static_cast<unsigned char>(x * 6 + y);
  // The source is saved from an RGB image with equal channels, so one channel in the results comes
  // from the mask code and not from the input.
  ASSERT_TRUE(saveImage(greyAsRgb(source), dir / "m.png", 100));
  // Each target takes another route: a plain file, a pyramid of PNG tiles, and a name without
  // extension that becomes a pyramid of TIFF tiles.
  struct Case {
    fs::path target;
    fs::path tile;  // a file of the pyramid, or the target itself
    int (*channels)(const fs::path&);
  } cases[] = {{dir / "work/plain.png", dir / "work/plain.png", pngChannels},
               {dir / "work/m.png_pyramid", dir / "work/m.png_pyramid/0_0_0.png", pngChannels},
               {dir / "work/m", dir / "work/m/1_0_0.tif", tiffChannels}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // No photo is given, as only the mask is generated; the image name just supplies the base
    // directory.
    View view = viewOf("", dir / "work/image.png", 40, 30);
    view.maskName = c.target.filename();
    view.source.sourceMaskPath = dir / "m.png";
    view.source.camera.width = 40;
    view.source.camera.height = 30;
    // A distortion too small to move a pixel, so that even the plain mask is written rather than
    // copied.
    view.source.camera.focalLength = 1000;
    // The centre of the 40 x 30 image.
    view.source.camera.principalPoint = {20, 15};
    view.source.camera.distortion.K1 = 1e-12;
    ASSERT_TRUE(loadMask(view));
    EXPECT_EQ(c.channels(c.tile), 1);
    Image<unsigned char> corrected;
    // The expected mask is computed in memory from the same source, so any difference would come
    // from writing or reading the working file.
    ASSERT_TRUE(loadCorrectedMask(view.source, corrected));
    ASSERT_EQ(view.maskImage.width(), 40);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(view.maskImage(x, y), corrected(x, y)) << x << " " << y;
  }
}

TEST(ViewImages, PlainReadsReduceByTheLevelAndCropTheWindow) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 400, 300);
  // The empty source means the photo itself is read as the working file. The window is its size at
  // level 2: 400 / 4 by 300 / 4.
  View view = viewOf("", photo, 100, 75);
  view.level = 2;
  Image<unsigned char> grey;
  ASSERT_TRUE(readGreyImage(view, grey, photo));
  EXPECT_EQ(grey.width(), 100);
  EXPECT_EQ(grey.height(), 75);
  // Lies within the 100 x 75 image of level 2; its bounds would mean other pixels in the full
  // photo.
  view.imageRectangle = Box2i(10, 20, 19, 24);
  Image<Rgb> colour;
  ASSERT_TRUE(readColorImage(view, colour, photo));
  EXPECT_EQ(colour.width(), 10);
  EXPECT_EQ(colour.height(), 5);
  // A window reaching outside the image of the level, or an empty one, fails.
  for (const Box2i& window : {Box2i(90, 0, 100, 10), Box2i(-1, 0, 5, 5), Box2i()}) {
    // In turn: one column past the last, 99; a negative start; and no pixels at all.
    view.imageRectangle = window;
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { return readColorImage(view, colour, photo); });
    EXPECT_FALSE(printed.ok) << window;
    // Still the width of the successful read above: a failed read must not touch the caller's
    // image.
    EXPECT_EQ(colour.width(), 10);
  }
}

TEST(ViewImages, ConcurrentProcessesGenerateOnceAndNeverSeeAPartialFile) {
  TempDir dir;
  const fs::path photo = writePhoto(dir / "p.png", 1200, 900);
  // The cache folder does not exist yet, so the processes also compete to create it.
  const fs::path target = dir / "cache/w.png";
  std::string command;
  // Each command ends in "&" and runs in the background, so the eight overlap; "wait" holds the
  // shell until all have ended.
  for (int i = 0; i < 8; ++i)
    command += std::string(ENSURE_IMAGE_PROBE) + " " + lvx::testing::shellQuoted(photo) + " " +
               lvx::testing::shellQuoted(target) + " 1200 900 & ";
  command += "wait";
  bool ok = false;
  const std::string out = lvx::testing::runShellCommand(command, &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream lines(out);
  // A set keeps equal lines once, so its size is the number of different results reported.
  std::set<std::string> identities;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) identities.insert(line);
  // One line per process is expected, so a process that printed nothing shows up here.
  EXPECT_EQ(count, 8) << out;
  // A single distinct line means that all the processes reported the same file.
  EXPECT_EQ(identities.size(), 1u) << out;
  Image<Rgb> image;
  ASSERT_TRUE(loadImage(image, target));
  EXPECT_EQ(image.width(), 1200);
  // Neither the lock nor the temporary file may outlive the processes.
  EXPECT_FALSE(fs::exists(dir / "cache/w.png.lock"));
  EXPECT_FALSE(fs::exists(dir / "cache/w.png.part"));
}

}  // namespace
}  // namespace KVT
