/*
 * Checks the keypoint file functions against payloads built or taken apart field by field, so that
 * an error made alike in writer and reader still shows. Bytes and field handle the payload, the
 * container helpers wrap and unwrap it, and interleaved() supplies the keypoints for the round
 * trips, the refused writes and the damaged payloads. Tests that need files work in a TempDir of
 * their own; the damaged payloads go straight to readKeypoints through string streams. Variants of
 * a test are rows of a table, whose name or type is added to the failure messages.
 */
#include "at/features/keypoint_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using lvx::testing::capture;
using lvx::testing::Printed;
using lvx::testing::readContainer;
using lvx::testing::TempDir;
using lvx::testing::writeContainer;

// Payload bytes built field by field, as the file tables lay them out.
struct Bytes {
  std::string s;
  // The type of the argument decides how many bytes are added: 1.0f gives 4 and a double gives 8.
  // Integer fields therefore name std::int32_t in the call. Returning the object lets a header be
  // written as one chain.
  template <class T>
  Bytes& add(T value) {
    unsigned char b[sizeof(T)];
    encodeLittleEndian(value, b);
    s.append(reinterpret_cast<const char*>(b), sizeof(T));
    return *this;
  }
  // Byte j of the descriptor is first + j, so a shift of even one byte changes the value read
  // back.
  Bytes& addDescriptor(unsigned char first) {
    for (int i = 0; i < 128; ++i) s.push_back(static_cast<char>(first + i));
    return *this;
  }
};

// Nothing checks that the field lies inside `bytes`; the tests assert the size of the payload
// before they call this.
template <class T>
T field(const std::string& bytes, std::size_t at) {
  return decodeLittleEndian<T>(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// Every stored number depends on i, so a record that lands in the wrong place is noticed. For i =
// 2: x 12.5, y 24.25, scale 3.5, orientation -2, strength 0.03 and a descriptor that starts at 14.
Keypoint makeKeypoint(int i, unsigned char type) {
  Keypoint k;
  k.x = 10.5f + i;
  k.y = 20.25f + 2 * i;
  k.scale = 1.5f + i;
  k.orientation = -3.0f + 0.5f * i;
  k.strength = 0.01f * (i + 1);
  for (int j = 0; j < 128; ++j) k.descriptor[j] = static_cast<unsigned char>(i * 7 + j);
  k.type = type;
  // The file has no room for octave and level. Values other than 0 here let the tests see that
  // they come back as 0.
  k.octave = 3;
  k.level = 2;
  return k;
}

// Five keypoints with their types interleaved in memory, and a colour each.
void interleaved(std::vector<Keypoint>& keypoints, std::vector<KeypointColour>& colours) {
  // Type 0 is at indices 1, 3 and 4, type 1 at 0 and 2. The order in the file, 1, 3, 4, 0, 2, thus
  // differs from the order in memory, and a writer that did not group by type would be caught.
  const unsigned char types[] = {1, 0, 1, 0, 0};
  keypoints.clear();
  colours.clear();
  for (int i = 0; i < 5; ++i) {
    keypoints.push_back(makeKeypoint(i, types[i]));
    // The three channels differ from each other and from one keypoint to the next: keypoint 3 gets
    // 103, 3, 197. Swapped channels and colours given to the wrong keypoint both show.
    colours.push_back({static_cast<unsigned char>(100 + i), static_cast<unsigned char>(i),
                       static_cast<unsigned char>(200 - i)});
  }
}

bool load(const std::filesystem::path& path, std::vector<Keypoint>& keypoints,
          std::vector<KeypointColour>& colours, std::int32_t& w, std::int32_t& h, int type) {
  return loadKeypointRecords(keypoints, colours, w, h, path, type);
}

TEST(KeypointFile, PayloadFollowsTheFileTablesWithTypeZeroFirst) {
  TempDir dir;
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> colours;
  interleaved(keypoints, colours);
  const auto path = dir / "photo.bin";
  ASSERT_TRUE(saveKeypoints(keypoints, colours, 3072, 2048, path));
  // The save goes through a ".part" file, which must be gone once it has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / "photo.bin.part"));

  const std::string payload = readContainer(path, "kpt");
  ASSERT_EQ(payload.size(), 28u + 5 * 151);
  // Marker 0, version, width, height, number of types, then three keypoints of type 0 and two of
  // type 1.
  const std::int32_t header[] = {0, 2, 3072, 2048, 2, 3, 2};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(field<std::int32_t>(payload, 4 * i), header[i]) << i;
  const int order[] = {1, 3, 4, 0, 2};  // type 0 in list order, then type 1
  for (int r = 0; r < 5; ++r) {
    // Record 3, the first of type 1, starts at 28 + 151 * 3 = 481.
    const std::size_t at = 28 + 151 * r;
    const Keypoint& k = keypoints[order[r]];
    EXPECT_EQ(field<float>(payload, at), k.x);
    EXPECT_EQ(field<float>(payload, at + 4), k.y);
    EXPECT_EQ(field<float>(payload, at + 8), k.scale);
    EXPECT_EQ(field<float>(payload, at + 12), k.orientation);
    EXPECT_EQ(field<float>(payload, at + 16), k.strength);
    EXPECT_EQ(std::memcmp(payload.data() + at + 20, k.descriptor.data(), 128), 0) << r;
    const KeypointColour& c = colours[order[r]];
    EXPECT_EQ(static_cast<unsigned char>(payload[at + 148]), c.r);
    EXPECT_EQ(static_cast<unsigned char>(payload[at + 149]), c.g);
    EXPECT_EQ(static_cast<unsigned char>(payload[at + 150]), c.b);
  }
}

TEST(KeypointFile, ReadsAllTypesOneTypeOrAMissingType) {
  TempDir dir;
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> colours;
  interleaved(keypoints, colours);
  const auto path = dir / "photo.bin";
  ASSERT_TRUE(saveKeypoints(keypoints, colours, 640, 480, path));

  // Type -1 asks for all types. Types 2 and 7 are not in the file, which has to count as a
  // successful read of nothing and still give the image size.
  struct Case {
    int type;
    std::vector<int> expected;  // indices into the written list
  } cases[] = {{-1, {1, 3, 4, 0, 2}}, {0, {1, 3, 4}}, {1, {0, 2}}, {2, {}}, {7, {}}};
  for (const Case& c : cases) {
    // Both lists start with one entry, so a load that appended instead of replacing would fail the
    // size checks, also for the types that are missing.
    std::vector<Keypoint> read(1);
    std::vector<KeypointColour> readColours(1);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(load(path, read, readColours, w, h, c.type)) << c.type;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_EQ(read.size(), c.expected.size()) << c.type;
    ASSERT_EQ(readColours.size(), c.expected.size()) << c.type;
    for (std::size_t i = 0; i < read.size(); ++i) {
      const Keypoint& k = keypoints[c.expected[i]];
      EXPECT_EQ(read[i].x, k.x);
      EXPECT_EQ(read[i].y, k.y);
      EXPECT_EQ(read[i].scale, k.scale);
      EXPECT_EQ(read[i].orientation, k.orientation);
      EXPECT_EQ(read[i].strength, k.strength);
      EXPECT_EQ(read[i].descriptor, k.descriptor);
      EXPECT_EQ(read[i].type, k.type);
      EXPECT_EQ(read[i].octave, 0);
      EXPECT_EQ(read[i].level, 0);
      EXPECT_EQ(readColours[i], colours[c.expected[i]]);
    }
  }

  std::int32_t version = -1, w = 0, h = 0;
  std::vector<std::int32_t> counts;
  ASSERT_TRUE(loadKeypoints(version, counts, w, h, path));
  EXPECT_EQ(version, 2);
  EXPECT_EQ(counts, (std::vector<std::int32_t>{3, 2}));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST(KeypointFile, PhotoWithoutKeypointsHasAHeaderOnly) {
  TempDir dir;
  const auto path = dir / "empty.bin";
  // With no keypoints the rule of one colour each does not apply, so two empty lists are accepted.
  ASSERT_TRUE(saveKeypoints({}, {}, 100, 50, path));
  const std::string payload = readContainer(path, "kpt");
  ASSERT_EQ(payload.size(), 28u);
  // Both counts are written even when they are 0, which keeps the header at 28 bytes.
  EXPECT_EQ(field<std::int32_t>(payload, 20), 0);
  EXPECT_EQ(field<std::int32_t>(payload, 24), 0);
  std::vector<Keypoint> keypoints(1);
  std::vector<KeypointColour> colours(1);
  std::int32_t w = 0, h = 0;
  ASSERT_TRUE(load(path, keypoints, colours, w, h, -1));
  EXPECT_TRUE(keypoints.empty());
  EXPECT_TRUE(colours.empty());
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
}

// One record of an older layout: version 0 stores the strength as a float64.
void addOldRecord(Bytes& b, int version, int i, double strength) {
  // Four floats, 16 bytes, come before the strength in all older layouts. Record 2 holds 3, 4, 5
  // and 0.5; such values are exact in a float, so the test can compare them with equality.
  b.add(1.0f + i).add(2.0f + i).add(3.0f + i).add(0.25f * i);
  if (version == 0)
    b.add(strength);
  else
    b.add(static_cast<float>(strength));
  b.addDescriptor(static_cast<unsigned char>(i));
}

TEST(KeypointFile, ReadsTheOlderLayouts) {
  struct Case {
    const char* name;
    Bytes payload;
    int type;
    std::int32_t version;
    std::vector<std::int32_t> counts;
    std::vector<float> strengths;  // of the keypoints read, in order
    std::vector<unsigned char> types;
  };
  std::vector<Case> cases;
  {
    Bytes b;  // legacy: the width first, then the height, the number of types and the counts
    b.add<std::int32_t>(800)
        .add<std::int32_t>(600)
        .add<std::int32_t>(2)
        .add<std::int32_t>(1)
        .add<std::int32_t>(2);
    // Legacy records have the 148 bytes of version 1, hence the 1 passed as version.
    addOldRecord(b, 1, 0, 0.5);
    addOldRecord(b, 1, 1, 0.25);
    addOldRecord(b, 1, 2, 0.125);
    cases.push_back({"legacy", b, -1, 1, {1, 2}, {0.5f, 0.25f, 0.125f}, {0, 1, 1}});
    // The same bytes read for type 1 only: the reader has to step over the one record of type 0,
    // so the first strength is 0.25.
    cases.push_back({"legacy type 1", b, 1, 1, {1, 2}, {0.25f, 0.125f}, {1, 1}});
  }
  {
    Bytes b;  // version 0: one type, strength as a float64 whose absolute value is kept
    // The second 0 is the version. The closing 2 is the count of the only type, not a number of
    // types, so both records are of type 0.
    b.add<std::int32_t>(0)
        .add<std::int32_t>(0)
        .add<std::int32_t>(800)
        .add<std::int32_t>(600)
        .add<std::int32_t>(2);
    addOldRecord(b, 0, 0, -0.75);
    addOldRecord(b, 0, 1, 0.5);
    cases.push_back({"version 0", b, -1, 0, {2}, {0.75f, 0.5f}, {0, 0}});
  }
  {
    Bytes b;  // version 1: as version 2 without colours
    b.add<std::int32_t>(0)
        .add<std::int32_t>(1)
        .add<std::int32_t>(800)
        .add<std::int32_t>(600)
        .add<std::int32_t>(2)
        .add<std::int32_t>(1)
        .add<std::int32_t>(1);
    addOldRecord(b, 1, 0, 0.5);
    addOldRecord(b, 1, 1, 0.25);
    cases.push_back({"version 1", b, -1, 1, {1, 1}, {0.5f, 0.25f}, {0, 1}});
    cases.push_back({"version 1 type 1", b, 1, 1, {1, 1}, {0.25f}, {1}});
  }
  TempDir dir;
  for (const Case& c : cases) {
    const auto path = dir / "old.bin";
    writeContainer(path, c.payload.s, "kpt");
    std::vector<Keypoint> keypoints;
    std::vector<KeypointColour> colours;
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(load(path, keypoints, colours, w, h, c.type)) << c.name;
    EXPECT_EQ(w, 800) << c.name;
    EXPECT_EQ(h, 600) << c.name;
    // The list has to stay empty rather than be filled with a default colour per keypoint.
    EXPECT_TRUE(colours.empty()) << c.name;
    ASSERT_EQ(keypoints.size(), c.strengths.size()) << c.name;
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
      EXPECT_EQ(keypoints[i].strength, c.strengths[i]) << c.name << " " << i;
      EXPECT_EQ(keypoints[i].type, c.types[i]) << c.name << " " << i;
      // Records are identified by their x (1 + the record's number in the file).
      const int record = static_cast<int>(keypoints[i].x - 1.0f);
      EXPECT_EQ(keypoints[i].y, 2.0f + record) << c.name;
      EXPECT_EQ(keypoints[i].descriptor[5], record + 5) << c.name;
    }
    std::int32_t version = -1;
    std::vector<std::int32_t> counts;
    ASSERT_TRUE(loadKeypoints(version, counts, w, h, path)) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_EQ(counts, c.counts) << c.name;
  }
}

TEST(KeypointFile, OnlyTheBinExtensionIsAccepted) {
  TempDir dir;
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> colours;
  interleaved(keypoints, colours);
  // Case does not matter, and only the last extension counts: "f.bin.txt" is refused although it
  // contains ".bin".
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {{"a.bin", true},  {"b.BIN", true}, {"c.Bin", true},
               {"d.kpt", false}, {"e", false},    {"f.bin.txt", false}};
  for (const Case& c : cases) {
    const auto path = dir / c.name;
    const Printed saved = capture([&] { return saveKeypoints(keypoints, colours, 10, 10, path); });
    EXPECT_EQ(saved.ok, c.accepted) << c.name;
    EXPECT_EQ(saved.out, c.accepted ? "" : "Bad file extension\n") << c.name;
    EXPECT_EQ(saved.err, "") << c.name;
    EXPECT_EQ(std::filesystem::exists(path), c.accepted) << c.name;

    // The reader refuses by name alone, before looking at the file.
    if (!c.accepted) writeContainer(path, "", "kpt");
    std::vector<Keypoint> read;
    std::vector<KeypointColour> readColours;
    std::int32_t w = 0, h = 0, version = 0;
    std::vector<std::int32_t> counts;
    const Printed loaded = capture([&] { return load(path, read, readColours, w, h, -1); });
    EXPECT_EQ(loaded.ok, c.accepted) << c.name;
    EXPECT_EQ(loaded.out, c.accepted ? "" : "Bad file extension\n") << c.name;
    const Printed header = capture([&] { return loadKeypoints(version, counts, w, h, path); });
    EXPECT_EQ(header.ok, c.accepted) << c.name;
    EXPECT_EQ(header.out, c.accepted ? "" : "Bad file extension\n") << c.name;
  }
}

TEST(KeypointFile, RefusedWritesKeepThePreviousFile) {
  TempDir dir;
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> colours;
  interleaved(keypoints, colours);
  const auto path = dir / "photo.bin";
  ASSERT_TRUE(saveKeypoints(keypoints, colours, 64, 48, path));
  // These bytes are compared after each refused save; a save that touched the file before it
  // failed would change them.
  const std::string before = lvx::testing::readFile(path);

  // `fewer` has four colours for five keypoints, so a list that is merely not empty does not pass.
  const std::vector<KeypointColour> none, fewer(colours.begin(), colours.end() - 1);
  // Each row breaks one rule and keeps the other, so the message shows which check refused the
  // save.
  struct Case {
    const char* name;
    std::int32_t width;
    const std::vector<KeypointColour>* colours;
    const char* message;
  } cases[] = {
      {"zero width", 0, &colours, "Cannot save keypoints: zero width\n"},
      {"no colours", 64, &none, "Cannot save keypoints: saving colors is now mandatory\n"},
      {"fewer colours", 64, &fewer, "Cannot save keypoints: saving colors is now mandatory\n"},
  };
  for (const Case& c : cases) {
    const Printed p =
        capture([&] { return saveKeypoints(keypoints, *c.colours, c.width, 48, path); });
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_EQ(p.out, c.message) << c.name;
    EXPECT_EQ(p.err, "") << c.name;
    EXPECT_EQ(lvx::testing::readFile(path), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "photo.bin.part")) << c.name;
  }

  // A ".part" file that cannot be created (a folder stands in its way) changes nothing either.
  std::filesystem::create_directory(dir / "photo.bin.part");
  // Empty lists with a width of 64 are valid input, so only the blocked path can make this save
  // fail.
  const Printed blocked = capture([&] { return saveKeypoints({}, {}, 64, 48, path); });
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(lvx::testing::readFile(path), before);
}

// A valid version 2 payload with two type-0 and one type-1 keypoints.
std::string validPayload() {
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> colours;
  interleaved(keypoints, colours);
  // The three that stay have types 1, 0 and 1, so the payload holds one record of type 0 followed
  // by two of type 1.
  keypoints.resize(3);
  colours.resize(3);
  std::ostringstream out;
  EXPECT_TRUE(writeKeypoints(keypoints, colours, 32, 16, out));
  return out.str();
}

TEST(KeypointFile, DamagedPayloadsAreRefused) {
  const std::string valid = validPayload();
  ASSERT_EQ(valid.size(), 28u + 3 * 151);
  std::vector<Keypoint> keypoints;
  std::vector<KeypointColour> colours;
  std::int32_t w = 0, h = 0;
  // Truncated at every length: refused for all types and for the type whose records are cut.
  for (std::size_t length = 0; length < valid.size(); ++length) {
    std::istringstream in(valid.substr(0, length));
    EXPECT_FALSE(readKeypoints(keypoints, colours, w, h, in, -1)) << length;
    EXPECT_TRUE(keypoints.empty());
    EXPECT_TRUE(colours.empty());
    // Type 1 is the last group in the payload, so any cut reaches its records or the header, and
    // reading that type alone has to fail too.
    std::istringstream typeOne(valid.substr(0, length));
    EXPECT_FALSE(readKeypoints(keypoints, colours, w, h, typeOne, 1)) << length;
  }

  // Builds a version 2 header for a 32 x 16 image, followed by 151 zero bytes, the room of one
  // record. `types` is given apart from the counts so that the two can disagree, as in the row
  // that announces a billion types and lists one count.
  const auto header = [](std::int32_t types, std::vector<std::int32_t> counts) {
    Bytes b;
    b.add<std::int32_t>(0).add<std::int32_t>(2).add<std::int32_t>(32).add<std::int32_t>(16).add(
        types);
    for (std::int32_t c : counts) b.add(c);
    return b.s + std::string(151, '\0');
  };
  Bytes negativeWidth, negativeVersion;
  negativeWidth.add<std::int32_t>(0)
      .add<std::int32_t>(2)
      .add<std::int32_t>(-32)
      .add<std::int32_t>(16)
      .add<std::int32_t>(1)
      .add<std::int32_t>(0);
  negativeVersion.add<std::int32_t>(0)
      .add<std::int32_t>(-1)
      .add<std::int32_t>(32)
      .add<std::int32_t>(16)
      .add<std::int32_t>(1)
      .add<std::int32_t>(0);
  // The rows with a count of 2147483647 have a valid header and fail only when the records run
  // out. With the largest counts, reading type 1 must first skip about 3.2 * 10^11 bytes, more
  // than 32 bits can hold. The other rows are refused in the header, whichever type is asked for.
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"negative count", header(2, {-1, 1})},
      {"count beyond the payload", header(2, {1, 2147483647})},
      {"largest counts", header(2, {2147483647, 2147483647})},
      {"no type", header(0, {})},
      {"a billion types", header(1000000000, {1})},
      {"negative number of types", header(-2, {1})},
      {"negative width", negativeWidth.s},
      {"negative version", negativeVersion.s},
  };
  for (const Case& c : cases) {
    for (int type : {-1, 1}) {
      // Reading uses the stream up, so each type gets a fresh one.
      std::istringstream in(c.payload);
      // Leftovers from an earlier read, which must be gone even when the header itself is refused.
      keypoints.assign(2, Keypoint{});
      EXPECT_FALSE(readKeypoints(keypoints, colours, w, h, in, type)) << c.name << " " << type;
      EXPECT_TRUE(keypoints.empty()) << c.name;
    }
  }
}

TEST(KeypointFile, FilesThatAreNotKeypointContainersAreRefused) {
  TempDir dir;
  const std::string valid = validPayload();
  // `make` puts the file in place, and for the missing file does nothing. `err` is the exact text
  // expected on the error output; nullptr leaves that text unchecked.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* err;
  } cases[] = {
      {"missing", [](const std::filesystem::path&) {}, ""},
      {"empty", [](const std::filesystem::path& p) { lvx::testing::writeFile(p, ""); }, nullptr},
      {"plain payload", [&](const std::filesystem::path& p) { lvx::testing::writeFile(p, valid); },
       nullptr},
      {"other type", [&](const std::filesystem::path& p) { writeContainer(p, valid, "txt"); },
       "Bad internal file type\n"},
      {"truncated container",
       [&](const std::filesystem::path& p) { writeContainer(p, valid.substr(0, 100), "kpt"); }, ""},
  };
  for (const Case& c : cases) {
    const auto path = dir / (std::string(c.name) + ".bin");
    c.make(path);
    std::vector<Keypoint> keypoints;
    std::vector<KeypointColour> colours;
    std::int32_t w = 0, h = 0, version = 0;
    std::vector<std::int32_t> counts;
    const Printed p = capture([&] { return load(path, keypoints, colours, w, h, -1); });
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_EQ(p.out, "") << c.name;
    if (c.err) {
      EXPECT_EQ(p.err, c.err) << c.name;
    }
    EXPECT_TRUE(keypoints.empty()) << c.name;
    const Printed h2 = capture([&] { return loadKeypoints(version, counts, w, h, path); });
    // The truncated case is a whole container around the first 100 bytes of the payload. Its
    // 28-byte header can be read, so counting succeeds although loading the records failed above.
    // The other four files must be refused here as well.
    EXPECT_EQ(h2.ok, std::string(c.name) == "truncated container") << c.name;
  }
}

}  // namespace
}  // namespace KVT
