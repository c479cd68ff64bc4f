/*
 * Checks how photos are sorted into photogroups and what a photogroup then derives from them:
 * sensor size, focal length, principal point, warnings and XML entries. Some tests add real or
 * generated JPEG files, so the values travel from EXIF data through the photo into the photogroup
 * that it founds. Others fill the fields by hand to reach a single rule. A ScopedCameraTable is
 * put in place before the photos are added in the tests that depend on camera data. The tests on
 * the real photo sets skip themselves when the sets are absent.
 */
#include "kernel/project/photogroup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kernel/project/photo_testing.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KVT::ptree;
using lvx::testing::ScopedCameraTable;
using lvx::testing::TempDir;
using lvx::testing::writeJpeg;
using MasterKernel::ImageSize;
using MasterKernel::Photo;
using MasterKernel::Photogroup;
using MasterKernel::Photogroups;

// Dereferences datasetsDir() unchecked, so a caller must first have skipped the test when the sets
// are absent.
std::vector<fs::path> photosOf(const std::string& set) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(*lvx::testing::datasetsDir() / set / "images")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".JPG" || extension == ".jpg") photos.push_back(entry.path());
  }
  // A directory iterator has no fixed order. Sorting makes the photo ids, given in order of
  // adding, the same on every run.
  std::sort(photos.begin(), photos.end());
  return photos;
}

TEST(Photogroups, TheRealPhotosOfOneCameraFormOnePhotogroup) {
  if (!lvx::testing::datasetsDir()) GTEST_SKIP() << "the photo sets are absent";
  const ScopedCameraTable empty("");
  Photogroups photogroups;
  for (const fs::path& path : photosOf("sceaux-castle"))
    ASSERT_NE(photogroups.addPhoto(path), nullptr);
  // An ASSERT, because front() on an empty list and the indexing below would be undefined.
  ASSERT_EQ(photogroups.list().size(), 1u);
  const Photogroup& group = *photogroups.list().front();
  ASSERT_EQ(group.photos().size(), 11u);
  // Ids count from 0 in the order of adding, here the order of the sorted paths.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(group.photos()[i]->id, i);
  EXPECT_EQ(group.imageDimensions, (ImageSize{2832, 2128}));
  EXPECT_EQ(group.exifSummary.make, "EASTMAN KODAK COMPANY");
  EXPECT_EQ(group.exifSummary.model, "KODAK Z612 ZOOM DIGITAL CAMERA");
  EXPECT_EQ(group.exifSummary.focalLength, 5.85);
  EXPECT_EQ(group.exifSummary.focalLength35mmEq, 35.0);
  EXPECT_FALSE(group.exifSummary.gpsLatitude || group.exifSummary.dateTimeOriginal);
  // No sensor size: the 35 mm equivalent gives the focal length, taken on the long side of the
  // 35 mm frame's diagonal at these photos' aspect (34.59 mm; 35 mm would give 2832, 36 mm
  // 2753); K.txt says 2905.88.
  EXPECT_NEAR(*group.focalLengthInPixels(), 2865.58, 0.01);
  // The tolerance is 2 %, about 58 pixels; the estimate is about 40 pixels below the calibrated
  // value.
  EXPECT_NEAR(*group.focalLengthInPixels(), 2905.88, 0.02 * 2905.88);
  // The centre is counted from pixel centres, half of the size less one: (2832 - 1) / 2 = 1415.5
  // and (2128 - 1) / 2 = 1063.5.
  EXPECT_EQ(group.principalPointOrCenter(), (KVT::Vec2{1415.5, 1063.5}));
  EXPECT_FALSE(photogroups.hasIncompletePhotogroup());

  // With a database line for the camera, its values win.
  const ScopedCameraTable known("EASTMAN KODAK COMPANY KODAK Z612 ZOOM DIGITAL CAMERA;5.76;6\n");
  // A second list, so that its photogroup is founded while the new table is in force; the first
  // one was founded before it.
  Photogroups again;
  again.addPhoto(photosOf("sceaux-castle").front());
  const Photogroup& withDb = *again.list().front();
  EXPECT_EQ(withDb.sensorSize, 5.76);
  EXPECT_EQ(withDb.focalLength, 6.0);
  // The database pair gives 2832 * 6 / 5.76 = 2950 pixels, where the 35 mm equivalent gave about
  // 2866.
  EXPECT_DOUBLE_EQ(*withDb.focalLengthInPixels(), 2832 * 6 / 5.76);
  // The EXIF focal length of 5.85 mm is 2.5 % from the database's 6 mm, which is too little for a
  // warning.
  EXPECT_EQ(withDb.warningFlags() & MasterKernel::kWarningFocalDiffers, 0);
}

TEST(Photogroups, PhotosWithoutExifFormAnIncompletePhotogroup) {
  if (!lvx::testing::datasetsDir()) GTEST_SKIP() << "the photo sets are absent";
  const ScopedCameraTable empty("");
  Photogroups photogroups;
  for (const fs::path& path : photosOf("herz-jesus-p8")) photogroups.addPhoto(path);
  ASSERT_EQ(photogroups.list().size(), 1u);
  EXPECT_EQ(photogroups.numPhotos(), 8u);
  EXPECT_TRUE(photogroups.hasIncompletePhotogroup());
  // Without a focal length the photos still share one photogroup; only the photogroup counts as
  // incomplete.
  EXPECT_FALSE(photogroups.list().front()->hasFocalLength());
  EXPECT_STREQ(MasterKernel::kMissingCameraText,
               "Sensor size (sensor's largest dimension) and/or focal length are missing.");
}

// A camera of 0.4 mm pixels: 24 mm wide on a photo of 60 pixels.
std::vector<std::pair<std::string, std::string>> zoom(const std::string& focal) {
  // Unit 3 is the centimetre in EXIF, so 25 pixels per centimetre make 10 / 25 = 0.4 mm a pixel
  // and 60 * 0.4 = 24 mm in all. The focal length is passed as an EXIF fraction such as "18/1".
  return {{"Exif.Image.Make", "ABC"},
          {"Exif.Image.Model", "X1"},
          {"Exif.Photo.FocalLength", focal},
          {"Exif.Image.FocalPlaneXResolution", "25/1"},
          {"Exif.Image.FocalPlaneYResolution", "25/1"},
          {"Exif.Image.FocalPlaneResolutionUnit", "3"}};
}

// Eight calls to addPhoto leave seven photos in six photogroups: p1 and p2 share the first, one
// call is refused, and the other five photos each found one.
TEST(Photogroups, PhotosArePlacedByCameraSizeAndFolder) {
  TempDir dir;
  const ScopedCameraTable empty("");
  Photogroups photogroups;
  const Photo* first = photogroups.addPhoto(writeJpeg(dir / "a" / "p1.jpg", 60, 40, zoom("18/1")));
  ASSERT_NE(first, nullptr);
  // Folder, size, camera and focal length all agree with p1, so this photo joins its photogroup.
  EXPECT_NE(photogroups.addPhoto(writeJpeg(dir / "a" / "p2.jpg", 60, 40, zoom("18/1"))), nullptr);
  // The same file name in the same folder is refused; in another folder it founds a photogroup.
  EXPECT_EQ(photogroups.addPhoto(dir / "a" / "p1.jpg"), nullptr);
  EXPECT_NE(photogroups.addPhoto(writeJpeg(dir / "b" / "p1.jpg", 60, 40, zoom("18/1"))), nullptr);
  // Another zoom setting, another size, and a file without size each found their own.
  photogroups.addPhoto(writeJpeg(dir / "a" / "p3.jpg", 60, 40, zoom("35/1")));
  // The same pixel count with the sides swapped is still another size.
  photogroups.addPhoto(writeJpeg(dir / "a" / "p4.jpg", 40, 60, zoom("18/1")));
  lvx::testing::writeFile(dir / "a" / "broken.jpg", "not a photo");
  // A file that cannot be decoded is not refused: it gets a photo without dimensions.
  const Photo* broken = photogroups.addPhoto(dir / "a" / "broken.jpg");
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->imageDimensions);
  // A path with no file behind it is accepted too, and it does not join broken.jpg although both
  // are in the same folder.
  EXPECT_NE(photogroups.addPhoto(dir / "a" / "missing.jpg"), nullptr);
  ASSERT_EQ(photogroups.list().size(), 6u);
  EXPECT_EQ(photogroups.list()[0]->photos().size(), 2u);
  for (std::size_t i = 0; i < photogroups.list().size(); ++i)
    EXPECT_EQ(photogroups.list()[i]->id, static_cast<int32_t>(i));
  EXPECT_EQ(photogroups.numPhotos(), 7u);
  // The refused second p1.jpg used up no id; otherwise the last of the seven photos would have 7
  // instead of 6.
  EXPECT_EQ(photogroups.findPhotoById(6)->imagePath, dir / "a" / "missing.jpg");
  // The founding photo gives the camera: 60 x 0.4 mm sensor, 18 mm lens.
  const Photogroup& group = *photogroups.list()[0];
  // A tolerance is needed because 0.4 has no exact binary form.
  EXPECT_NEAR(*group.sensorSizeExif, 24, 1e-12);
  EXPECT_EQ(group.sensorSize, group.sensorSizeExif);
  EXPECT_EQ(group.focalLength, 18.0);
  EXPECT_EQ(group.directory, dir / "a");
  // The displayed number is one above the photogroup's id, which is 0 here.
  EXPECT_EQ(group.displayName(), "Photogroup 1");
}

TEST(Photogroups, OddExifValuesArePlacedWithoutHarm) {
  TempDir dir;
  const ScopedCameraTable empty("");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tags;
    // Whether the photogroup is expected to end up with a usable focal length.
    bool focal;
  };
  // Negative and huge focal lengths come with the valid 24 mm sensor of zoom(), so the focal
  // length alone decides. The huge one gives 60 * 1e9 / 24 = 2.5e9 pixels, finite but more than a
  // 32-bit int holds.
  const Case cases[] = {
      {"zero focal",
       {{"Exif.Photo.FocalLength", "0/1"},
        {"Exif.Image.FocalPlaneXResolution", "2500/1"},
        {"Exif.Image.FocalPlaneYResolution", "2500/1"}},
       false},
      {"negative focal", zoom("-18/1"), false},
      {"huge focal", zoom("1000000000/1"), true},
      {"zero resolution",
       {{"Exif.Photo.FocalLength", "18/1"},
        {"Exif.Image.FocalPlaneXResolution", "0/1"},
        {"Exif.Image.FocalPlaneYResolution", "0/1"}},
       false},
      {"huge exif size",
       {{"Exif.Image.ImageWidth", "100000"},
        {"Exif.Image.ImageLength", "0"},
        {"Exif.Photo.FocalLengthIn35mmFilm", "0"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Photogroups photogroups;
    // Odd values must not keep the photo out. The case name serves as the file name, so each case
    // writes its own file.
    ASSERT_NE(photogroups.addPhoto(writeJpeg(dir / (std::string(c.name) + ".jpg"), 60, 40, c.tags)),
              nullptr);
    const Photogroup& group = *photogroups.list().front();
    EXPECT_EQ(group.hasFocalLength(), c.focal);
    const auto focal = group.focalLengthInPixels();
    // Having no value is fine; a division by a zero size must not show up as infinity or NaN.
    EXPECT_TRUE(!focal || std::isfinite(*focal));
    // The result does not matter here, only that the comparisons get through such values.
    group.warningFlags();
  }
}

// The focal plane of a photo gives its photogroup a sensor size only when it is one a camera can
// have: from 1 to 100 mm.
TEST(Photogroups, FocalPlaneSizesNoCameraHasAreLeftOut) {
  TempDir dir;
  const ScopedCameraTable empty("");
  struct Case {
    const char* resolution;  // pixels per centimetre, on a photo 60 pixels wide
    std::optional<double> sensor;
  };
  // The cases sit on both sides of each limit. At 60 pixels, 599 per centimetre gives 1.0017 mm
  // and is kept, 601 gives 0.998 mm and is dropped; 6.1 gives 98.4 mm and is kept, 5.9 gives 101.7
  // mm and is dropped.
  const Case cases[] = {{"599/1", 600.0 / 599},  {"601/1", std::nullopt},  {"61/10", 6000.0 / 61},
                        {"59/10", std::nullopt}, {"2500/1", std::nullopt}, {"25/1", 24.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution);
    Photogroups photogroups;
    // Every round overwrites the same file, which works because each has a new list; one list
    // would refuse the repeated name. The resolution tags are in the Exif.Photo group here, while
    // zoom() puts them in Exif.Image.
    photogroups.addPhoto(writeJpeg(dir / "plane.jpg", 60, 40,
                                   {{"Exif.Photo.FocalLength", "18/1"},
                                    {"Exif.Photo.FocalPlaneXResolution", c.resolution},
                                    {"Exif.Photo.FocalPlaneYResolution", c.resolution},
                                    {"Exif.Photo.FocalPlaneResolutionUnit", "3"}}));
    const Photogroup& group = *photogroups.list().front();
    ASSERT_EQ(group.sensorSizeExif.has_value(), c.sensor.has_value());
    if (c.sensor) {
      EXPECT_NEAR(*group.sensorSizeExif, *c.sensor, 1e-9);
    }
    // The 18 mm lens alone is not enough: with no sensor size and no 35 mm equivalent, millimetres
    // cannot be turned into pixels.
    EXPECT_EQ(group.hasFocalLength(), c.sensor.has_value());
  }
}

// Follows ids and ownership while photogroups are split, removed and emptied. The three
// photogroups start with ids 0, 1 and 2.
TEST(Photogroups, UngroupingAndIds) {
  Photogroups photogroups;
  Photogroup* cam = photogroups.appendPhotogroup();
  cam->id = photogroups.nextPhotogroupId();
  cam->name = "Cam";
  cam->focalLength = 18;
  Photogroup* empty = photogroups.appendPhotogroup();
  empty->id = photogroups.nextPhotogroupId();
  Photogroup* single = photogroups.appendPhotogroup();
  single->id = photogroups.nextPhotogroupId();
  // Photo ids run through the whole list, not through one photogroup: "Cam" gets 0 to 2 and
  // "s.jpg" gets 3.
  for (int i = 0; i < 3; ++i) cam->addPhotoCopy(Photo("p" + std::to_string(i) + ".jpg", {4, 3}));
  single->addPhotoCopy(Photo("s.jpg", {4, 3}));
  EXPECT_EQ(cam->photos()[2]->id, 2);
  std::vector<Photogroup*> listed{cam, single};
  photogroups.ungroup(listed);
  // The caller's vector is emptied, so it keeps no pointer to the photogroup that was split up.
  EXPECT_TRUE(listed.empty());
  // "Cam" is replaced by one photogroup per photo, while "single" stays as it is because it has
  // one photo already. The empty photogroup is gone too, although it was not listed.
  ASSERT_EQ(photogroups.list().size(), 4u);  // "single" and the three new ones
  const char* names[] = {"Cam - 1", "Cam - 2", "Cam - 3"};
  for (int k = 0; k < 3; ++k) {
    const Photogroup& split = *photogroups.list()[1 + k];
    EXPECT_EQ(split.name, names[k]);
    EXPECT_EQ(split.focalLength, 18.0);
    ASSERT_EQ(split.photos().size(), 1u);
    // The photos keep their ids when they move, but their owner must now be the new photogroup.
    EXPECT_EQ(split.photos()[0]->id, k);
    EXPECT_EQ(split.photos()[0]->owner, &split);
    // The ids 0 to 2 were taken when the split began, so the new photogroups get 3, 4 and 5.
    EXPECT_EQ(split.id, 3 + k);
  }
  EXPECT_EQ(photogroups.list()[0].get(), single);
  // After a removal, new Ids continue from the largest remaining one.
  EXPECT_TRUE(photogroups.removePhotogroup(photogroups.list()[3].get()));
  EXPECT_EQ(photogroups.nextPhotogroupId(), 5);
  // Photo 2 left with its photogroup; of the remaining photos 0, 1 and 3 the largest counts.
  EXPECT_EQ(photogroups.nextPhotoId(), 4);
  EXPECT_FALSE(photogroups.removePhotogroup(cam));
  std::set<const Photo*> remove{photogroups.list()[1]->photos()[0].get()};
  EXPECT_EQ(photogroups.removePhotos(remove), 1u);
  // The set is emptied like the vector above, since the photo it pointed to no longer exists.
  EXPECT_TRUE(remove.empty());
  // Removing its last photo leaves "Cam - 1" in the list until this call; "single" and "Cam - 2"
  // remain.
  EXPECT_TRUE(photogroups.removeEmptyPhotogroups());
  EXPECT_EQ(photogroups.list().size(), 2u);
  EXPECT_EQ(photogroups.nextPhotoId(), 4);  // photo 3 ("s.jpg") is the largest left
}

TEST(Photogroups, CountsByPoseAndComponent) {
  Photogroups photogroups;
  Photogroup* group = photogroups.appendPhotogroup();
  EXPECT_EQ(photogroups.componentCount(), 0u);
  // Four photos with one path: addPhotoCopy takes repeated paths, where addPhoto refuses them.
  for (int i = 0; i < 4; ++i) group->addPhotoCopy(Photo("p.jpg", {4, 3}));
  auto& photos = group->photos();
  // Photo 0 has a centre only, photo 1 has a centre and a rotation in component 1, photo 2 has
  // component 1 without a pose, and photo 3 stays as created.
  photos[0]->poseCenter = KVT::Vec3{1, 2, 3};
  photos[1]->poseCenter = KVT::Vec3{1, 2, 3};
  photos[1]->poseRotation = KVT::Matrix_3::identity();
  photos[1]->component = 1;
  photos[2]->component = 1;
  EXPECT_EQ(photogroups.numPhotosWithCenter(), 2u);
  // A pose needs both the centre and the rotation, so photo 0 does not count.
  EXPECT_EQ(photogroups.numPhotosWithPose(), 1u);
  EXPECT_EQ(photogroups.numPhotosInComponent(1), 2u);
  EXPECT_EQ(photogroups.numPhotosWithCenterInComponent(1), 1u);
  EXPECT_EQ(photogroups.numPhotosWithPoseInComponent(0), 0u);
  // Component 1 is the only one assigned, yet the count is 2: the one that photos 0 and 3 start in
  // counts as well.
  EXPECT_EQ(photogroups.componentCount(), 2u);
  // Moves all photos of the photogroup, including the two that were in component 1.
  group->setComponent(3);
  EXPECT_EQ(group->photoCountInComponent(3), 4u);
}

// A photogroup outside any list with nothing but an image size, so each test adds just the values
// it is about.
Photogroup cameraOf(double width, double height) {
  Photogroup group;
  group.imageDimensions = ImageSize{width, height};
  return group;
}

TEST(Photogroup, CameraValuesFromTheWorkedExamples) {
  const ScopedCameraTable empty("");
  Photo founder("p.jpg", {6000, 4000});
  // The size of one pixel in millimetres: 6000 * 0.004 = 24 mm along the long side.
  founder.exif.pixelDimensions = ImageSize{0.004, 0.004};
  Photogroup founded;
  founded.initFromPhoto(founder);
  EXPECT_FALSE(founded.applyCameraDefaults());  // no focal length
  // The missing focal length does not keep the sensor size from being filled in.
  EXPECT_DOUBLE_EQ(*founded.sensorSize, 24);

  Photogroup group = cameraOf(6000, 4000);
  group.sensorSize = 23.5;
  group.focalLength = 18;
  // Width times focal length over sensor size: 6000 * 18 / 23.5.
  EXPECT_EQ(*group.focalLengthInPixels(), 4595.744680851064);
  // A 3:2 photogroup's 35 mm equivalent is on the frame's 36 mm side.
  EXPECT_DOUBLE_EQ(*group.focalLength35mmEq(), 18 * 36 / 23.5);
  // The computed equivalent is about 27.57 mm, close enough to 27 to raise no warning.
  group.exifSummary.focalLength35mmEq = 27;
  EXPECT_EQ(group.warningFlags() & MasterKernel::kWarningFocal35mmDiffers, 0);
  // With a known sensor size the pixels are converted back, 4595.74 * 23.5 / 6000 = 18 mm, and the
  // pixel field stays empty.
  group.setFocalLengthInPixels(4595.744680851064);
  EXPECT_DOUBLE_EQ(*group.focalLength, 18);
  EXPECT_FALSE(group.focalLengthPixel);

  Photogroup pixels = cameraOf(6000, 4000);
  pixels.focalLengthPixel = -5;
  // A focal length stored in pixels is returned as it is, even when negative; hasFocalLength() is
  // the check that also wants it to be positive.
  EXPECT_EQ(pixels.focalLengthInPixels(), -5.0);
  EXPECT_FALSE(pixels.hasFocalLength());
  // With the pixel value gone the 35 mm equivalent is used: 36 mm on the 36 mm side is exactly one
  // image width, 6000 pixels.
  pixels.focalLengthPixel.reset();
  pixels.exifSummary.focalLength35mmEq = 36;
  EXPECT_DOUBLE_EQ(*pixels.focalLengthInPixels(), 6000.0);
  // At 4:3 the frame of the same diagonal is 34.61 mm long: a 4:3 sensor of 6.17 mm behind a
  // 4.73 mm lens has the 35 mm equivalent 26.5 (its diagonal 7.71 mm against 43.27 mm).
  Photogroup small = cameraOf(4000, 3000);
  small.exifSummary.focalLength35mmEq = 4.73 * std::hypot(36.0, 24.0) / std::hypot(6.17, 4.6275);
  // The diagonals cancel out, which leaves lens over sensor width: 4000 * 4.73 / 6.17, about 3066
  // pixels.
  EXPECT_NEAR(*small.focalLengthInPixels(), 4000 * 4.73 / 6.17, 1e-9);
  EXPECT_NEAR(*small.focalLength35mmEq(), *small.exifSummary.focalLength35mmEq, 1e-12);
  EXPECT_EQ(cameraOf(4000, 3000).principalPointOrCenter(), (KVT::Vec2{1999.5, 1499.5}));
  // Without an image size the result is the origin, not the (-0.5, -0.5) that the centre formula
  // would give for size 0.
  EXPECT_EQ(Photogroup().principalPointOrCenter(), (KVT::Vec2{0, 0}));
}

TEST(Photogroup, AZeroSensorSizeKeepsTheFocalLength) {
  // A database line with a bad number stores 0 as the sensor size.
  for (const double sensor : {0.0, -1.0}) {
    Photogroup group = cameraOf(6000, 4000);
    group.sensorSize = sensor;
    // Converting through a sensor size of 0 would turn 4000 pixels into 0 mm and lose the value,
    // so it has to be stored in pixels.
    group.setFocalLengthInPixels(4000);
    EXPECT_EQ(group.focalLengthPixel, 4000.0);
    EXPECT_EQ(group.focalLengthInPixels(), 4000.0);
  }
  Photogroup unsized;
  unsized.sensorSize = 23.5;
  unsized.focalLength = 18;
  // Sensor and lens are known, but without an image width there is nothing to scale them to.
  EXPECT_FALSE(unsized.focalLengthInPixels());
  unsized.setFocalLengthInPixels(4000);
  EXPECT_EQ(unsized.focalLengthInPixels(), 4000.0);
  EXPECT_FALSE(unsized.focalLength35mmEq());
}

TEST(Photogroup, EachWarningBit) {
  struct Case {
    const char* name;
    // Changes one thing in a photogroup that has no warnings, so that a single bit can appear.
    std::function<void(Photogroup&)> setUp;
    int bit;
  };
  // The differing values are chosen just beyond the tolerance: 21 / 18 = 1.17, 18 / 15.5 = 1.16
  // and 23.5 / 20 = 1.175.
  const Case cases[] = {
      {"exif size differs",
       [](Photogroup& g) {
         // The same two sides in swapped order already count as a different size.
         g.exifSummary.imageDimensions = ImageSize{4000, 6000};
       },
       MasterKernel::kWarningDimensionsDifferFromExif},
      {"portrait",
       [](Photogroup& g) {
         g.imageDimensions = ImageSize{4000, 6000};
       },
       MasterKernel::kWarningPortrait},
      {"35 mm differs", [](Photogroup& g) { g.exifSummary.focalLength35mmEq = 40; },
       MasterKernel::kWarningFocal35mmDiffers},
      {"focal differs from the database", [](Photogroup& g) { g.focalLengthDb = 21; },
       MasterKernel::kWarningFocalDiffers},
      {"focal differs from exif", [](Photogroup& g) { g.exifSummary.focalLength = 15.5; },
       MasterKernel::kWarningFocalDiffers},
      {"sensor differs from the database", [](Photogroup& g) { g.sensorSizeDb = 36; },
       MasterKernel::kWarningSensorDiffers},
      {"sensor differs from exif", [](Photogroup& g) { g.sensorSizeExif = 20; },
       MasterKernel::kWarningSensorDiffers},
      {"local photo path",
       [](Photogroup& g) {
         g.addPhotoCopy(Photo(fs::temp_directory_path() / "p.jpg", {6000, 4000}));
       },
       MasterKernel::kWarningNonNetworkPath},
      {"local mask path",
       [](Photogroup& g) {
         // The photo itself is on a network path, so only the mask can raise the warning.
         Photo photo("//server/share/p.jpg", {6000, 4000});
         photo.maskPath = fs::temp_directory_path() / "m.tif";
         g.addPhotoCopy(photo);
       },
       MasterKernel::kWarningNonNetworkPath},
      {"gps without altitude",
       [](Photogroup& g) {
         Photo photo("//server/share/p.jpg", {6000, 4000});
         photo.exif.gpsLatitude = 1;
         photo.exif.gpsLongitude = 2;
         g.addPhotoCopy(photo);
       },
       MasterKernel::kWarningIncompleteGps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Photogroup group = cameraOf(6000, 4000);
    group.sensorSize = 23.5;
    group.focalLength = 18;
    // These three values differ a little from the camera's on purpose: 27 against 27.57, 17
    // against 18 and 24 against 23.5 must all pass as equal.
    group.exifSummary.focalLength35mmEq = 27;
    group.exifSummary.focalLength = 17;
    group.sensorSizeExif = 24;
    group.addPhotoCopy(Photo("//server/share/a.jpg", {6000, 4000}));
    // Network paths are recognised with backslashes as well as with slashes.
    group.addPhotoCopy(Photo("\\\\server\\share\\b.jpg", {6000, 4000}));
    EXPECT_EQ(group.warningFlags(), 0);
    c.setUp(group);
    // Compares the whole value and not just the one bit, so an additional warning fails the case
    // too.
    EXPECT_EQ(group.warningFlags(), c.bit);
    EXPECT_STRNE(MasterKernel::photogroupWarningText(c.bit), "");
  }
  // At 3:2 the 35 mm equivalent is compared on the frame's 36 mm side: 31.5 mm gives 5250
  // pixels, within 15 % of the 4596 of the sensor and focal length (on 35 mm, 5400: 17 % off);
  // 32 mm gives 5333, 16 % off.
  Photogroup equivalent = cameraOf(6000, 4000);
  equivalent.sensorSize = 23.5;
  equivalent.focalLength = 18;
  equivalent.exifSummary.focalLength35mmEq = 31.5;
  EXPECT_EQ(equivalent.warningFlags() & MasterKernel::kWarningFocal35mmDiffers, 0);
  equivalent.exifSummary.focalLength35mmEq = 32;
  EXPECT_NE(equivalent.warningFlags() & MasterKernel::kWarningFocal35mmDiffers, 0);
  // A pose centre clears the GPS warning.
  Photogroup group = cameraOf(6000, 4000);
  Photo photo("//server/p.jpg", {6000, 4000});
  photo.exif.gpsLatitude = 1;
  photo.exif.gpsLongitude = 2;
  photo.poseCenter = KVT::Vec3{1, 2, 3};
  group.addPhotoCopy(photo);
  // This photogroup has neither sensor size nor focal length: missing values raise no warning bit.
  EXPECT_EQ(group.warningFlags(), 0);
}

TEST(Photogroup, SameCamera) {
  Photogroup a, b;
  a.exifSummary.make = b.exifSummary.make = "ABC";
  // An equal make is not enough while both models are unset.
  EXPECT_FALSE(a.hasSameCameraAs(b));
  a.exifSummary.model = b.exifSummary.model = "X1";
  EXPECT_TRUE(a.hasSameCameraAs(b));
  // Model names are compared with regard to case.
  b.exifSummary.model = "x1";
  EXPECT_FALSE(a.hasSameCameraAs(b));
}

// Comparing trees as XML text covers the names, values and order of all their entries at once.
std::string xmlOf(const ptree& tree) {
  std::ostringstream out;
  KVT::writePropertyTreeXml(out, tree);
  return out.str();
}

TEST(Photogroups, EntriesRoundTrip) {
  Photogroups photogroups;
  Photogroup* group = photogroups.appendPhotogroup();
  group->id = 4;
  group->name = "Cam \xC3\xA9";
  group->directory = "/photos/day 1";
  group->imageDimensions = ImageSize{6000, 4000};
  // The database value and the value in use differ, so that mixing them up would not go unnoticed.
  group->sensorSizeDb = 23.5;
  group->sensorSize = 23.6;
  group->focalLength = 18.25;
  group->distortion = MasterKernel::PhotogroupDistortion{-0.1, 0.01, 0, 1e-5, -2e-5, false};
  group->principalPoint = KVT::Vec2{3001.5, 1999.25};
  group->exifSummary.make = "ABC";
  group->exifSummary.model = "X1";
  Photo photo("/photos/day 1/a.jpg", {6000, 4000});
  photo.id = 12;
  // The id is set on the stored copy, which is what gets written, whatever id addPhotoCopy gave
  // it.
  group->addPhotoCopy(photo)->id = 12;
  // A photogroup without photos must survive writing and reading too.
  photogroups.appendPhotogroup()->id = 5;
  ptree node;
  KVT::WritingContext writing;
  photogroups.writeTree(node, writing);
  Photogroups read;
  KVT::ReadingContext context;
  context.version = "1.2";
  ASSERT_TRUE(read.readTree(node, context));
  ASSERT_EQ(read.list().size(), 2u);
  const Photogroup& back = *read.list()[0];
  EXPECT_EQ(back.owner, &read);
  EXPECT_EQ(back.name, group->name);
  EXPECT_EQ(back.distortion, group->distortion);
  EXPECT_EQ(back.photos()[0]->id, 12);
  EXPECT_EQ(back.photos()[0]->owner, &back);
  // Writing what was read and comparing the text also covers the fields that are not checked one
  // by one above.
  ptree again;
  read.writeTree(again, writing);
  EXPECT_EQ(xmlOf(again), xmlOf(node));

  // A "Distortion" without "Direct" reads as direct; a photogroup without "Id" keeps -1.
  ptree older;
  older.add("Photogroup.Distortion.K1", "0.5");
  Photogroups partial;
  KVT::ReadingContext partialContext;
  ASSERT_TRUE(partial.readTree(older, partialContext));
  EXPECT_EQ(partial.list()[0]->id, -1);
  EXPECT_TRUE(partial.list()[0]->distortion->direct);
  EXPECT_EQ(partial.list()[0]->distortion->K1, 0.5);

  // A deep copy keeps Ids and points every copy at its own list.
  Photogroups copy;
  // A separate statement, so that the assignment operator is tested; an initialiser would call the
  // copy constructor.
  copy = photogroups;
  EXPECT_EQ(copy.list()[0]->owner, &copy);
  EXPECT_EQ(copy.list()[0]->photos()[0]->owner, copy.list()[0].get());
  EXPECT_EQ(copy.list()[0]->photos()[0]->id, 12);
  EXPECT_NE(copy.list()[0]->photos()[0].get(), group->photos()[0].get());
}

TEST(Photogroups, ANonNumericPhotoIdFailsTheRead) {
  ptree node;
  // The photogroup's own id is valid, so the failure can only come from the photo's.
  node.add("Photogroup.Id", "0");
  node.add("Photogroup.Photo.Id", "first");
  Photogroups photogroups;
  KVT::ReadingContext context;
  EXPECT_FALSE(photogroups.readTree(node, context));
  EXPECT_EQ(context.error, "Bad value in tag <Id>");
}

}  // namespace
