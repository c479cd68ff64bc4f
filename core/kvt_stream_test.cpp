/*
 * Exercises containers from both ends: what the writer puts into the file, and how the reader
 * takes it back or refuses it. Most cases run in memory, through a few helpers that write a
 * container, decipher one without interpreting its header, or build one by hand in the clear.
 * Refusals are checked by the message printed as well as by the stream state, since different
 * failures share the same failbit. A stored reference file pins the enciphered format itself,
 * which a round trip alone could not do.
 */
#include "core/kvt_stream.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/cipher_settings.h"
#include "testing/capture.h"
#include "testing/locale.h"
#include "testing/temp_dir.h"

namespace {

using lvx::testing::Quiet;

const std::filesystem::path kTestData = std::filesystem::path(LVX_TEST_SOURCE_DIR) / "testdata";

std::string int32Bytes(std::int32_t v) {
  std::string s(4, '\0');
  // Least significant byte first, so 8 becomes 08 00 00 00. The cast to unsigned makes the shift
  // well defined for negative values too.
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

// A version-1 container holds its payload in the clear, so damaged headers can be written by hand.
std::string clearContainer(const std::string& payload) {
  // Twelve bytes come before the payload: the four letters, the cipher version and a zero, where
  // the version 8 case further down has 16.
  return "KVTF" + int32Bytes(1) + int32Bytes(0) + payload;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string goldenPayload() {
  std::string text;
  // Each line is 37 bytes, so the payload is 3700 bytes. The text must stay as it is, because the
  // stored reference file holds these same bytes enciphered.
  for (int i = 0; i < 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Line %03d of the reference container.\n", i);
    text += line;
  }
  return text;
}

std::string write(const KVT::KVTInfo& info, const std::string& payload, int version = 8) {
  std::ostringstream file;
  {
    // The inner scope destroys the container stream before file.str() is taken, so that whatever
    // it still holds has reached the file.
    KVT::KVTOstream out(file, info, version);
    EXPECT_TRUE(out.good());
    out << payload;
  }
  return file.str();
}

std::string decipheredPayload(const std::string& file) {
  std::istringstream in(file);
  // Uses the base stream rather than KVTIstream, which would consume the information header; here
  // the header stays in the returned text.
  KVT::CryptedIstream crypted(in);
  return std::string(std::istreambuf_iterator<char>(crypted), {});
}

// The reference container was written once with a fixed IV; decoding it checks that key
// derivation, masks and counter have not moved since.
TEST(KVTStream, GoldenVersion8ContainerDecodesToItsKnownPayload) {
  const std::string file = lvx::testing::readFile(kTestData / "h3_golden_v8.kvt");
  ASSERT_FALSE(file.empty()) << "missing " << (kTestData / "h3_golden_v8.kvt");

  std::istringstream in(file);
  KVT::KVTInfo info;
  KVT::KVTIstream container(in, info, "txt");
  ASSERT_TRUE(container.good());
  EXPECT_EQ(container.context().version, 8);
  EXPECT_EQ(info.LVXVersion, "3.1.1.3788");
  EXPECT_EQ(info.CreationTime, "20261217T120000");
  EXPECT_EQ(info.FileType, "txt");
  std::vector<char> payload;
  ASSERT_TRUE(container.readAll(payload));
  EXPECT_EQ(std::string(payload.begin(), payload.end()), goldenPayload());

  // And enciphering the same bytes with the file's IV gives the file back.
  KVT::ByteVector iv(file.begin() + 12, file.begin() + 28);
  // Must match the header inside the reference file byte for byte, so the version and time are
  // spelled out instead of being filled in by the writer.
  std::string plain = kDeclaration +
                      "<KVTInfo version=\"2.0\"><LVXVersion>3.1.1.3788</LVXVersion><CreationTime>"
                      "20261217T120000</CreationTime><FileType>txt</FileType></KVTInfo>" +
                      goldenPayload();
  // Encrypted in place: after the call `plain` holds the enciphered bytes. The IV takes bytes 12
  // to 27 of the file, so these are compared with everything from byte 28 on.
  auto* bytes = reinterpret_cast<std::uint8_t*>(plain.data());
  KVT::CryptoPPCrypterV2(KVT::cipherKeyMaterial(8), iv).encrypt(bytes, bytes, plain.size());
  EXPECT_EQ(file.substr(28), plain);
}

TEST(KVTStream, HeaderIsWrittenExactlyAndPayloadFollowsIt) {
  KVT::KVTInfo info;
  // Both values are there to be overwritten: the writer fills in its own version and the current
  // time whatever the caller set.
  info.LVXVersion = "caller's version";
  info.CreationTime = "19990101T000000";
  info.setFileType("a<b&c>");
  // The stamp has a resolution of one second, so the times taken before and after writing may
  // equal it; hence the comparisons with LE below.
  const auto before = boost::posix_time::second_clock::universal_time();
  const std::string plain = decipheredPayload(write(info, "<Job/>"));
  const auto after = boost::posix_time::second_clock::universal_time();

  const std::string head =
      kDeclaration + "<KVTInfo version=\"2.0\"><LVXVersion>3.1.1.3788</LVXVersion><CreationTime>";
  const std::string tail = "</CreationTime><FileType>a&lt;b&amp;c&gt;</FileType></KVTInfo><Job/>";
  // 15 is the length of a stamp such as 20261217T120000. Checking the total size first keeps the
  // substr and index positions below within the text.
  ASSERT_EQ(plain.size(), head.size() + 15 + tail.size()) << plain;
  EXPECT_EQ(plain.substr(0, head.size()), head);
  EXPECT_EQ(plain.substr(head.size() + 15), tail);
  const std::string stamp = plain.substr(head.size(), 15);
  EXPECT_EQ(stamp[8], 'T') << stamp;
  const auto written = boost::posix_time::from_iso_string(stamp);
  EXPECT_LE(before, written);
  EXPECT_LE(written, after);
}

TEST(KVTStream, PayloadRoundTripsInEveryCipherVersion) {
  // The payload begins with '<' right behind the closing tag, so a reader that went on looking for
  // markup would lose its first bytes.
  std::string payload = "<starts with a bracket>";
  // 7 has no common factor with 256, so the low bytes run through all 256 values, among them zero,
  // line feed and 0xFF, more than eleven times over.
  for (int i = 0; i < 3000; ++i) payload += static_cast<char>(i * 7);
  KVT::KVTInfo info;
  info.setFileType("ply");
  for (int version = 1; version <= 9; ++version) {
    std::istringstream in(write(info, payload, version));
    KVT::KVTInfo read;
    KVT::KVTIstream container(in, read, "ply");
    ASSERT_TRUE(container.good()) << version;
    EXPECT_EQ(read.FileType, "ply");
    EXPECT_EQ(read.LVXVersion, "3.1.1.3788");
    std::vector<char> bytes;
    ASSERT_TRUE(container.readAll(bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), payload) << version;
    // readAll runs into the end of the file, yet must leave the stream without failbit.
    EXPECT_FALSE(container.fail());
  }
}

TEST(KVTStream, PayloadCheckFieldsAreWrittenAfterTheTypeAndReadBack) {
  KVT::KVTInfo info;
  info.setFileType("osgb");
  info.PayloadSize = "1234";
  info.PayloadCRC32 = "0badf00d";
  const std::string file = write(info, "body");
  EXPECT_NE(decipheredPayload(file).find("<FileType>osgb</FileType><PayloadSize>1234</PayloadSize>"
                                         "<PayloadCRC32>0badf00d</PayloadCRC32></KVTInfo>body"),
            std::string::npos);
  std::istringstream in(file);
  KVT::KVTInfo read;
  // The value from the file has to replace this one.
  read.PayloadSize = "stale";
  KVT::KVTIstream container(in, read, "osgb");
  ASSERT_TRUE(container.good());
  EXPECT_EQ(read.PayloadSize, "1234");
  EXPECT_EQ(read.PayloadCRC32, "0badf00d");

  // A header without them (every other writer) leaves them absent, whatever the record held.
  std::istringstream plain(write(KVT::KVTInfo(), "body"));
  // `read` still holds the size and checksum of the first container, so their absence afterwards
  // shows that reading clears them.
  KVT::KVTIstream other(plain, read, "");
  ASSERT_TRUE(other.good());
  EXPECT_FALSE(read.PayloadSize);
  EXPECT_FALSE(read.PayloadCRC32);
}

TEST(KVTStream, FileTypeMustMatchExactlyUnlessNoneIsExpected) {
  KVT::KVTInfo typed;
  typed.setFileType("xml");
  const std::string untypedFile = write(KVT::KVTInfo(), "data");
  const std::string typedFile = write(typed, "data");
  EXPECT_EQ(decipheredPayload(untypedFile).find("FileType"), std::string::npos);

  // Points to one of the two files written above. The table covers a match, a difference in case
  // alone, another type, no expectation, and a file that names no type.
  struct Case {
    const std::string* file;
    std::string expected;
    bool accepted;
  };
  const Case cases[] = {
      {&typedFile, "xml", true},  {&typedFile, "", true},   {&typedFile, "XML", false},
      {&typedFile, "txt", false}, {&untypedFile, "", true}, {&untypedFile, "xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::istringstream in(*c.file);
    KVT::KVTInfo info;
    // Has to exist before the container, because the message is printed while the constructor
    // runs.
    Quiet quiet;
    KVT::KVTIstream container(in, info, c.expected);
    EXPECT_EQ(quiet.finish(), c.accepted ? "" : "Bad internal file type\n");
    EXPECT_EQ(container.fail(), !c.accepted);
    // The header was read either way.
    EXPECT_EQ(info.LVXVersion, "3.1.1.3788");
    std::vector<char> bytes;
    // A refused type blocks the payload as well: readAll returns false with no bytes, against the
    // 4 bytes of "data" otherwise.
    EXPECT_EQ(container.readAll(bytes), c.accepted);
    EXPECT_EQ(bytes.size(), c.accepted ? 4u : 0u);
  }
}

TEST(KVTStream, HeaderVersionsAndOlderDates) {
  struct Case {
    std::string header;
    const char* message;
    std::optional<std::string> creationTime;
  };
  const std::string tail = "<FileType>xml</FileType></KVTInfo>";
  // 2.0 is the highest version accepted, and a missing or non-numeric one counts as acceptable. A
  // CreationTime wins over the older CreationDate, and a date that is not three numbers leaves the
  // time absent without refusing the header.
  const Case cases[] = {
      {"<KVTInfo version=\"2.0\">" + tail, "", std::nullopt},
      {"<KVTInfo version=\"1.5\">" + tail, "", std::nullopt},
      {"<KVTInfo>" + tail, "", std::nullopt},
      {"<KVTInfo version=\"abc\">" + tail, "", std::nullopt},
      {"<KVTInfo version=\"2.1\">" + tail, "Bad file version\n", std::nullopt},
      {"<KVTInfo version=\"3\">" + tail, "Bad file version\n", std::nullopt},
      {"<KVTInfo><CreationDate>5/11/2013</CreationDate>" + tail, "", "20131105T000000"},
      {"<KVTInfo><CreationTime>20200102T030405</CreationTime><CreationDate>5/11/2013"
       "</CreationDate>" +
           tail,
       "", "20200102T030405"},
      {"<KVTInfo><CreationDate>November 2013</CreationDate>" + tail, "", std::nullopt},
      {"<KVTInfo><Unknown>x</Unknown>" + tail, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::istringstream in(clearContainer(kDeclaration + c.header + "payload"));
    KVT::KVTInfo info;
    // None of the headers has an LVXVersion, so success must clear this value and a refusal must
    // leave it alone.
    info.LVXVersion = "kept on failure";
    Quiet quiet;
    KVT::KVTIstream container(in, info, "xml");
    EXPECT_EQ(quiet.finish(), c.message);
    const bool accepted = std::string(c.message).empty();
    EXPECT_EQ(container.fail(), !accepted);
    if (accepted) {
      EXPECT_EQ(info.CreationTime, c.creationTime);
      EXPECT_EQ(info.LVXVersion, std::nullopt);
      std::string rest;
      // The text extracted next must be the payload from its first letter, which shows that the
      // header was consumed exactly up to its closing tag.
      container >> rest;
      EXPECT_EQ(rest, "payload");
    } else {
      EXPECT_EQ(info.LVXVersion, "kept on failure");
    }
  }
}

// A user locale that writes 2,1 must not turn a version 2.1 into an unreadable, accepted one.
TEST(KVTStream, HeaderVersionIsReadInTheCForm) {
  // Stays in force for the whole test. Read by the rules of such a locale, "2.1" could stop at 2
  // and pass the limit. The second version also carries spaces around the number, which must not
  // hide it.
  const lvx::testing::CommaDecimalLocale commas;
  for (const char* version : {"2.1", " 2.5 "}) {
    std::istringstream in(
        clearContainer(kDeclaration + "<KVTInfo version=\"" + version + "\"></KVTInfo>"));
    KVT::KVTInfo info;
    Quiet quiet;
    KVT::KVTIstream container(in, info, "");
    EXPECT_EQ(quiet.finish(), "Bad file version\n") << version;
    EXPECT_TRUE(container.fail());
  }
}

// Well-formed, but far deeper than any header.
std::string deeplyNested(int depth) {
  std::string text;
  // A depth of 5000 makes 35000 bytes of tags, well under the 65536-byte header limit, so the
  // refusal comes from the nesting and not from the length.
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(KVTStream, DamagedInformationHeadersAreRefused) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // The message tells the stages apart. Without a closing tag the scan fails; with a tag but bad
  // XML the parser does. A file lacking the leading letters is refused before either, and version
  // 8 garbage deciphers to bytes in which no closing tag turns up.
  const Case cases[] = {
      {"no closing tag", clearContainer(kDeclaration + "<KVTInfo version=\"2.0\">xyz"),
       "Cannot find file header\n"},
      {"empty payload", clearContainer(""), "Cannot find file header\n"},
      {"unbalanced", clearContainer(kDeclaration + "<KVTInfo><FileType></KVTInfo>rest"),
       "Malformed file header\n"},
      {"stray closing tag", clearContainer("</KVTInfo>rest"), "Malformed file header\n"},
      {"nested too deeply",
       clearContainer(kDeclaration + "<KVTInfo>" + deeplyNested(5000) + "</KVTInfo>"),
       "Malformed file header\n"},
      {"not a container", kDeclaration + "<Job/>", "Not an KVT file\n"},
      {"garbage in version 8", "KVTF" + int32Bytes(8) + int32Bytes(16) + std::string(500, 'g'),
       "Cannot find file header\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.file);
    KVT::KVTInfo info;
    Quiet quiet;
    KVT::KVTIstream container(in, info, "");
    EXPECT_EQ(quiet.finish(), c.message);
    EXPECT_TRUE(container.fail());
    // These failures happen before any field is assigned, so a fresh record stays empty.
    EXPECT_FALSE(info.LVXVersion || info.CreationTime || info.FileType);
  }
}

TEST(KVTStream, AHeaderThatNeverClosesIsNotReadToTheEnd) {
  // The closing tag does exist, but 10 MiB in, far past the 64 KiB limit, so running out of input
  // cannot be what ends the scan.
  const std::string file = clearContainer(std::string(10 * 1024 * 1024, 'x') + "</KVTInfo>");
  std::istringstream in(file);
  KVT::KVTInfo info;
  Quiet quiet;
  KVT::KVTIstream container(in, info, "");
  EXPECT_EQ(quiet.finish(), "Cannot find file header\n");
  EXPECT_TRUE(container.fail());
  // Measured on the underlying stream. The 2048 bytes on top of the limit leave room for the clear
  // header and for bytes fetched ahead.
  EXPECT_LT(in.tellg(), std::streampos(KVT::kMaxKVTInfoLength + 2048));
}

TEST(KVTStream, ReadKVTInfoInspectsWithoutAType) {
  KVT::KVTInfo typed;
  typed.setFileType("osgb");
  // Version 9 differs from the default of 8, so the number reported below must come from the file.
  std::istringstream in(write(typed, "payload", 9));
  std::int32_t version = 0;
  const auto info = KVT::readKVTInfo(in, &version);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->FileType, "osgb");
  EXPECT_EQ(version, 9);

  std::istringstream notContainer("plain text");
  Quiet quiet;
  // Also covers the call without a place for the cipher version.
  EXPECT_FALSE(KVT::readKVTInfo(notContainer));
  EXPECT_EQ(quiet.finish(), "Not an KVT file\n");
}

// Serves the bytes up to `failAt`, then throws as a file buffer does on a read error.
class FailingFile : public std::streambuf {
 public:
  FailingFile(std::string bytes, std::size_t failAt) : bytes_(std::move(bytes)) {
    // The get area points into bytes_, the object's own copy, and ends at failAt, so underflow is
    // first called once that many bytes are used up. failAt must not exceed the size of the bytes.
    setg(bytes_.data(), bytes_.data(), bytes_.data() + failAt);
  }

 protected:
  int_type underflow() override { throw std::ios_base::failure("read error"); }

 private:
  std::string bytes_;
};

TEST(KVTStream, AReadErrorInThePayloadIsReportedNotThrown) {
  KVT::KVTInfo typed;
  typed.setFileType("txt");
  const std::string payload(5000, 'p');
  const std::string file = write(typed, payload);
  // 3000 must fall behind the headers and inside the payload: the constructor then succeeds and
  // the error strikes in readAll.
  ASSERT_GT(file.size(), 3000u);

  FailingFile failing(file, 3000);
  std::istream underlying(&failing);
  KVT::KVTInfo info;
  KVT::KVTIstream container(underlying, info, "txt");
  ASSERT_TRUE(container.good());
  // Old contents, which a failed readAll must not leave behind, nor any part of the payload read
  // before the error.
  std::vector<char> bytes = {'o', 'l', 'd'};
  EXPECT_FALSE(container.readAll(bytes));
  EXPECT_TRUE(bytes.empty());
  // badbit is what separates a read error from an ordinary end of file, which readAll accepts.
  EXPECT_TRUE(container.bad());

  // The whole file reads, and leaves the stream usable for a state check.
  std::istringstream whole(file);
  KVT::KVTIstream complete(whole, info, "txt");
  ASSERT_TRUE(complete.readAll(bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), payload);
  EXPECT_FALSE(complete.fail());
}

TEST(KVTStream, ContainerFileOnDisk) {
  lvx::testing::TempDir dir;
  const auto path = dir / "data.bin";
  {
    // `out` is declared after `file` and so is destroyed first, while the file is still open to
    // take its last bytes. The file is then closed before it is opened again for reading.
    std::ofstream file(path, std::ios::binary);
    KVT::KVTInfo info;
    info.setFileType("txt");
    KVT::KVTOstream out(file, info);
    out << "line one\nline two\n";
  }
  std::ifstream file(path, std::ios::binary);
  KVT::KVTInfo info;
  KVT::KVTIstream in(file, info, "txt");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"line one", "line two"}));
  // No version was passed to the writer, so this is its default.
  EXPECT_EQ(in.context().version, 8);
}

}  // namespace
