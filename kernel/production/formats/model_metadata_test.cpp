/*
 * Checks the metadata file in both directions: the exact text written for each combination of
 * fields, and what the reader accepts from text made by hand. Both tests go through saveToFile and
 * loadFromFile with the root key, so they cover the root handling as well as the fields.
 */
#include "kernel/production/formats/model_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::ModelMetadata;
using lvx::testing::capture;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

// Writes each case, compares the file byte for byte, then reads it back. The cases cover both
// fields, one field, none (a root that closes itself) and a definition whose quotes and ampersand
// must be escaped on writing and restored on reading.
TEST(ModelMetadata, FileFormAndRoundTrip) {
  TempDir temp;
  const std::string wkt = R"(PROJCS["a & b",UNIT["metre",1]])";
  const struct {
    std::optional<std::string> srs, origin;
    std::string file;
  } cases[] = {
      {"EPSG:32632", "500000,5000000,0",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
       "\t<!--Spatial Reference System-->\n\t<SRS>EPSG:32632</SRS>\n"
       "\t<!--Origin in Spatial Reference System-->\n\t<SRSOrigin>500000,5000000,0</SRSOrigin>\n"
       "</ModelMetadata>\n"},
      {"ENU:45.5,6.25", std::nullopt,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
       "\t<!--Spatial Reference System-->\n\t<SRS>ENU:45.5,6.25</SRS>\n</ModelMetadata>\n"},
      {std::nullopt, std::nullopt,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\"/>\n"},
      {wkt, std::nullopt,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
       "\t<!--Spatial Reference System-->\n"
       "\t<SRS>PROJCS[&quot;a &amp; b&quot;,UNIT[&quot;metre&quot;,1]]</SRS>\n"
       "</ModelMetadata>\n"},
  };
  for (const auto& c : cases) {
    ModelMetadata written;
    written.SRS = c.srs;
    written.SRSOrigin = c.origin;
    const auto path = (temp / "metadata.xml").string();
    ASSERT_TRUE(written.saveToFile(path, false, KVT::kModelMetadataRoot, ""));
    EXPECT_EQ(readFile(path), c.file);
    ModelMetadata read;
    // Gives the field an old value first, so the case without SRS passes only if loading clears
    // it.
    read.SRS = "stale";
    ASSERT_TRUE(read.loadFromFile(path, false, KVT::kModelMetadataRoot));
    EXPECT_EQ(read.SRS, c.srs);
    EXPECT_EQ(read.SRSOrigin, c.origin);
  }
}

// Shows what is tolerated and what is not: another version number, unknown elements and blanks
// around the value are accepted, while a different root or malformed XML fails with a message.
TEST(ModelMetadata, ReaderTakesOnlyItsFields) {
  TempDir temp;
  const struct {
    std::string text;
    bool ok;
    std::optional<std::string> srs;
    std::string err;
  } cases[] = {
      {"<ModelMetadata version=\"7\"><Other>x</Other><SRS> ENU:1,2 </SRS></ModelMetadata>", true,
       "ENU:1,2", ""},
      {"<ModelMetadata/>", true, std::nullopt, ""},
      {"<Metadata><SRS>x</SRS></Metadata>", false, std::nullopt, "Field ModelMetadata not found"},
      {"<ModelMetadata><SRS>x</ModelMetadata>", false, std::nullopt, "Cannot read serializable"},
  };
  for (const auto& c : cases) {
    const auto path = writeFile(temp / "metadata.xml", c.text).string();
    ModelMetadata read;
    const auto printed =
        capture([&] { return read.loadFromFile(path, false, KVT::kModelMetadataRoot); });
    EXPECT_EQ(printed.ok, c.ok) << c.text;
    // After a failed load the field is left unchecked, as only the result and the message matter
    // then.
    if (c.ok) {
      EXPECT_EQ(read.SRS, c.srs) << c.text;
    }
    EXPECT_NE(printed.err.find(c.err), std::string::npos) << printed.err;
  }
}

}  // namespace
