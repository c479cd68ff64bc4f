/*
 * Checks that tool arguments resolve to the caller's registered objects or to files, and that a
 * refused handle prints its exact message. Object identity is tested by address, which tells use
 * in place from a copy.
 */
#include "kernel/reconstruction/tool_arguments.h"

#include <gtest/gtest.h>

#include <string>

#include "data/object_handles.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::ObjectRegistration;
using lvx::testing::capture;

TEST(ToolArguments, OutputsAreHandedObjectsOrFiles) {
  KVT::Pairs pairs;
  KVT::Views views;
  ObjectRegistration p(pairs), v(views);
  KVT::PairsOutput out;
  ASSERT_TRUE(out.resolve(p.text()));
  EXPECT_FALSE(out.isFile());
  EXPECT_EQ(&out.object(), &pairs);
  EXPECT_EQ(out.path(), "");
  // A name that merely begins like a hexadecimal number is a file name. Resolving the same output
  // again also shows that the earlier handle is dropped.
  ASSERT_TRUE(out.resolve("0Xpairs.txt"));
  EXPECT_TRUE(out.isFile());
  EXPECT_EQ(out.path(), "0Xpairs.txt");
  EXPECT_NE(&out.object(), &pairs);

  // A handle of another kind, or of nothing, is refused without being followed.
  for (const std::string& handle : {v.text(), std::string("0x1"), std::string("0x")}) {
    const auto printed = capture([&] { return out.resolve(handle); });
    EXPECT_FALSE(printed.ok) << handle;
    EXPECT_EQ(printed.err, "Error: no pairs registered under the handle \"" + handle + "\"\n");
  }
}

TEST(ToolArguments, HandedInputsAreCopiedOrUsedAsTheyAre) {
  KVT::Tracks tracks(2);
  KVT::Views views;
  KVT::View view;
  view.id = 4;
  views.insert(view);
  ObjectRegistration t(tracks), v(views);

  // Read in place until the tool changes them: then it has a copy.
  KVT::TracksInput handed;
  ASSERT_TRUE(handed.resolve(t.text()));
  EXPECT_EQ(&handed.object(), &tracks);
  // The first call to writable() makes the copy, so the weight of 3 goes there and the caller's
  // track keeps its 1.
  handed.writable()[0].weight = 3;
  EXPECT_EQ(handed.object()[0].weight, 3);
  EXPECT_EQ(tracks[0].weight, 1);
  EXPECT_NE(&handed.object(), &tracks);

  KVT::ViewsInput input;
  ASSERT_TRUE(input.resolve(v.text()));
  EXPECT_EQ(&input.object(), &views);
  // A tracks handle is no views handle. The failed lookup also lets go of the views handed before,
  // so the last check below sees the input's own, empty object.
  const auto printed = capture([&] { return input.resolve(t.text()); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "Error: no views registered under the handle \"" + t.text() + "\"\n");

  lvx::testing::TempDir temp;
  const std::string missing = (temp / "views.bin").string();
  EXPECT_FALSE(capture([&] { return input.resolve(missing); }).ok);
  EXPECT_TRUE(input.object().empty());
}

}  // namespace
