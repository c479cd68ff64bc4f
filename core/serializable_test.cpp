#include "core/serializable.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

using KVT::ptree;
using lvx::testing::Quiet;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeFile;

struct Point : KVT::Serializable {
  std::string name;
  double x = 0;
  unsigned id = 0;

  void save(ptree& node) const override {
    node.put("<xmlattr>.version", "1.0");
    KVT::writeChild(node, "Name", name);
    node.put("X", x);
    KVT::writeChild(node, "Id", id);
  }
  bool load(const ptree& node) override {
    return KVT::readChild(node, "Name", name) && KVT::readChild(node, "X", x) &&
           KVT::readChild(node, "Id", id);
  }
};

Point samplePoint() {
  Point p;
  p.name = "corner";
  p.x = 2.5;
  p.id = 9;
  return p;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

TEST(Serializable, WriteToStreamGivesDeclarationCommentAndElement) {
  std::ostringstream out;
  ASSERT_TRUE(samplePoint().writeToStream(out, "Data.Point", "A point"));
  EXPECT_EQ(out.str(), kDeclaration +
                           "<!--A point-->\n"
                           "<Data>\n"
                           "\t<Point version=\"1.0\">\n"
                           "\t\t<Name>corner</Name>\n"
                           "\t\t<X>2.5</X>\n"
                           "\t\t<Id>9</Id>\n"
                           "\t</Point>\n"
                           "</Data>\n");
  std::ostringstream bare;
  ASSERT_TRUE(samplePoint().writeToStream(bare, "P", ""));
  EXPECT_EQ(bare.str().find("<!--"), std::string::npos);
}

TEST(Serializable, WriteToAFailedStreamSaysSo) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  Quiet quiet;
  EXPECT_FALSE(samplePoint().writeToStream(out, "P", "comment"));
  EXPECT_EQ(quiet.finish(), "Cannot write serializable\n");
}

TEST(Serializable, FilesRoundTripPlainAndEnciphered) {
  TempDir dir;
  for (bool enciphered : {false, true}) {
    const std::string path = (dir / (enciphered ? "p.bin" : "p.xml")).string();
    ASSERT_TRUE(samplePoint().saveToFile(path, enciphered, "Data.Point", "comment"));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    Point loaded;
    ASSERT_TRUE(loaded.loadFromFile(path, enciphered, "Data.Point"));
    EXPECT_EQ(loaded.name, "corner");
    EXPECT_EQ(loaded.x, 2.5);
    EXPECT_EQ(loaded.id, 9u);
  }
}

TEST(Serializable, LoadFailuresSayWhy) {
  TempDir dir;
  const std::string plain = (dir / "p.xml").string();
  const std::string crypted = (dir / "p.bin").string();
  const std::string broken = writeFile(dir / "broken.xml", kDeclaration + "<Data><Point>").string();
  const std::string partial =
      writeFile(dir / "partial.xml", kDeclaration + "<Data><Point><Name>n</Name></Point></Data>")
          .string();
  const std::string missing = (dir / "missing.xml").string();
  const std::string folder = (dir / "folder.xml").string();
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(samplePoint().saveToFile(plain, false, "Data.Point", ""));
  ASSERT_TRUE(samplePoint().saveToFile(crypted, true, "Data.Point", ""));

  struct Case {
    std::string path;
    bool enciphered;
    std::string key;
    std::string message;
  };
  const Case cases[] = {
      {plain, false, "Data.Other", "Field Data.Other not found\nBad file " + plain + "\n"},
      {missing, false, "Data.Point", "Cannot open " + missing + "\n"},
      {missing, true, "Data.Point", "Cannot open " + missing + "\n"},
      {plain, true, "Data.Point", "Not an KVT file\nBad file type " + plain + "\n"},
      {crypted, false, "Data.Point", "Cannot read serializable\nBad file " + crypted + "\n"},
      {broken, false, "Data.Point", "Cannot read serializable\nBad file " + broken + "\n"},
      {partial, false, "Data.Point", "Bad file " + partial + "\n"},
      {folder, false, "Data.Point", "Cannot read serializable\nBad file " + folder + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Point p;
    Quiet quiet;
    EXPECT_FALSE(p.loadFromFile(c.path, c.enciphered, c.key));
    EXPECT_EQ(quiet.finish(), c.message);
  }
}

TEST(Serializable, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string path = writeFile(dir / "p.xml", "old").string();
  std::filesystem::create_directory(path + ".part");
  for (bool enciphered : {false, true}) {
    Quiet quiet;
    EXPECT_FALSE(samplePoint().saveToFile(path, enciphered, "P", ""));
    EXPECT_EQ(quiet.finish(), "Cannot open " + path + "\n");
    EXPECT_EQ(readFile(path), "old");
  }
}

TEST(Serializable, ASaveThatCannotReplaceTheTargetSaysCannotSave) {
  TempDir dir;
  // A folder with content in the way: the file is written whole but cannot be moved there.
  const std::string path = (dir / "blocked").string();
  std::filesystem::create_directories(dir / "blocked" / "inside");
  for (bool enciphered : {false, true}) {
    Quiet quiet;
    EXPECT_FALSE(samplePoint().saveToFile(path, enciphered, "P", ""));
    EXPECT_EQ(quiet.finish(), "Cannot save " + path + "\n") << enciphered;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
}

TEST(Serializable, SectionsAndComments) {
  const Point p;
  ptree tree;
  p.writeComment(tree, "");
  EXPECT_TRUE(tree.empty());
  tree.put("A.B.Old", "x");
  ptree& section = p.writeSection(tree, "A.B", "about B");
  section.put("New", "y");
  EXPECT_EQ(tree.front().first, "A");
  EXPECT_EQ(tree.back().first, "<xmlcomment>");
  EXPECT_EQ(tree.back().second.data(), "about B");
  // Sections are appended: repeated entries keep their order, the earlier one stays.
  const ptree& a = tree.get_child("A");
  ASSERT_EQ(a.count("B"), 2u);
  EXPECT_EQ(a.front().second.get<std::string>("Old"), "x");
  EXPECT_EQ(&a.back().second, &section);
  EXPECT_EQ(section.get<std::string>("New"), "y");

  ptree versioned;
  Point::writeVersion(versioned.add_child("Group", ptree()), 12);
  std::ostringstream xml;
  KVT::writePropertyTreeXml(xml, versioned);
  EXPECT_EQ(xml.str(), kDeclaration + "<Group version=\"12\"/>\n");
}

TEST(Serializable, CopyChildReplacesOrLeavesAlone) {
  const Point p;
  ptree source;
  source.put("a.b", "value");
  source.put("a.b.c", "deep");
  ptree destination;
  destination.put("kept", "1");
  EXPECT_FALSE(KVT::copyChild(p, source, "a.x", destination));
  EXPECT_EQ(destination.get<std::string>("kept"), "1");
  EXPECT_TRUE(KVT::copyChild(p, source, "a.b", destination));
  EXPECT_EQ(destination.data(), "value");
  EXPECT_EQ(destination.get<std::string>("c"), "deep");
  EXPECT_FALSE(destination.get_child_optional("kept"));
}

}  // namespace
