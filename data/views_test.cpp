/*
 * Exercises saving and loading of views on files in a temporary folder, comparing exact messages
 * as well as results. Views built from an id alone serve as both input and expectation, so a
 * loaded view is checked by rebuilding it. Tests that need damaged or unusual records compose them
 * as text, which load accepts only while plainViewsReadable is on; the round trip and level shift
 * tests go through save. Quiet collects what the calls print, and its finish returns the error
 * text.
 */
#include "data/views.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "testing/capture.h"
#include "testing/scoped_switch.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::testing::Quiet;

// Names, rectangle, depths and projection offset follow from the id, so a mix-up between views
// shows. Odd ids get a mask and even ones none, which covers both forms of the record. For id 3
// the rectangle runs from 6 to 805 in x and the depths are 3.5 and 103.25.
View makeView(int32_t id) {
  View v;
  v.id = id;
  v.imageName = std::to_string(id) + ".jpg_pyramid";
  if (id % 2) v.maskName = std::to_string(id) + "_alpha.tif_pyramid";
  v.imageRectangle = Box2i(2 * id, 0, 2 * id + 799, 599);
  v.nearDepth = 0.5 + id;
  v.farDepth = 100.25 + id;
  const KVT::Matrix_3 m = KVT::Matrix_3::fromRows(1000, 0.5, 400, 0, 1001, 300, 0, 0, 1);
  v.setProjection(KVT::Affine_3(m, {10.0 * id, -5, 2}));
  v.source.sourcePhotoPath = "/photos/P" + std::to_string(id) + ".JPG";
  v.source.isSet = true;
  return v;
}

Views makeViews(std::initializer_list<int32_t> ids) {
  Views views;
  for (int32_t id : ids) views.insert(makeView(id));
  return views;
}

// The record as save writes it, without the line break that save adds.
std::string recordLine(const View& v) {
  std::ostringstream os;
  writeViewRecord(os, v);
  return os.str();
}

class ViewsFile : public ::testing::Test {
 protected:
  lvx::testing::TempDir dir;
};

TEST_F(ViewsFile, EncipheredRoundTrip) {
  // Ids out of numeric order show that the collection order survives the file.
  const Views views = makeViews({4, 1, 7});
  const std::string path = (dir / "views.bin").string();
  Quiet save;
  ASSERT_TRUE(views.save(path));
  EXPECT_EQ(save.finish(), "");
  EXPECT_EQ(save.out, "Saving views to \"" + path + "\"... 3 views saved\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  // The payload is enciphered: no record text shows in the file.
  EXPECT_EQ(lvx::testing::readFile(path).find("jpg_pyramid"), std::string::npos);

  Views back;
  Quiet load;
  ASSERT_TRUE(back.load(path, 0, ""));
  EXPECT_EQ(load.finish(), "");
  EXPECT_EQ(load.out, "Loading views from \"" + path + "\"... 3 views loaded\n");
  ASSERT_EQ(back.ids(), (std::vector<int32_t>{4, 1, 7}));
  for (const View& v : back) {
    const View expected = makeView(v.id);
    EXPECT_EQ(recordLine(v), recordLine(expected));
    EXPECT_EQ(v.source, expected.source);
    EXPECT_EQ(v.imageRectangle, expected.imageRectangle);
    EXPECT_EQ(v.baseDirectory, std::filesystem::absolute(dir.path()));
  }
}

TEST_F(ViewsFile, LevelShiftAndBaseDirectory) {
  const std::string path = (dir / "views.bin").string();
  Quiet q;
  ASSERT_TRUE(makeViews({2}).save(path));
  Views shifted;
  ASSERT_TRUE(shifted.load(path, 1, "/data/base"));
  q.finish();
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(shifted[0].level, 1);
  // makeView(2) spans 4 to 803 by 0 to 599. One level down halves each corner, rounding down: 803
  // / 2 gives 401 and 599 / 2 gives 299.
  EXPECT_EQ(shifted[0].imageRectangle, Box2i(2, 0, 401, 299));
  EXPECT_EQ(shifted[0].baseDirectory, std::filesystem::path("/data/base"));
}

TEST_F(ViewsFile, PlainFormNeedsTheSwitchAndSkipsComments) {
  const std::string text =
      "# views\n" + recordLine(makeView(3)) + "\n# between\n" + recordLine(makeView(5)) + "\n";
  // The upper-case extension shows that its case does not matter to the reader.
  const std::string path = lvx::testing::writeFile(dir / "views.TXT", text).string();
  {
    Views views;
    Quiet q;
    EXPECT_FALSE(views.load(path, 0, ""));
    EXPECT_EQ(q.finish(), "Bad file extension\n");
    EXPECT_TRUE(views.empty());
  }
  // Comes after the refusal above, so that the same file is read first with the switch off and
  // then with it on.
  lvx::testing::ScopedSwitch plain(plainViewsReadable);
  Views views;
  Quiet q;
  ASSERT_TRUE(views.load(path, 0, ""));
  EXPECT_EQ(q.finish(), "");
  EXPECT_EQ(views.ids(), (std::vector<int32_t>{3, 5}));
}

TEST_F(ViewsFile, BadRecordsStopTheLoadAndKeepEarlierViews) {
  lvx::testing::ScopedSwitch plain(plainViewsReadable);
  const std::string first = recordLine(makeView(3));
  const std::string second = recordLine(makeView(5));
  // The searched number is 1000, the first coefficient of the projection matrix, so the cut record
  // ends before its projection.
  const std::string cut = first.substr(0, first.find(" 1.0000000000e+03"));  // after far depth
  // Levels a level shift would overflow, and a corner far outside 32 bits.
  View deep = makeView(5), negative = makeView(5);
  deep.level = 2147483647;
  negative.level = -1;
  std::string far = second;
  // makeView(5) spans 10 to 809 by 0 to 599, written as the corner 10 0 and the size 800 600. The
  // searched text is 16 characters long, the count passed to replace below.
  const size_t rectangle = far.find(" 0 10 0 800 600 ");
  ASSERT_NE(rectangle, std::string::npos) << far;
  far.replace(rectangle, 16, " 0 9223372036854775807 0 64 600 ");
  // In each case reading a record fails before any shift is applied, and the lines after it are
  // not reached. The empty line in the first case counts as a bad record, which is why the valid
  // view 5 behind it is not kept.
  struct Case {
    std::string text;
    std::vector<int32_t> kept;
    int shift;
  } cases[] = {
      {first + "\n\n" + second + "\n", {3}, 0},
      {first + "\n" + cut + "\n" + second + "\n", {3}, 0},
      {"garbage\n", {}, 0},
      {first + "\n" + recordLine(deep) + "\n", {3}, 1},
      {first + "\n" + recordLine(negative) + "\n", {3}, 1},
      {first + "\n" + far + "\n", {3}, 1},
  };
  for (const Case& c : cases) {
    const std::string path = lvx::testing::writeFile(dir / "views.txt", c.text).string();
    Views views;
    Quiet q;
    EXPECT_FALSE(views.load(path, c.shift, ""));
    EXPECT_EQ(q.finish(), "Input error\n");
    EXPECT_EQ(views.ids(), c.kept);
  }
}

TEST_F(ViewsFile, UnknownSourceVersionKeepsTheViewWithoutSource) {
  lvx::testing::ScopedSwitch plain(plainViewsReadable);
  std::string unknown = recordLine(makeView(3));
  const size_t source = unknown.find(" 1 \"/photos/");
  ASSERT_NE(source, std::string::npos);
  // Only the version number ahead of the photo path changes, from 1 to 7, so the rest of the
  // record keeps its form.
  unknown.replace(source, 3, " 7 ");
  const std::string path =
      lvx::testing::writeFile(dir / "views.txt", unknown + "\n" + recordLine(makeView(5)) + "\n")
          .string();
  Views views;
  Quiet q;
  ASSERT_TRUE(views.load(path, 0, ""));
  EXPECT_EQ(q.finish(), "Error: Unknown version of PhotoCorrection\n");
  ASSERT_EQ(views.ids(), (std::vector<int32_t>{3, 5}));
  // The source falls back to its default value, while the other fields of the view are kept and
  // the next record is read as usual.
  EXPECT_EQ(views[0].source, PhotoCorrection());
  EXPECT_EQ(views[0].imageName, makeView(3).imageName);
  EXPECT_EQ(views[0].farDepth, makeView(3).farDepth);
  EXPECT_EQ(views[1].source, makeView(5).source);
}

TEST_F(ViewsFile, DuplicateAndNegativeIdsAreWarnings) {
  lvx::testing::ScopedSwitch plain(plainViewsReadable);
  View negative = makeView(1);
  negative.id = -4;
  const std::string text =
      recordLine(makeView(1)) + "\n" + recordLine(makeView(1)) + "\n" + recordLine(negative) + "\n";
  const std::string path = lvx::testing::writeFile(dir / "views.txt", text).string();
  Views views;
  Quiet q;
  // Refused ids leave the load successful: the second view 1 and view -4 cost one warning each,
  // and the first view 1 remains.
  EXPECT_TRUE(views.load(path, 0, ""));
  EXPECT_EQ(q.finish(),
            "Warning: An element was not inserted due to a duplicate ID\n"
            "Warning: An element was not inserted due to an invalid ID\n");
  EXPECT_EQ(views.ids(), (std::vector<int32_t>{1}));
}

TEST_F(ViewsFile, SaveRefusalsLeaveTheTargetAlone) {
  const std::filesystem::path target = dir / "views.bin";
  lvx::testing::writeFile(target, "old");
  Views bad = makeViews({1});
  View quoted = makeView(2);
  // A double quote inside the name makes writing the record fail. As the second view it does so
  // after a good record has gone out, which is when a partly written target would show.
  quoted.imageName = "a\"b.jpg";
  bad.insert(quoted);
  {
    Quiet q;
    EXPECT_FALSE(bad.save(target.string()));
    EXPECT_EQ(q.finish(), "Output error\n");
  }
  {
    Quiet q;
    EXPECT_FALSE(makeViews({1}).save((dir / "views.txt").string()));
    EXPECT_EQ(q.finish(), "Bad file extension\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "views.txt"));
  }
  {
    // The parent folder does not exist, so the file cannot be created.
    const std::string unwritable = (dir / "missing" / "views.bin").string();
    Quiet q;
    EXPECT_FALSE(makeViews({1}).save(unwritable));
    EXPECT_EQ(q.finish(), "Cannot open \"" + unwritable + "\"\n");
  }
  // Checked after all three refusals: the old content survives and no partial file stays beside
  // it.
  EXPECT_EQ(lvx::testing::readFile(target), "old");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
}

TEST_F(ViewsFile, LoadRefusals) {
  const std::string missing = (dir / "none.bin").string();
  Views views;
  {
    Quiet q;
    EXPECT_FALSE(views.load(missing, 0, ""));
    EXPECT_EQ(q.finish(), "Cannot open \"" + missing + "\"\n");
  }
  {
    // The extension is right, but the content is a bare record instead of a container.
    const std::string plain = lvx::testing::writeFile(dir / "views.bin", "1 \"a\" \"\"").string();
    Quiet q;
    EXPECT_FALSE(views.load(plain, 0, ""));
    EXPECT_NE(q.finish(), "");  // the container layer explains
  }
  {
    Quiet q;
    // This file does not exist either, so getting only the shift message shows that the shift is
    // checked before the file is opened.
    EXPECT_FALSE(views.load(missing, 31, ""));
    EXPECT_EQ(q.finish(), "Level shift 31 outside 0 to 30\n");
  }
  EXPECT_TRUE(views.empty());
}

}  // namespace
}  // namespace KVT
