/*
 * Checks the PLY engine entirely in memory: header text or writeHeader opens a stream, values then
 * move through the cursor, and results, cursor positions, bytes and messages are compared. The
 * records passed to body operations are, but for deliberate exceptions, references into
 * ply.elements(), because the cursor recognises a record by its address. Messages are compared as
 * whole texts, gathered by capture where standard output matters or the parse result is wanted
 * too, and by Quiet elsewhere. Reads usually run from singleValueFile or CursorFixture, while the
 * write tests measure the header first and compare what follows it. The expected native format and
 * bytesOf both rest on a little-endian host.
 */
#include "data/ply_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "testing/capture.h"

namespace {

using KVT::PlyElement;
using KVT::PlyProperty;
using KVT::PlyStream;
using lvx::testing::capture;
using lvx::testing::Printed;
using lvx::testing::Quiet;

// Runs the parse inside capture, so one result carries the return value and the text of both
// output streams. The PlyStream and the input stay with the caller, which can go on to read the
// body.
Printed readHeader(PlyStream& ply, std::istream& in) {
  return capture([&] { return ply.readHeader(in); });
}

// For headers expected to fail: the PlyStream dies with the call and just the outcome and the
// messages come back.
Printed readHeaderText(const std::string& text) {
  PlyStream ply;
  std::istringstream in(text);
  return readHeader(ply, in);
}

const std::string kStart = "ply\nformat ascii 1.0\n";

// One malformed header per row, each stopped at its first error. The comparison covers both output
// streams in full, so a second message, or one sent to the wrong stream, fails the row.
TEST(PlyHeader, RefusedHeadersPrintTheirMessage) {
  struct Case {
    std::string header;
    std::string message;  // on the error stream unless toStdout
    // Set for a surplus token after an element count, which is reported on standard output; the
    // other refusals in the table use the error stream.
    bool toStdout = false;
  };
  const Case cases[] = {
      {"", "Ply: unexpected end of header"},
      {kStart + "element v 1\nproperty float x\n", "Ply: unexpected end of header"},
      {"\n", "Ply: can't extract first token on line 1"},
      {"ply\n  \r\n", "Ply: can't extract first token on line 2"},
      {"plyx\n", "Ply: invalid first line in header"},
      {"PLY\n", "Ply: invalid first line in header"},
      {"ply\ncomment a\nformat ascii 1.0\n", "Ply: unexpected format token on line 3"},
      {"ply\nformat\n", "Ply: can't extract format token on line 2"},
      {"ply\nformat text 1.0\n", "Ply: unsupported format on line 2"},
      {"ply\nformat unknown 1.0\n", "Ply: unsupported format on line 2"},
      {"ply\nformat ascii\n", "Ply: can't extract version token on line 2"},
      {"ply\nformat ascii one\n", "Ply: can't extract version token on line 2"},
      {"ply\nformat ascii 1.0 x\n", "Ply: unexpected token \"x\" on line 2"},
      {"ply\nformat ascii 1.1\n", "Ply: unsupported version on line 2"},
      {kStart + "end_header\n", "Ply: no element found"},
      {"ply\nelement v 1\nproperty float x\nend_header\n", "Ply: unspecified format"},
      {kStart + "element v 1\nend_header\n", "Ply: element \"v\" has no property"},
      {kStart + "element v 0\nelement f 1\n", "Ply: element \"v\" has no property"},
      {kStart + "element\n", "Ply: can't extract name token on line 3"},
      {kStart + "element v 1\nproperty float x\nelement v 2\n",
       "Ply: already specified element on line 5"},
      {kStart + "element v\n", "Ply: can't extract count token on line 3"},
      {kStart + "element v -1\n", "Ply: can't extract count token on line 3"},
      {kStart + "element v many\n", "Ply: can't extract count token on line 3"},
      {kStart + "element v 1 2\n", "Ply: unexpected token \"2\" on line 3", true},
      {kStart + "property float x\n", "Ply: property specified w/o element on line 3"},
      {kStart + "element v 1\nproperty\n", "Ply: can't extract type token on line 4"},
      {kStart + "element v 1\nproperty float16 x\n", "Ply: unsupported type on line 4"},
      {kStart + "element v 1\nproperty Float x\n", "Ply: unsupported type on line 4"},
      {kStart + "element v 1\nproperty list\n", "Ply: can't extract count type token on line 4"},
      {kStart + "element v 1\nproperty list byte int x\n", "Ply: unsupported count type on line 4"},
      {kStart + "element v 1\nproperty list int32 int x\n",
       "Ply: invalid count type (int) on line 4"},
      {kStart + "element v 1\nproperty list float int x\n",
       "Ply: invalid count type (float) on line 4"},
      {kStart + "element v 1\nproperty list uchar\n",
       "Ply: can't extract value type token on line 4"},
      {kStart + "element v 1\nproperty list uchar byte x\n",
       "Ply: unsupported value type on line 4"},
      {kStart + "element v 1\nproperty list uchar list x\n",
       "Ply: invalid value type (list) on line 4"},
      {kStart + "element v 1\nproperty float\n", "Ply: can't extract name token on line 4"},
      {kStart + "element v 1\nproperty float x\nproperty int x\n",
       "Ply: element \"v\" already has a property \"x\"5"},
      {kStart + "vertex 3\n", "Ply: unsupported token \"vertex\" on line 3"},
      {"ply\n" + std::string(70000, 'a') + "\n", "Ply: header line 2 is too long"},
  };
  for (const Case& c : cases) {
    // Cuts the label to 200 characters, so that a failure on the 70000-character header does not
    // flood the report.
    SCOPED_TRACE(c.header.substr(0, 200));
    const Printed r = readHeaderText(c.header);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(c.toStdout ? r.out : r.err, c.message + "\n");
    EXPECT_EQ(c.toStdout ? r.err : r.out, "");
  }
}

// Collects what the parser tolerates. Surplus tokens stand on the first line, after the property
// name flag and after end_header; two warnings are expected for these three places, and the header
// is still accepted. Lines ending in a carriage return and lines without one are mixed on purpose.
TEST(PlyHeader, AcceptedHeaderIsParsed) {
  const std::string header =
      "ply extra\r\n"
      "format binary_big_endian 1.0\r\n"
      "comment made by  hand \r\n"
      "comment\n"
      "obj_info scanner 7\n"
      "element vertex 3\n"
      "property float32 x\n"
      "property uint8 flag ignored tokens\n"
      "element face 18446744073709551615\n"
      "property list uint16 int32 vertex_indices\n"
      "end_header trailing\n"
      "BODY";
  PlyStream ply;
  std::istringstream in(header);
  const Printed r = readHeader(ply, in);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.err, "Ply: skipping garbage in header\nPly: skipping garbage in header\n");
  EXPECT_EQ(ply.format(), KVT::PlyBinaryBigEndian);
  EXPECT_EQ(ply.version(), 1.0f);
  // Comment text is kept as written after the keyword's separator: the double space and the
  // trailing space survive, while the carriage return is dropped. A bare "comment" line still adds
  // an entry, an empty one.
  EXPECT_EQ(ply.comments(), (std::vector<std::string>{"made by  hand ", ""}));
  EXPECT_EQ(ply.objInfos(), (std::vector<std::string>{"scanner 7"}));
  ASSERT_EQ(ply.elements().size(), 2u);
  const PlyElement& vertex = ply.elements()[0];
  EXPECT_EQ(vertex.name, "vertex");
  EXPECT_EQ(vertex.count, 3u);
  ASSERT_EQ(vertex.properties.size(), 2u);
  EXPECT_EQ(vertex.properties[0].name, "x");
  EXPECT_EQ(vertex.properties[0].type, KVT::PlyFloat);
  EXPECT_EQ(vertex.properties[1].name, "flag");
  EXPECT_EQ(vertex.properties[1].type, KVT::PlyUChar);
  // A scalar property leaves its list fields at their defaults, so countType has a meaning just
  // when type is PlyList.
  EXPECT_EQ(vertex.properties[1].countType, KVT::PlyUnknownType);
  const PlyElement& face = ply.elements()[1];
  // This is 2^64 - 1, the largest count a uint64_t holds. The parser accepts it without weighing
  // it against the few body bytes that follow.
  EXPECT_EQ(face.count, 18446744073709551615u);
  EXPECT_EQ(face.properties[0].type, KVT::PlyList);
  EXPECT_EQ(face.properties[0].countType, KVT::PlyUShort);
  EXPECT_EQ(face.properties[0].valueType, KVT::PlyInt);
  // Reads on from the same input to show that the parser consumed end_header's newline and nothing
  // beyond it. One byte too many or too few would shift every value of a binary body.
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "BODY");
  EXPECT_EQ(ply.elementIndex(), 0u);
  EXPECT_EQ(ply.propertyIndex(), 0u);
}

// "unknown" is an output name: the name functions return it for codes outside the tables, but
// looking it up gives the unknown code. The codes 9 and -1 lie on either side of the valid type
// codes 0 to 8.
TEST(PlyHeader, NamesOfCodes) {
  EXPECT_EQ(KVT::plyTypeCode("float32"), KVT::PlyFloat);
  EXPECT_EQ(KVT::plyTypeCode("list"), KVT::PlyList);
  EXPECT_EQ(KVT::plyTypeCode("unknown"), KVT::PlyUnknownType);
  EXPECT_EQ(KVT::plyTypeName(KVT::PlyFloat), "float");
  EXPECT_EQ(KVT::plyTypeName(9), "unknown");
  EXPECT_EQ(KVT::plyTypeName(-1), "unknown");
  EXPECT_EQ(KVT::plyFormatCode("binary_little_endian"), KVT::PlyBinaryLittleEndian);
  EXPECT_EQ(KVT::plyFormatCode("ASCII"), KVT::PlyUnknownFormat);
  EXPECT_EQ(KVT::plyFormatName(3), "unknown");
  // Holds on a little-endian host; a fresh stream knows its native format before any header is
  // read or written.
  EXPECT_EQ(PlyStream().nativeFormat(), KVT::PlyBinaryLittleEndian);
}

// Sets the properties directly instead of through addProperty, so tests can also build records
// that writeHeader has to refuse, such as one with no property or with a bad type.
PlyElement element(const std::string& name, uint64_t count, std::vector<PlyProperty> properties) {
  PlyElement e;
  e.name = name;
  e.count = count;
  e.properties = std::move(properties);
  return e;
}

// Only type codes survive parsing, so the aliases float32, uint8 and int32 come back as float,
// uchar and int. PlyUnknownFormat asks for the host byte order, and the stream then reports the
// resolved format, not the requested one.
TEST(PlyHeader, WrittenHeaderUsesCanonicalNames) {
  // float32 read, then written back as float.
  PlyStream in;
  std::istringstream text(kStart +
                          "element vertex 2\nproperty float32 x\nproperty list uint8 int32 v\n"
                          "end_header\n");
  ASSERT_TRUE(readHeader(in, text).ok);
  std::ostringstream out;
  PlyStream ply;
  ASSERT_TRUE(ply.writeHeader(out, in.elements(), {"a b"}, {"c"}, KVT::PlyUnknownFormat));
  EXPECT_EQ(out.str(),
            "ply\nformat binary_little_endian 1.0\ncomment a b\nobj_info c\nelement vertex 2\n"
            "property float x\nproperty list uchar int v\nend_header\n");
  EXPECT_EQ(ply.format(), KVT::PlyBinaryLittleEndian);
  EXPECT_EQ(ply.version(), 1.0f);
}

TEST(PlyHeader, RefusedWrites) {
  const PlyElement good = element("v", 1, {PlyProperty::scalar("x", KVT::PlyFloat)});
  struct Case {
    std::vector<PlyElement> elements;
    int32_t format;
    std::string message;
  };
  // The codes 4 and -1 lie just outside 0 to 3, where 3 is valid and means host order. A list
  // counted by PlyInt is refused because count types are limited to the unsigned PlyUChar,
  // PlyUShort and PlyUInt.
  const Case cases[] = {
      {{good}, 4, "Ply: unknown format"},
      {{good}, -1, "Ply: unknown format"},
      {{}, KVT::PlyAscii, "Ply: no element given"},
      {{good, element("f", 0, {})}, KVT::PlyAscii, "Ply: element \"f\" has no property"},
      {{good, good}, KVT::PlyAscii, "Ply: already specified element \"v\""},
      {{element("f", 1, {PlyProperty::list("i", KVT::PlyInt, KVT::PlyInt)})},
       KVT::PlyAscii,
       "Ply: element \"f\" has an invalid property \"i\""},
      {{element("f", 1, {PlyProperty::scalar("i", KVT::PlyUnknownType)})},
       KVT::PlyAscii,
       "Ply: element \"f\" has an invalid property \"i\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PlyStream ply;
    std::ostringstream out;
    Quiet quiet;
    EXPECT_FALSE(ply.writeHeader(out, c.elements, c.format));
    EXPECT_EQ(quiet.finish(), c.message + "\n");
    // The checks come before any output: even when the first element is good and the second one
    // bad, not a byte of the header is written.
    EXPECT_EQ(out.str(), "");
  }
}

// Names alone decide: the second x is refused although its type differs, and the first one stays
// in place.
TEST(PlyElementRecord, AddPropertyRefusesDuplicate) {
  PlyElement e = element("vertex", 1, {});
  EXPECT_TRUE(e.addProperty(PlyProperty::scalar("x", KVT::PlyFloat)));
  Quiet quiet;
  EXPECT_FALSE(e.addProperty(PlyProperty::scalar("x", KVT::PlyDouble)));
  EXPECT_EQ(quiet.finish(), "Ply: element \"vertex\" already a property \"x\"\n");
  EXPECT_EQ(e.properties.size(), 1u);
}

// A one-element, one-property file with the given body.
std::string singleValueFile(const std::string& format, const std::string& type,
                            const std::string& body) {
  // Nothing is added after the body, so an ascii value may end at the end of the input instead of
  // at white space, and a binary body has exactly the bytes given.
  return "ply\nformat " + format + " 1.0\nelement e 1\nproperty " + type + " p\nend_header\n" +
         body;
}

// The range of an ascii number is judged by the type declared in the file, not by the target: 128
// in a char property fails even though the double receiving it could hold it.
TEST(PlyValues, ReadConversions) {
  struct Case {
    std::string format, type, body;
    bool ok;
    double expected;
  };
  // Bodies with zero bytes are built with an explicit length, since a plain literal would end at
  // the first zero. The same four-byte value shows both orders: 00 00 01 00 big-endian and 00 01
  // 00 00 little-endian are both 256. The byte 80 is -128 as char and 128 as uchar. An int with
  // three bytes left fails, and white space before an ascii number, newline included, is skipped.
  const Case cases[] = {
      {"ascii", "char", "-128", true, -128},
      {"ascii", "char", "127", true, 127},
      {"ascii", "char", "128", false, 0},
      {"ascii", "uchar", "255", true, 255},
      {"ascii", "uchar", "256", false, 0},
      {"ascii", "uchar", "-1", false, 0},
      {"ascii", "short", "-32768", true, -32768},
      {"ascii", "short", "32768", false, 0},
      {"ascii", "int", "\n\t -7", true, -7},
      {"ascii", "double", "2.5e300", true, 2.5e300},
      {"ascii", "float", "abc", false, 0},
      {"ascii", "int", "", false, 0},
      {"binary_little_endian", "char", "\x80", true, -128},
      {"binary_little_endian", "uchar", "\x80", true, 128},
      {"binary_big_endian", "int", std::string("\0\0\x01\0", 4), true, 256},
      {"binary_little_endian", "int", std::string("\0\x01\0\0", 4), true, 256},
      {"binary_big_endian", "ushort", "\x01\x02", true, 258},
      {"binary_little_endian", "int", std::string("\0\x01\0", 3), false, 0},
      {"binary_big_endian", "double", std::string("\x40\x09\x21\xfb\x54\x44\x2d\x18", 8), true,
       3.141592653589793},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.type + " [" + c.body + "]");
    PlyStream ply;
    std::istringstream in(singleValueFile(c.format, c.type, c.body));
    ASSERT_TRUE(readHeader(ply, in).ok);
    const PlyElement& e = ply.elements()[0];
    ASSERT_TRUE(ply.beginElement(e));
    double value = 0;
    EXPECT_EQ(ply.readValue(e.properties[0], value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.expected);
      EXPECT_TRUE(ply.finishElement());
    } else {
      EXPECT_EQ(ply.propertyIndex(), 0u) << "a failed read does not move the cursor";
    }
  }
}

// Covers the second conversion, from the file's type to the client's variable. One flag, intOk,
// serves both targets, because a floating value is refused when no integer can hold it, not when
// it exceeds the narrow target.
TEST(PlyValues, ConversionToClientTypes) {
  struct Case {
    std::string type, body;
    int asInt;
    unsigned char asByte;
    bool intOk;
  };
  // The byte column is the integer's low 8 bits: 300 - 256 = 44, and -2.7 is first truncated to
  // -2, then becomes 256 - 2 = 254. The uint 4294967295 has all 32 bits set and so reads as -1 in
  // an int. For 1e30 the expected values are unused, as the read has to fail.
  const Case cases[] = {
      {"double", "2.7", 2, 2, true},      {"double", "-2.7", -2, 254, true},
      {"int", "300", 300, 44, true},      {"int", "-1", -1, 255, true},
      {"double", "1e30", 0, 0, false},    {"uint", "4294967295", -1, 255, true},
      {"float", "255.9", 255, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.body);
    for (int target = 0; target < 2; ++target) {
      // Each target gets a fresh stream, since a successful read moves the cursor past the
      // property and the value cannot be read again.
      PlyStream ply;
      std::istringstream in(singleValueFile("ascii", c.type, c.body));
      ASSERT_TRUE(readHeader(ply, in).ok);
      const PlyElement& e = ply.elements()[0];
      ASSERT_TRUE(ply.beginElement(e));
      if (target == 0) {
        // Starts from a value that no row expects, so a read that reports success without storing
        // anything is noticed. The 7 in the byte branch serves the same purpose.
        int v = 12345;
        EXPECT_EQ(ply.readValue(e.properties[0], v), c.intOk);
        if (c.intOk) {
          EXPECT_EQ(v, c.asInt);
        }
      } else {
        unsigned char v = 7;
        EXPECT_EQ(ply.readValue(e.properties[0], v), c.intOk);
        if (c.intOk) {
          EXPECT_EQ(v, c.asByte);
        }
      }
    }
  }
  // Unsigned 64-bit targets take floating values from 2^63 on as unsigned.
  PlyStream ply;
  // 1.5e19 lies between 2^63 (about 9.22e18) and 2^64 (about 1.84e19), so a conversion by way of a
  // signed 64-bit integer could not carry it. A double holds it exactly, which allows an exact
  // comparison.
  std::istringstream in(singleValueFile("ascii", "double", "1.5e19"));
  ASSERT_TRUE(readHeader(ply, in).ok);
  ASSERT_TRUE(ply.beginElement(ply.elements()[0]));
  uint64_t big = 0;
  EXPECT_TRUE(ply.readValue(ply.elements()[0].properties[0], big));
  EXPECT_EQ(big, 15000000000000000000u);
}

// The bytes of a value in the given binary format (the host is little-endian).
template <class T>
std::string bytesOf(T value, const std::string& format) {
  // The length follows T, so T must match the PLY type of the row: bytesOf<int16_t>(-2) gives the
  // two bytes of a short, whereas a bare -2 would give the four of an int.
  std::string bytes(sizeof(T), '\0');
  std::memcpy(&bytes[0], &value, sizeof(T));
  // On the little-endian host memcpy yields 2C 01 00 00 for the int32_t 300; reversing it gives
  // the big-endian 00 00 01 2C.
  if (format == "binary_big_endian") std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Repeats the client conversions from binary bodies in both byte orders and adds a double target,
// so each row is read three times, each time from a new stream.
TEST(PlyValues, BinaryConversionToClientTypes) {
  struct Case {
    std::string format, type, body;
    bool ok;
    int asInt;
    unsigned char asByte;
    double asDouble;
  };
  const std::string le = "binary_little_endian", be = "binary_big_endian";
  // Truncation goes toward zero, so -0.5 becomes 0 and not -1. The double expected for 255.9f is
  // the float's own rounded value, which differs from the double 255.9. The rows with 1e30 and NaN
  // fail for both integer targets yet read normally into a double.
  const Case cases[] = {
      {le, "double", bytesOf(2.7, le), true, 2, 2, 2.7},
      {be, "double", bytesOf(-2.7, be), true, -2, 254, -2.7},
      {le, "int", bytesOf<int32_t>(300, le), true, 300, 44, 300},
      {be, "int", bytesOf<int32_t>(-1, be), true, -1, 255, -1},
      {le, "uint", bytesOf<uint32_t>(4294967295u, le), true, -1, 255, 4294967295.0},
      {be, "short", bytesOf<int16_t>(-2, be), true, -2, 254, -2},
      {le, "ushort", bytesOf<uint16_t>(65535, le), true, 65535, 255, 65535},
      {le, "char", bytesOf<int8_t>(-128, le), true, -128, 128, -128},
      {le, "float", bytesOf(255.9f, le), true, 255, 255, double(255.9f)},
      {be, "float", bytesOf(-0.5f, be), true, 0, 0, -0.5},
      {le, "double", bytesOf(1e30, le), false, 0, 0, 1e30},
      {le, "double", bytesOf(std::nan(""), le), false, 0, 0, std::nan("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.type + " " + std::to_string(c.asDouble));
    for (int target = 0; target < 3; ++target) {
      PlyStream ply;
      std::istringstream in(singleValueFile(c.format, c.type, c.body));
      ASSERT_TRUE(readHeader(ply, in).ok);
      const PlyElement& e = ply.elements()[0];
      ASSERT_TRUE(ply.beginElement(e));
      // Every value fits a double; integer targets refuse what no integer holds.
      const bool ok = target == 2 || c.ok;
      if (target == 0) {
        int v = 12345;
        EXPECT_EQ(ply.readValue(e.properties[0], v), ok);
        if (ok) {
          EXPECT_EQ(v, c.asInt);
        }
      } else if (target == 1) {
        unsigned char v = 7;
        EXPECT_EQ(ply.readValue(e.properties[0], v), ok);
        if (ok) {
          EXPECT_EQ(v, c.asByte);
        }
      } else {
        double v = 0;
        EXPECT_TRUE(ply.readValue(e.properties[0], v));
        // NaN compares unequal to itself, so it needs its own check.
        if (std::isnan(c.asDouble)) {
          EXPECT_TRUE(std::isnan(v));
        } else {
          EXPECT_EQ(v, c.asDouble);
        }
      }
      EXPECT_EQ(ply.propertyIndex(), ok ? 1u : 0u) << "only a successful read moves the cursor";
    }
  }
}

TEST(PlyValues, WriteConversionsAndAsciiLayout) {
  const std::vector<PlyElement> elements = {
      element("v", 2,
              {PlyProperty::scalar("x", KVT::PlyInt), PlyProperty::scalar("y", KVT::PlyUChar),
               PlyProperty::scalar("z", KVT::PlyFloat), PlyProperty::scalar("c", KVT::PlyChar)})};
  std::ostringstream out;
  PlyStream ply;
  ASSERT_TRUE(ply.writeHeader(out, elements, KVT::PlyAscii));
  const size_t headerSize = out.str().size();
  // From here on the test uses the stream's own record and not the local elements vector:
  // beginElement and writeValue compare addresses, and an equal record elsewhere would be refused.
  const PlyElement& v = ply.elements()[0];
  ASSERT_TRUE(ply.beginElement(v));
  EXPECT_TRUE(ply.writeValue(v.properties[0], 2.7));
  EXPECT_TRUE(ply.writeValue(v.properties[1], 300));
  EXPECT_TRUE(ply.writeValue(v.properties[2], 0.5f));
  EXPECT_TRUE(ply.writeValue(v.properties[3], -3));
  EXPECT_TRUE(ply.endWrittenElement());
  ASSERT_TRUE(ply.beginElement(v));
  EXPECT_TRUE(ply.writeValue(v.properties[0], -2.7));
  EXPECT_TRUE(ply.writeValue(v.properties[1], (unsigned char)65));
  EXPECT_TRUE(ply.writeValue(v.properties[2], 1.0 / 3));
  EXPECT_TRUE(ply.writeValue(v.properties[3], 200));
  EXPECT_TRUE(ply.endWrittenElement());
  // First instance: 2.7 is cut to 2, and 300 keeps its low 8 bits, 44. Second: -2.7 is cut to -2,
  // the unsigned char 65 appears as a number and not as the letter A, 1.0 / 3 shows the stream's
  // default six digits, and 200 in a char becomes 200 - 256 = -56. Values are separated by one
  // space, and endWrittenElement supplies the newline with no space before it.
  EXPECT_EQ(out.str().substr(headerSize), "2 44 0.5 -3\n-2 65 0.333333 -56\n");
}

TEST(PlyValues, RefusingOutputStream) {
  std::ostringstream out;
  PlyStream ply;
  ASSERT_TRUE(ply.writeHeader(
      out,
      {element("v", 1,
               {PlyProperty::scalar("x", KVT::PlyInt), PlyProperty::scalar("y", KVT::PlyInt)})},
      KVT::PlyAscii));
  const PlyElement& v = ply.elements()[0];
  ASSERT_TRUE(ply.beginElement(v));
  ASSERT_TRUE(ply.writeValue(v.properties[0], 1));
  // Breaks the output between two values of one instance. Both the next value and the end of the
  // instance must notice the stream's state and report it.
  out.setstate(std::ios::badbit);
  Quiet quiet;
  EXPECT_FALSE(ply.writeValue(v.properties[1], 2));
  EXPECT_EQ(quiet.finish(), "Ply: I/O error\n");
  EXPECT_EQ(ply.propertyIndex(), 1u) << "a refused write does not move the cursor";
  Quiet quiet2;
  EXPECT_FALSE(ply.endWrittenElement());
  EXPECT_EQ(quiet2.finish(), "Ply: I/O error\n");
}

// NaN has no integer form, so the write into an int property is refused; format 2 is
// PlyBinaryLittleEndian.
TEST(PlyValues, NotANumberIsNotWrittenAsAnInteger) {
  std::ostringstream out;
  PlyStream ply;
  ASSERT_TRUE(ply.writeHeader(out, {element("v", 1, {PlyProperty::scalar("x", KVT::PlyInt)})}, 2));
  const PlyElement& v = ply.elements()[0];
  ASSERT_TRUE(ply.beginElement(v));
  EXPECT_FALSE(ply.writeValue(v.properties[0], std::nan("")));
  // The refused write left the cursor on property 0 of 1 and no list is open, so the instance
  // counts as incomplete.
  EXPECT_FALSE(ply.finishElement());
}

// A stream buffer whose get and put areas hold at most 3 bytes, so that values straddle them.
class ChunkedBuffer : public std::streambuf {
 public:
  explicit ChunkedBuffer(std::string content = "") : content_(std::move(content)) {}
  // Adds the bytes still waiting in the put area to those already moved to content_, so a caller
  // sees all of the output without flushing.
  std::string content() const { return content_ + std::string(pbase(), pptr()); }

 protected:
  // Exposes the next 3 bytes of content_ in place, or fewer at the end: 10 bytes come as 3, 3, 3
  // and 1. The get area points into content_, so the string must not change while it is being
  // read.
  int_type underflow() override {
    if (read_ >= content_.size()) return traits_type::eof();
    const size_t n = std::min<size_t>(3, content_.size() - read_);
    setg(&content_[read_], &content_[read_], &content_[read_] + n);
    read_ += n;
    // The conversion keeps a byte FF distinct from the end-of-file value, which returning a plain
    // signed char would not.
    return traits_type::to_int_type(*gptr());
  }
  int_type overflow(int_type c) override {
    // The pending bytes have to be saved before setp, which resets the put pointer. On the first
    // call there is no area yet and nothing is appended. Afterwards the area is empty, so sputc
    // stores c without calling overflow again.
    content_.append(pbase(), pptr());
    setp(area_, area_ + sizeof area_);
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  std::string content_;
  size_t read_ = 0;
  char area_[3];
};

// Writes every type, scalars and lists, in one format, and reads it all back; `chunked` goes
// through stream buffers that hand out 3 bytes at a time.
void roundTrip(int32_t format, bool chunked) {
  // The element "empty" has no instances and is not begun on either side, so the cursor has to
  // pass over it to reach "tail". The latter's single list is empty.
  const std::vector<PlyElement> elements = {
      element("all", 2,
              {PlyProperty::scalar("c", KVT::PlyChar), PlyProperty::scalar("uc", KVT::PlyUChar),
               PlyProperty::scalar("s", KVT::PlyShort), PlyProperty::scalar("us", KVT::PlyUShort),
               PlyProperty::scalar("i", KVT::PlyInt), PlyProperty::scalar("ui", KVT::PlyUInt),
               PlyProperty::scalar("f", KVT::PlyFloat), PlyProperty::scalar("d", KVT::PlyDouble),
               PlyProperty::list("l", KVT::PlyUShort, KVT::PlyDouble)}),
      element("empty", 0, {PlyProperty::scalar("x", KVT::PlyInt)}),
      element("tail", 1, {PlyProperty::list("t", KVT::PlyUInt, KVT::PlyChar)}),
  };
  // The columns follow the eight scalar properties in order, mostly at or near the limits of their
  // types. 1e-300 would vanish in a float, so it shows that the double column keeps its full
  // range.
  const double scalars[2][8] = {
      {-128, 255, -32768, 65535, -2147483647.0, 4294967295.0, 0.25, 1e-300},
      {127, 0, 32767, 1, 123456, 7, -1.5e10, -3.141592653589793}};
  std::stringstream whole;
  ChunkedBuffer sink;
  std::ostream chunkedOut(&sink);
  std::ostream& out = chunked ? chunkedOut : whole;
  {
    PlyStream ply;
    ASSERT_TRUE(ply.writeHeader(out, elements, format));
    // Six digits, the default, would lose most of 3.141592653589793; 17 are enough for any double
    // to survive the way to text and back.
    if (format == KVT::PlyAscii) out.precision(17);
    const PlyElement& all = ply.elements()[0];
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(ply.beginElement(all));
      for (int p = 0; p < 8; ++p) ASSERT_TRUE(ply.writeValue(all.properties[p], scalars[k][p]));
      // The list grows with the instance: 0.5 alone in the first, 0.5 and 1.5 in the second.
      // Instances therefore differ in size, and a wrong count would throw off what follows.
      ASSERT_TRUE(ply.writeListCount(all.properties[8], k + 1));
      for (int j = 0; j <= k; ++j) ASSERT_TRUE(ply.writeListValue(all.properties[8], j + 0.5));
      ASSERT_TRUE(ply.endWrittenElement());
    }
    const PlyElement& tail = ply.elements()[2];
    ASSERT_TRUE(ply.beginElement(tail));
    ASSERT_TRUE(ply.writeListCount(tail.properties[0], 0));
    ASSERT_TRUE(ply.endWrittenElement());
  }
  ChunkedBuffer source(sink.content());
  std::istream chunkedIn(&source);
  std::istream& file = chunked ? chunkedIn : whole;
  PlyStream ply;
  ASSERT_TRUE(readHeader(ply, file).ok);
  EXPECT_EQ(ply.format(), format);
  const PlyElement& all = ply.elements()[0];
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(ply.beginElement(all));
    for (int p = 0; p < 8; ++p) {
      double v = 0;
      ASSERT_TRUE(ply.readValue(all.properties[p], v));
      // Column 6 is stored as a float, and -1.5e10 needs 25 significant bits where a float has 24,
      // so the expected value must be rounded in the same way.
      EXPECT_EQ(v, p == 6 ? double(float(scalars[k][p])) : scalars[k][p]) << k << " " << p;
    }
    unsigned count = 0;
    ASSERT_TRUE(ply.readListCount(all.properties[8], count));
    ASSERT_EQ(count, unsigned(k + 1));
    for (unsigned j = 0; j < count; ++j) {
      float v = 0;
      ASSERT_TRUE(ply.readListValue(all.properties[8], v));
      EXPECT_EQ(v, j + 0.5f);
    }
    ASSERT_TRUE(ply.finishElement());
  }
  const PlyElement& tail = ply.elements()[2];
  ASSERT_TRUE(ply.beginElement(tail));
  // Starts at 9 so that the 0 read from the file has to be stored to be seen.
  unsigned count = 9;
  ASSERT_TRUE(ply.readListCount(tail.properties[0], count));
  EXPECT_EQ(count, 0u);
  // No item is read, yet the instance is complete: finishElement closes a last list once listDone_
  // has reached listCount_, here 0 and 0. The separate listBegun_ flag tells this from a list
  // whose count was not read.
  EXPECT_TRUE(ply.finishElement());
  EXPECT_TRUE(file.good() || file.eof());
}

TEST(PlyValues, RoundTripInEveryFormat) {
  for (int32_t format : {KVT::PlyAscii, KVT::PlyBinaryBigEndian, KVT::PlyBinaryLittleEndian}) {
    for (bool chunked : {false, true}) {
      SCOPED_TRACE(std::to_string(format) + (chunked ? " chunked" : ""));
      roundTrip(format, chunked);
    }
  }
}

// A round trip alone would still pass if reader and writer swapped the byte orders in the same
// way, so the bytes themselves are compared.
TEST(PlyValues, BinaryByteOrderOnDisk) {
  for (int32_t format : {KVT::PlyBinaryBigEndian, KVT::PlyBinaryLittleEndian}) {
    std::ostringstream out;
    PlyStream ply;
    ASSERT_TRUE(ply.writeHeader(
        out, {element("v", 1, {PlyProperty::list("l", KVT::PlyUShort, KVT::PlyInt)})}, format));
    const size_t headerSize = out.str().size();
    const PlyElement& v = ply.elements()[0];
    ASSERT_TRUE(ply.beginElement(v));
    ASSERT_TRUE(ply.writeListCount(v.properties[0], 1));
    ASSERT_TRUE(ply.writeListValue(v.properties[0], 256));
    ASSERT_TRUE(ply.endWrittenElement());
    // The ushort count 1 comes first, then the int 256: 00 01 and 00 00 01 00 in big-endian, 01 00
    // and 00 01 00 00 in little-endian. The length 6 is given because the literals contain zero
    // bytes.
    const std::string expected = format == KVT::PlyBinaryBigEndian
                                     ? std::string("\0\x01\0\0\x01\0", 6)
                                     : std::string("\x01\0\0\x01\0\0", 6);
    EXPECT_EQ(out.str().substr(headerSize), expected);
  }
}

// Keeps the input alive beside the PlyStream, which holds a pointer to it for reading the body
// after the header.
struct CursorFixture {
  PlyStream ply;
  std::istringstream in;
  explicit CursorFixture(const std::string& text) : in(text) {
    const Printed r = readHeader(ply, in);
    // An ASSERT returns from the enclosing function, which a constructor does not permit, so a bad
    // header is recorded and the test goes on.
    EXPECT_TRUE(r.ok) << r.err;
  }
  // Returns the stream's own record by reference; a copy would fail the address comparison in the
  // cursor.
  const PlyElement& e(size_t i) const { return ply.elements()[i]; }
};

TEST(PlyCursor, ElementOrder) {
  const std::string header = kStart +
                             "element vertex 1\nproperty int x\n"
                             "element empty 0\nproperty int y\n"
                             "element material 1\nproperty int r\n"
                             "element face 1\nproperty int f\nend_header\n";
  {
    // A zero-count element is passed over.
    CursorFixture f(header + "1\n2\n3\n");
    int x = 0;
    ASSERT_TRUE(f.ply.beginElement(f.e(0)));
    ASSERT_TRUE(f.ply.readValue(f.e(0).properties[0], x));
    ASSERT_TRUE(f.ply.finishElement());
    // The cursor is still on vertex. Its one instance is over and "empty" has none, so the move
    // ends on index 2 without an explicit skip.
    ASSERT_TRUE(f.ply.beginElement(f.e(2)));
    EXPECT_EQ(f.ply.elementIndex(), 2u);
  }
  {
    // Asking for face while material has instances.
    CursorFixture f(header + "1\n2\n3\n");
    ASSERT_TRUE(f.ply.beginElement(f.e(0)));
    bool ok = true;
    // The vertex instance was begun and none of its values read, yet the message names material:
    // the cursor has left vertex, passed the zero-count element and stopped at the first one that
    // has instances.
    EXPECT_EQ(capture([&] { ok = f.ply.beginElement(f.e(3)); }).out,
              "Ply: reading/writing wrong element: \"face\" instead of \"material\"\n");
    EXPECT_FALSE(ok);
  }
  {
    // Past the last element.
    CursorFixture f(header + "1\n2\n3\n");
    ASSERT_TRUE(f.ply.beginElement(f.e(0)));
    capture([&] { f.ply.beginElement(f.e(2)); });
    // material is now the current element, and beginElement accepts it again although its count is
    // 1: that path compares the address and resets the property cursor without counting instances.
    // The client has to keep to the count.
    ASSERT_TRUE(f.ply.beginElement(f.e(2)));
    ASSERT_TRUE(f.ply.beginElement(f.e(3)));
    bool ok = true;
    // The cursor moves forward only. Asking for vertex from the last element runs past the end
    // instead of going back.
    EXPECT_EQ(capture([&] { ok = f.ply.beginElement(f.e(0)); }).out,
              "Ply: no more element to read/write\n");
    EXPECT_FALSE(ok);
  }
  {
    // A copy of an element is not the stream's record.
    CursorFixture f(header + "1\n2\n3\n");
    ASSERT_TRUE(f.ply.beginElement(f.e(0)));
    // Equal in name, count and properties but at another address, which is what the cursor
    // compares.
    const PlyElement copy = f.e(0);
    bool ok = true;
    capture([&] { ok = f.ply.beginElement(copy); });
    EXPECT_FALSE(ok);
  }
}

TEST(PlyCursor, PropertyOrderAndLists) {
  const std::string header = kStart +
                             "element face 2\nproperty list uchar int vertex_indices\n"
                             "property uchar material\nend_header\n";
  {
    // Closed after two of three items.
    CursorFixture f(header + "3 1 2 3 7\n3 4 5 6 8\n");
    const PlyElement& face = f.e(0);
    ASSERT_TRUE(f.ply.beginElement(face));
    unsigned n = 0, v = 0;
    ASSERT_TRUE(f.ply.readListCount(face.properties[0], n));
    ASSERT_TRUE(f.ply.readListValue(face.properties[0], v));
    ASSERT_TRUE(f.ply.readListValue(face.properties[0], v));
    bool ok = true;
    // The list is not the last property and just 2 of its 3 items are read, so it cannot be closed
    // here. The failure leaves the cursor in the list, which is why the next read repeats the same
    // message.
    EXPECT_EQ(capture([&] { ok = f.ply.finishElement(); }).out,
              "Ply: reading/writing incomplete \"vertex_indices\" list property\n");
    EXPECT_FALSE(ok);
    int m = 0;
    EXPECT_EQ(capture([&] { ok = f.ply.readValue(face.properties[1], m); }).out,
              "Ply: reading/writing incomplete \"vertex_indices\" list property\n");
    EXPECT_FALSE(ok);
  }
  {
    CursorFixture f(header + "2 1 2 7\n");
    const PlyElement& face = f.e(0);
    ASSERT_TRUE(f.ply.beginElement(face));
    unsigned n = 0, v = 0;
    ASSERT_TRUE(f.ply.readListCount(face.properties[0], n));
    ASSERT_TRUE(f.ply.readListValue(face.properties[0], v));
    ASSERT_TRUE(f.ply.readListValue(face.properties[0], v));
    Quiet quiet;
    // The third read is refused before it takes anything from the input: the 7 is still there for
    // the material below.
    EXPECT_FALSE(f.ply.readListValue(face.properties[0], v));
    EXPECT_EQ(quiet.finish(), "Ply: reading too many list property values\n");
    // The list closes lazily when the next property is begun.
    int m = 0;
    ASSERT_TRUE(f.ply.readValue(face.properties[1], m));
    EXPECT_EQ(m, 7);
    EXPECT_TRUE(f.ply.finishElement());
  }
  {
    // Skipping the list property then reading the material; wrong property order fails.
    CursorFixture f(header + "2 1 2 7\n");
    const PlyElement& face = f.e(0);
    ASSERT_TRUE(f.ply.beginElement(face));
    int m = 0;
    bool ok = true;
    // The refusal neither moves the cursor nor consumes input, so skipProperty can still read the
    // list's count 2 and pass its two items.
    EXPECT_EQ(capture([&] { ok = f.ply.readValue(face.properties[1], m); }).out,
              "Ply: reading/writing wrong property: \"material\" instead of "
              "\"vertex_indices\"\n");
    EXPECT_FALSE(ok);
    ASSERT_TRUE(f.ply.skipProperty(face.properties[0]));
    ASSERT_TRUE(f.ply.readValue(face.properties[1], m));
    EXPECT_EQ(m, 7);
    EXPECT_TRUE(f.ply.finishElement());
  }
  {
    // An instance left before its end.
    CursorFixture f(kStart + "element v 1\nproperty int x\nproperty int y\nend_header\n1 2\n");
    ASSERT_TRUE(f.ply.beginElement(f.e(0)));
    int x = 0;
    ASSERT_TRUE(f.ply.readValue(f.e(0).properties[0], x));
    bool ok = true;
    // The cursor is at property 1 of 2 with no list open, so the message names the element and not
    // a property.
    EXPECT_EQ(capture([&] { ok = f.ply.finishElement(); }).out,
              "Ply: reading/writing incomplete \"v\" element\n");
    EXPECT_FALSE(ok);
  }
}

// Each count type is tried at or just past its largest value. Without the refusal, 256 in a uchar
// would keep its low 8 bits and be written as 0, and a reader would take the items for the next
// properties.
TEST(PlyCursor, ListCountBeyondItsTypeIsRefused) {
  struct Case {
    int32_t countType;
    uint64_t count;
    bool ok;
  };
  const Case cases[] = {{KVT::PlyUChar, 255, true},
                        {KVT::PlyUChar, 256, false},
                        {KVT::PlyUShort, 65535, true},
                        {KVT::PlyUShort, 65536, false},
                        {KVT::PlyUInt, 4294967296u, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::ostringstream out;
    PlyStream ply;
    ASSERT_TRUE(ply.writeHeader(
        out, {element("f", 1, {PlyProperty::list("l", c.countType, KVT::PlyInt)})}, 2));
    const size_t headerSize = out.str().size();
    ASSERT_TRUE(ply.beginElement(ply.elements()[0]));
    Quiet quiet;
    EXPECT_EQ(ply.writeListCount(ply.elements()[0].properties[0], c.count), c.ok);
    const std::string err = quiet.finish();
    if (!c.ok) {
      EXPECT_EQ(err, "Ply: list count " + std::to_string(c.count) + " exceeds the count type " +
                         KVT::plyTypeName(c.countType) + " of \"l\"\n");
      // Nothing may reach the output before the count is checked, or a refused call would leave a
      // stray count in the body.
      EXPECT_EQ(out.str().size(), headerSize);
    }
  }
}

TEST(PlyCursor, WritingTooManyListValues) {
  std::ostringstream out;
  PlyStream ply;
  ASSERT_TRUE(ply.writeHeader(
      out, {element("f", 1, {PlyProperty::list("l", KVT::PlyUChar, KVT::PlyInt)})}, KVT::PlyAscii));
  const PlyElement& f = ply.elements()[0];
  ASSERT_TRUE(ply.beginElement(f));
  ASSERT_TRUE(ply.writeListCount(f.properties[0], 1));
  ASSERT_TRUE(ply.writeListValue(f.properties[0], 5));
  Quiet quiet;
  EXPECT_FALSE(ply.writeListValue(f.properties[0], 6));
  EXPECT_EQ(quiet.finish(), "Ply: writing too many list property values\n");
  // The refused extra value does not spoil the instance: its one announced item is written, so the
  // list closes and the line can end.
  EXPECT_TRUE(ply.endWrittenElement());
  // 11 is the length of "end_header" with its newline, so the comparison starts at the first body
  // byte.
  EXPECT_EQ(out.str().substr(out.str().find("end_header\n") + 11), "1 5\n");
}

// Three elements: one to skip (with a list in every instance), one scalar element to skip, one
// value to read afterwards.
std::string skipFile(int32_t format) {
  std::ostringstream out;
  PlyStream ply;
  const std::vector<PlyElement> elements = {
      element("a", 3,
              {PlyProperty::scalar("x", KVT::PlyFloat),
               PlyProperty::list("l", KVT::PlyUChar, KVT::PlyShort),
               PlyProperty::scalar("y", KVT::PlyDouble)}),
      element("b", 4, {PlyProperty::scalar("s", KVT::PlyShort)}),
      element("c", 1, {PlyProperty::scalar("z", KVT::PlyInt)}),
  };
  // An ASSERT cannot be used in a function that returns a value, hence EXPECT throughout.
  EXPECT_TRUE(ply.writeHeader(out, elements, format));
  const PlyElement& a = ply.elements()[0];
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(ply.beginElement(a));
    EXPECT_TRUE(ply.writeValue(a.properties[0], k));
    // The lists hold 1, 2 and 3 items, so the binary instances of a take 15, 17 and 19 bytes and a
    // skip has to read every count. The instances of b have a fixed 2 bytes each, 8 in all.
    EXPECT_TRUE(ply.writeListCount(a.properties[1], k + 1));
    for (int j = 0; j <= k; ++j) EXPECT_TRUE(ply.writeListValue(a.properties[1], j));
    EXPECT_TRUE(ply.writeValue(a.properties[2], k));
    EXPECT_TRUE(ply.endWrittenElement());
  }
  const PlyElement& b = ply.elements()[1];
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(ply.beginElement(b));
    EXPECT_TRUE(ply.writeValue(b.properties[0], k));
    EXPECT_TRUE(ply.endWrittenElement());
  }
  EXPECT_TRUE(ply.beginElement(ply.elements()[2]));
  // A value found nowhere else in the file, so a skip that stops at the wrong place cannot pass by
  // chance.
  EXPECT_TRUE(ply.writeValue(ply.elements()[2].properties[0], 4242));
  EXPECT_TRUE(ply.endWrittenElement());
  return out.str();
}

TEST(PlySkip, SkippedElementsLeaveTheCursorOnTheNext) {
  for (int32_t format : {KVT::PlyAscii, KVT::PlyBinaryBigEndian, KVT::PlyBinaryLittleEndian}) {
    SCOPED_TRACE(format);
    CursorFixture f(skipFile(format));
    ASSERT_TRUE(f.ply.skipElement(f.e(0)));
    ASSERT_TRUE(f.ply.skipElement(f.e(1)));
    ASSERT_TRUE(f.ply.beginElement(f.e(2)));
    int z = 0;
    ASSERT_TRUE(f.ply.readValue(f.e(2).properties[0], z));
    EXPECT_EQ(z, 4242);
    EXPECT_TRUE(f.ply.finishElement());
  }
}

TEST(PlySkip, CutBodyFailsTheSkip) {
  for (int32_t format : {KVT::PlyAscii, KVT::PlyBinaryLittleEndian}) {
    SCOPED_TRACE(format);
    const std::string whole = skipFile(format);
    // Keeps 14 body bytes. In ascii the first instance, "0 1 0 0" and its newline, takes 8; the
    // other 6 hold the second up to its first list item, so the list fails there and the message
    // counts that instance as 2. In binary the first instance needs 4 + 1 + 2 + 8 = 15 bytes, so
    // its last double is already one short.
    CursorFixture f(whole.substr(0, whole.find("end_header\n") + 11 + 14));
    Quiet quiet;
    EXPECT_FALSE(f.ply.skipElement(f.e(0)));
    const std::string err = quiet.finish();
    if (format == KVT::PlyAscii) {
      EXPECT_EQ(err, "Ply: error while skipping property \"l\" of element \"a\" 2\n");
    }
  }
}

TEST(PlySkip, HugeCountsFailQuickly) {
  // A header claiming 10^15 instances over a tiny body must not loop or allocate.
  const std::string bodies[] = {
      "ply\nformat binary_little_endian 1.0\nelement v 1000000000000000\nproperty float x\n"
      "end_header\n1234",
      "ply\nformat binary_little_endian 1.0\nelement v 1000000000000000\nproperty list uint "
      "int x\nend_header\n\xff\xff\xff\xff",
      "ply\nformat binary_little_endian 1.0\nelement v 18446744073709551615\nproperty double x\n"
      "property double y\nend_header\n",
      "ply\nformat ascii 1.0\nelement v 1000000000000000\nproperty list uint int x\n"
      "end_header\n4294967295 1 2\n",
  };
  // The bodies reach the limit in different ways: a huge instance count over 4 bytes, a binary
  // list claiming 4294967295 items with none present, and an ascii list with two of as many. In
  // the third, 16 bytes times 2^64 - 1 instances does not fit 64 bits, and a product that wrapped
  // round could not be used as the distance to skip. Only the failure is checked, not its message.
  for (const std::string& body : bodies) {
    CursorFixture f(body);
    Quiet quiet;
    EXPECT_FALSE(f.ply.skipElement(f.e(0)));
    quiet.finish();
  }
}

TEST(PlySkip, ElementWithoutPropertiesAfterARefusedHeader) {
  // A client that goes on after the refusal must not make the skip divide by a zero size.
  PlyStream ply;
  std::istringstream in("ply\nformat binary_little_endian 1.0\nelement v 5\nend_header\nBODY");
  EXPECT_EQ(readHeader(ply, in).err, "Ply: element \"v\" has no property\n");
  // The refusal does not clear the elements already parsed, so a client can still reach the record
  // without properties.
  ASSERT_EQ(ply.elements().size(), 1u);
  // The result is left unchecked on purpose. What counts is that the call returns and, as an
  // instance without properties occupies no bytes, that the body is still unread.
  ply.skipElement(ply.elements()[0]);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "BODY");
}

// With neither a header read nor one written, the stream has no elements and its input and output
// pointers are null. There is no current property for the given one to match, so the calls have to
// fail before they use either pointer.
TEST(PlyValues, UnreadyStreamRefusesValues) {
  PlyStream ply;
  PlyElement e = element("v", 1, {PlyProperty::scalar("x", KVT::PlyInt)});
  int v = 0;
  Quiet quiet;
  EXPECT_FALSE(ply.readValue(e.properties[0], v));
  EXPECT_FALSE(ply.writeValue(e.properties[0], v));
  EXPECT_FALSE(ply.skipElement(e));
  quiet.finish();
}

}  // namespace
