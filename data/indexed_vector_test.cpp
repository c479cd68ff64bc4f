/*
 * Checks the id-to-index container with small items that hold an id and a text, comparing the raw
 * id table with what lookups answer. Each test builds its own container, so no state passes
 * between tests. An id that cannot be resolved must come back as end(), whether the table is too
 * short, holds a negative entry or names a position past the elements.
 */
#include "data/indexed_vector.h"
#include "testing/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// The default id of -1 marks an element that resize created; insert would refuse it.
struct Item {
  int32_t id = -1;
  std::string text;
  bool operator==(const Item& o) const { return id == o.id && text == o.text; }
};

using Items = KVT::IndexedVector<Item>;

TEST(IndexedVector, InsertBuildsTheIdTable) {
  Items items;
  EXPECT_TRUE(items.insert({5, "five"}));
  EXPECT_TRUE(items.insert({2, "two"}));
  // The largest id sets the table length, 5 + 1 = 6. Id 5 went in first and so has index 0, id 2
  // has index 1.
  EXPECT_THAT(items.idTable(), ::testing::ElementsAre(-1, -1, 1, -1, -1, 0));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "five");
  EXPECT_EQ(items.find(2)->text, "two");
  EXPECT_EQ(items.find(5)->text, "five");
  // -1 is negative, 0 and 3 have -1 entries, 6 and 1000 lie past the table.
  for (int32_t absent : {-1, 0, 3, 6, 1000}) EXPECT_EQ(items.find(absent), items.end()) << absent;
}

TEST(IndexedVector, RefusesInvalidAndDuplicateIdsWithAWarning) {
  struct Case {
    int32_t id;
    const char* warning;
  };
  const Case cases[] = {
      {-1, "Warning: An element was not inserted due to an invalid ID\n"},
      {std::numeric_limits<int32_t>::min(),
       "Warning: An element was not inserted due to an invalid ID\n"},
      // A huge id must not make the table claim gigabytes.
      {std::numeric_limits<int32_t>::max(),
       "Warning: An element was not inserted due to an invalid ID\n"},
      {3, "Warning: An element was not inserted due to a duplicate ID\n"},
  };
  for (const Case& c : cases) {
    Items items;
    items.insert({3, "first"});
    const auto printed = lvx::testing::capture([&] { return items.insert({c.id, "second"}); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, c.warning) << c.id;
    EXPECT_EQ(items.size(), 1u);
    // Four entries, for ids 0 to 3: the refusal came before the table could grow.
    EXPECT_EQ(items.idTable().size(), 4u);
    EXPECT_EQ(items.find(3)->text, "first");
  }
}

TEST(IndexedVector, TableEntriesPastTheElementsFindNothing) {
  // A table read from a damaged file may name indices that do not exist.
  Items items;
  items.resize(2);
  items[0].id = 0;
  items[1].id = 1;
  items.idTable() = {1, 7, -5};
  // Entry 0 says index 1, and find follows the table without comparing ids, so it returns the
  // element whose id is 1.
  EXPECT_EQ(items.find(0)->id, 1);
  EXPECT_EQ(items.find(1), items.end());
  EXPECT_EQ(items.find(2), items.end());
  EXPECT_FALSE(items.contains(1));
}

TEST(IndexedVector, KeepIdsRebuildsInOrderAndReportsChange) {
  Items items;
  for (int32_t id : {4, 1, 9, 2}) items.insert({id, std::to_string(id)});

  // Id 100 names no element and is ignored; all four elements stay, so nothing changed.
  EXPECT_FALSE(items.keepIds({1, 2, 4, 9, 100}));
  EXPECT_EQ(items.size(), 4u);

  EXPECT_TRUE(items.keepIds({9, 1}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(items[1].id, 9);
  EXPECT_THAT(items.idTable(), ::testing::ElementsAre(-1, 0, -1, -1, -1, -1, -1, -1, -1, 1));
  EXPECT_EQ(items.find(4), items.end());
}

TEST(IndexedVector, ResizeLeavesTheTableAndClearEmptiesBoth) {
  Items items;
  items.insert({1, "one"});
  items.resize(3);
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].id, -1);
  // Only insert had sized the table: two entries, for ids 0 and 1.
  EXPECT_EQ(items.idTable().size(), 2u);
  items.clear();
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(items.idTable().empty());
  EXPECT_TRUE(items.insert({1, "again"}));
}

}  // namespace
