/*
 * Checks the table of reference systems on its own and through a property tree. Ids are followed
 * through exact matching, a write and read back, and input with gaps, repeats and bad values.
 * Warnings on the error stream, notes in the context's message and failures in its error are
 * checked as separate things.
 */
#include "kernel/project/spatial_reference_systems.h"

#include <gtest/gtest.h>

#include "testing/capture.h"

namespace {

using KVT::ptree;
using MasterKernel::SpatialReferenceSystems;

TEST(SpatialReferenceSystems, FindOrAddMatchesDefinitionsExactly) {
  SpatialReferenceSystems table;
  EXPECT_EQ(table.findOrAdd("EPSG:4326", "WGS 84"), 0);
  EXPECT_EQ(table.findOrAdd("EPSG:4326", ""), 0);
  EXPECT_EQ(table.displayName("EPSG:4326"), "WGS 84");
  EXPECT_EQ(table.findOrAdd("EPSG:4326", "Geographic"), 0);
  EXPECT_EQ(table.displayName("EPSG:4326"), "Geographic");
  EXPECT_EQ(table.findOrAdd("epsg:4326", ""), 1);  // letter case counts
  EXPECT_EQ(table.findOrAdd("Local:1", "Local"), 2);
  EXPECT_EQ(table.entries().size(), 3u);
  EXPECT_EQ(table.displayName("EPSG:2056"), "");
  EXPECT_EQ(table.displayName("epsg:4326"), "");  // an entry without a name
}

// Id 0 is the EPSG entry and 1 the local one. Ids 2 and -1 name no entry, and those count as
// local.
TEST(SpatialReferenceSystems, LocalFramesAndUnknownIds) {
  SpatialReferenceSystems table;
  table.findOrAdd("EPSG:4326", "");
  table.findOrAdd("Local:1", "");
  EXPECT_FALSE(table.isLocal(0));
  EXPECT_TRUE(table.isLocal(1));
  EXPECT_TRUE(table.isLocal(2));
  EXPECT_TRUE(table.isLocal(-1));
}

TEST(SpatialReferenceSystems, TheTableRoundTripsThroughItsEntry) {
  SpatialReferenceSystems table;
  // The two escaped bytes are a degree sign in UTF-8, so the round trip also covers a name beyond
  // ASCII.
  table.findOrAdd("EPSG:4326", "WGS 84 \xC2\xB0");
  table.findOrAdd("ENU:45.5,6.25", "");
  table.findOrAdd("Local:1", "Local");
  ptree node;
  KVT::WritingContext writing;
  table.writeTree(node, writing);
  ASSERT_EQ(node.size(), 3u);
  EXPECT_EQ(node.front().first, "SRS");
  EXPECT_EQ(node.front().second.get<std::string>("Id"), "0");
  // Pins the order of the children as well: Definition comes straight after Id.
  EXPECT_EQ(std::next(node.front().second.begin())->first, "Definition");
  SpatialReferenceSystems read;
  KVT::ReadingContext context;
  ASSERT_TRUE(read.readTree(node, context));
  EXPECT_EQ(read.entries(), table.entries());
  EXPECT_EQ(context.message, "");
}

TEST(SpatialReferenceSystems, BadEntriesAreDroppedWithAWarning) {
  ptree node;
  const auto add = [&node](const char* id, const char* definition) {
    ptree& srs = node.add_child("SRS", ptree());
    // A null id leaves the tag out altogether, which is a different case from an invalid value.
    if (id) srs.add("Id", id);
    srs.add("Definition", definition);
    srs.add("Name", "");
  };
  add("0", "EPSG:4326");
  add("2", "EPSG:2056");
  add("0", "EPSG:32631");  // repeated Id
  add(nullptr, "EPSG:3857");
  add("-1", "EPSG:3857");
  // Converts to a valid int32_t, yet is refused as an Id.
  add("2147483647", "EPSG:3857");
  node.add_child("Other", ptree());
  SpatialReferenceSystems table;
  KVT::ReadingContext context;
  const auto printed = lvx::testing::capture([&] { return table.readTree(node, context); });
  EXPECT_TRUE(printed.ok);
  EXPECT_EQ(printed.err,
            "Warning: An element was not inserted due to a duplicate ID\n"
            "Warning: An element was not inserted due to an invalid ID\n"
            "Warning: An element was not inserted due to an invalid ID\n"
            "Warning: An element was not inserted due to an invalid ID\n");
  // The missing tag is noted as a message but does not fail the read, so the result above is still
  // true.
  EXPECT_EQ(context.message, "Missing tag <Id>");
  ASSERT_EQ(table.entries().size(), 2u);
  // The table is indexed by Id, so accepting 2147483647 would have made it huge. Its small size
  // shows that the refused Id did not grow it.
  EXPECT_LT(table.entries().idTable().size(), 10u);
  // A new entry takes the largest Id plus one: the count (2) would collide.
  EXPECT_EQ(table.findOrAdd("EPSG:3857", ""), 3);
  // Id 5 in an empty table: six slots, five of them empty.
  SpatialReferenceSystems sparse;
  ptree five;
  five.add("SRS.Id", "5");
  five.add("SRS.Definition", "EPSG:4326");
  five.add("SRS.Name", "");
  ASSERT_TRUE(sparse.readTree(five, context));
  // The index is the Id and the value is the entry's position, with -1 for a free slot: Id 5 leads
  // to position 0.
  EXPECT_EQ(sparse.entries().idTable(), (std::vector<int32_t>{-1, -1, -1, -1, -1, 0}));
  // Ids 0 and 4 hit free slots, and 6 lies just past the end of the table.
  for (int id : {0, 4, 6}) EXPECT_EQ(sparse.find(id), nullptr);
  EXPECT_NE(sparse.find(5), nullptr);
}

// Text that is no number is worse than a missing tag: it sets the context's error, readTree
// returns false and no entry is added.
TEST(SpatialReferenceSystems, ANonNumericIdFailsTheRead) {
  ptree node;
  node.add("SRS.Id", "first");
  node.add("SRS.Definition", "EPSG:4326");
  node.add("SRS.Name", "");
  SpatialReferenceSystems table;
  KVT::ReadingContext context;
  const auto printed = lvx::testing::capture([&] { return table.readTree(node, context); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(context.error, "Bad value in tag <Id>");
  EXPECT_TRUE(table.entries().empty());
}

}  // namespace
