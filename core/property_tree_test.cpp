/*
 * Checks the property-tree functions from the outside: trees are built in memory, saved plain,
 * enciphered or locked, and compared with expected bytes or read back. The file tests each work in
 * a temporary directory of their own and compare error output as whole strings, so a changed
 * message fails a test even when the result is right. Two tests fork a child process, one to make
 * writes fail part-way and one to save while the parent reads. The later tests need few files and
 * cover the conversion of single values: what is accepted, what stays unchanged on failure, and
 * which field of the reading context receives the report.
 */
#include "core/property_tree.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "testing/capture.h"
#include "testing/container.h"
#include "testing/locale.h"
#include "testing/temp_dir.h"

namespace {

using KVT::ptree;
using lvx::testing::Quiet;
using lvx::testing::readContainer;
using namespace std::chrono_literals;
using lvx::testing::readFile;
using lvx::testing::TempDir;
using lvx::testing::writeContainer;
using lvx::testing::writeFile;

// Has to stay above kNestedXml, whose initialiser reads it: within one source file,
// namespace-scope objects are initialised in the order they are defined.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The short document of these tests: one attribute and one leaf under a single root. The
// two-process test also relies on it being different from its large tree.
ptree jobTree() {
  ptree tree;
  tree.put("Job.<xmlattr>.version", "1.2");
  tree.put("Job.Status", "Unprocessed");
  return tree;
}

// Puts the cases the writer must handle into one tree: a comment before the root, an attribute,
// characters that need escaping, a comment inside an element, a repeated name and an empty leaf.
// Any change here must be repeated in kNestedXml.
ptree nestedTree() {
  ptree tree;
  tree.push_back({"<xmlcomment>", ptree(" settings ")});
  tree.put("Root.<xmlattr>.version", "1.0");
  tree.put("Root.Name", "a & b < c");
  tree.put("Root.Inner.<xmlcomment>", "inner");
  tree.put("Root.Inner.Value", "3.25");
  // `add` appends a second Value; another `put` would overwrite the 3.25 and the repeated element
  // would no longer be covered.
  tree.add("Root.Inner.Value", "4");
  tree.put("Root.Empty", "");
  return tree;
}

// The exact bytes expected for nestedTree(). Spaces inside a comment are kept as given, "&" and
// "<" are escaped in the leaf, and the empty leaf becomes a self-closed element.
const std::string kNestedXml = kDeclaration +
                               "<!-- settings -->\n"
                               "<Root version=\"1.0\">\n"
                               "\t<Name>a &amp; b &lt; c</Name>\n"
                               "\t<Inner>\n"
                               "\t\t<!--inner-->\n"
                               "\t\t<Value>3.25</Value>\n"
                               "\t\t<Value>4</Value>\n"
                               "\t</Inner>\n"
                               "\t<Empty/>\n"
                               "</Root>\n";

// Compares bytes rather than reloaded trees, because a round trip would also succeed with
// different indentation or line ends. The three ways of saving must produce the same XML, the
// enciphered one inside its container.
TEST(PropertyTree, XmlLayoutIsDeclarationTabsAndLineFeeds) {
  std::ostringstream job;
  KVT::writePropertyTreeXml(job, jobTree());
  EXPECT_EQ(job.str(),
            kDeclaration + "<Job version=\"1.2\">\n\t<Status>Unprocessed</Status>\n</Job>\n");

  TempDir dir;
  ASSERT_TRUE(KVT::savePropertyTree(nestedTree(), dir / "plain.xml", false));
  EXPECT_EQ(readFile(dir / "plain.xml"), kNestedXml);
  ASSERT_TRUE(KVT::savePropertyTree(nestedTree(), dir / "crypted.bin", true));
  EXPECT_EQ(readContainer(dir / "crypted.bin", "xml"), kNestedXml);
  ASSERT_TRUE(KVT::savePropertyTreeLocked(nestedTree(), dir / "locked.xml", KVT::Timeout(0)));
  EXPECT_EQ(readFile(dir / "locked.xml"), kNestedXml);
  // The locked save writes under this name first, so its absence shows the file was moved into
  // place and not copied.
  EXPECT_FALSE(std::filesystem::exists(dir / "locked.xml.part"));
}

TEST(PropertyTree, RoundTripsPlainEncipheredAndLocked) {
  TempDir dir;
  for (bool enciphered : {false, true}) {
    const auto path = dir / (enciphered ? "tree.bin" : "tree.xml");
    ASSERT_TRUE(KVT::savePropertyTree(nestedTree(), path, enciphered));
    ptree loaded;
    // Content that is not in the file, so the comparison below fails if loading merges into the
    // tree instead of replacing it.
    loaded.put("Old.Content", "replaced");
    ASSERT_TRUE(KVT::loadPropertyTree(loaded, path, enciphered));
    EXPECT_EQ(loaded, nestedTree()) << enciphered;
  }
  ptree locked;
  ASSERT_TRUE(KVT::savePropertyTreeLocked(nestedTree(), dir / "l.xml", KVT::Timeout(0)));
  ASSERT_TRUE(KVT::loadPropertyTreeLocked(locked, dir / "l.xml", KVT::Timeout(0)));
  // The locked reader keeps the white space between children as the inner nodes' values.
  EXPECT_NE(locked.get<std::string>("Root.Inner"), "");
  EXPECT_EQ(KVT::trim(locked.get<std::string>("Root.Inner")), "");
  // Needed before the comparison: tree equality includes the values of inner nodes, and
  // nestedTree() has none there.
  KVT::clearInnerNodeData(locked);
  EXPECT_EQ(locked, nestedTree());
}

// Runs both loaders over files that are absent, of the wrong kind, malformed or unreadable. In
// each case the result must be false and the destination must still equal its earlier copy.
TEST(PropertyTree, LoadFailuresLeaveTheTreeAndSayWhy) {
  TempDir dir;
  const auto plain = dir / "plain.xml";
  const auto crypted = dir / "crypted.bin";
  const auto text = dir / "text.bin";
  ASSERT_TRUE(KVT::savePropertyTree(jobTree(), plain, false));
  ASSERT_TRUE(KVT::savePropertyTree(jobTree(), crypted, true));
  // Written without naming the type "xml", so the container itself opens but its inner file type
  // is refused.
  writeContainer(text, "<Job/>\n");
  writeFile(dir / "broken.xml", kDeclaration + "<Job><Status>x</Job>\n");
  // Opens, but every read fails: a read error, not an empty file.
  std::filesystem::create_directory(dir / "folder.xml");

  // `message` is the complete error output, not a part of it; an empty string therefore demands
  // that the load prints nothing.
  struct Case {
    std::filesystem::path path;
    bool enciphered;
    std::string message;
  };
  // Plain loads are expected to fail silently, whatever the cause, while enciphered loads name the
  // path. The plain file read as a container gives two lines: one from recognising the format, one
  // from the caller that adds the path.
  const Case cases[] = {
      {dir / "missing.xml", false, ""},
      {dir / "missing.bin", true, "Cannot open " + (dir / "missing.bin").string() + "\n"},
      {plain, true, "Not an KVT file\nBad file type " + plain.string() + "\n"},
      {crypted, false, ""},
      {text, true, "Bad internal file type\nBad file type " + text.string() + "\n"},
      {dir / "broken.xml", false, ""},
      {dir / "folder.xml", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    ptree tree;
    tree.put("Kept", "yes");
    const ptree before = tree;
    Quiet quiet;
    EXPECT_FALSE(KVT::loadPropertyTree(tree, c.path, c.enciphered));
    EXPECT_EQ(quiet.finish(), c.message);
    EXPECT_EQ(tree, before);
  }

  ptree tree;
  tree.put("Kept", "yes");
  const ptree before = tree;
  // The locked loader does print for plain files, and separates the two causes: the missing file
  // gives "Failed to open", while the malformed file and the directory, which both open, give
  // "Failed to read".
  Quiet quiet2;
  EXPECT_FALSE(KVT::loadPropertyTreeLocked(tree, dir / "broken.xml", KVT::Timeout(0)));
  EXPECT_FALSE(KVT::loadPropertyTreeLocked(tree, dir / "missing.xml", KVT::Timeout(0)));
  EXPECT_FALSE(KVT::loadPropertyTreeLocked(tree, dir / "folder.xml", KVT::Timeout(0)));
  EXPECT_EQ(quiet2.finish(),
            "Error: Failed to read property tree from \"" + (dir / "broken.xml").string() +
                "\"\nError: Failed to open \"" + (dir / "missing.xml").string() +
                "\" for reading property tree\nError: Failed to read property tree from \"" +
                (dir / "folder.xml").string() + "\"\n");
  EXPECT_EQ(tree, before);
}

// Builds `depth` open elements around the leaf. Each level also carries things that a careless
// depth count would trip over: a ">" inside an attribute value, a tag inside a comment and a
// self-closed element. For example, nested(1, "") gives <a x='>'><!-- <b> --><c/></a>.
std::string nested(int depth, const std::string& leaf) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a x='>'><!-- <b> --><c/>";
  text += leaf;
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// Pins the nesting limit from both sides: 1000 levels load, 1001 do not. The accepted case has
// three "<d>" inside CDATA at the deepest point; counted as elements they would make 1003 and the
// file would be refused. The last two inputs never close a tag.
TEST(PropertyTree, DeeplyNestedFilesAreRefusedNotOverflowed) {
  TempDir dir;
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(1000, "<![CDATA[<d><d><d>]]>"), true},
      {nested(1001, ""), false},
      {nested(200000, ""), false},
      {std::string(300000, '<'), false},
      {"<a x=\"unterminated", false},
  };
  for (const Case& c : cases) {
    const auto path = writeFile(dir / "deep.xml", c.text);
    ptree tree;
    EXPECT_EQ(KVT::loadPropertyTree(tree, path, false), c.accepted) << c.text.substr(0, 40);
    // An accepted file must also have filled the tree, and a refused one must have left it empty.
    EXPECT_EQ(tree.empty(), !c.accepted);
  }
}

// Only nodes with children lose their value. The leaf B keeps its surrounding blanks here, since
// trimming belongs to readChild and not to the loader.
TEST(PropertyTree, LoadClearsInnerNodeValues) {
  TempDir dir;
  writeFile(dir / "spaced.xml",
            kDeclaration + "<A>\n  <B>  leaf  </B>\n  <C>\n   <D>1</D>\n  </C>\n</A>\n");
  ptree tree;
  ASSERT_TRUE(KVT::loadPropertyTree(tree, dir / "spaced.xml", false));
  EXPECT_EQ(tree.get<std::string>("A"), "");
  EXPECT_EQ(tree.get<std::string>("A.C"), "");
  EXPECT_EQ(tree.get<std::string>("A.B"), "  leaf  ");
  EXPECT_EQ(tree.get<std::string>("A.C.D"), "1");
}

// Runs `save` in a child process whose files may not grow beyond a few hundred bytes, so the
// write fails part-way as on a full disk; returns what the child printed and whether it
// reported failure.
std::pair<bool, std::string> saveWithFullDisk(const std::filesystem::path& messages,
                                              const std::function<bool()>& save) {
  // The limit is set in a forked child because it cannot be raised again once the hard value is
  // lowered, and it would otherwise hit the files of later tests.
  const pid_t pid = fork();
  if (pid == 0) {
    // By default this signal ends the process when a file reaches the limit. Ignored, it lets the
    // write return an error, which is what the save has to cope with.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{600, 600};
    setrlimit(RLIMIT_FSIZE, &limit);
    lvx::testing::RedirectedStream errors(std::cerr);
    const bool saved = save();
    // The captured text lives in the child's memory, so it goes back through a file. The 600-byte
    // limit still applies here, so expected messages must stay shorter than that. The temporary
    // stream is closed at the end of this statement, before the exit.
    std::ofstream(messages) << errors.text();
    // The exit code is inverted: 0 means the save reported failure. `_exit` leaves without running
    // the exit handlers and static destructors inherited from the test process.
    _exit(saved ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives false here, so a crash is not mistaken for a reported failure.
  // The messages are read after the wait, when the child has finished writing them.
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, readFile(messages)};
}

TEST(PropertyTree, AFailedSaveKeepsTheOldFileAndLeavesNoPart) {
  TempDir dir;
  ptree big;
  // The item texts alone take 500 * 34 = 17000 bytes, far above the 600 allowed, so the write
  // fails after it has begun and not when the file is opened.
  for (int i = 0; i < 500; ++i) big.add("Big.Item", "some text that makes the file long");
  const auto path = dir / "target.xml";
  const std::string tmp = "\"" + path.string() + ".part\"";
  struct Case {
    const char* name;
    std::function<bool()> save;
    std::string message;
  };
  // The locked save reports two lines, the failed write and the rename that did not take place;
  // the other two saves are expected to fail without a message.
  const Case cases[] = {
      {"plain", [&] { return KVT::savePropertyTree(big, path, false); }, ""},
      {"enciphered", [&] { return KVT::savePropertyTree(big, path, true); }, ""},
      {"locked", [&] { return KVT::savePropertyTreeLocked(big, path, KVT::Timeout(0)); },
       "Error: Failed to write property tree to " + tmp + "\nError: Failed to rename " + tmp +
           " to \"" + path.string() + "\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for every case, so that each save starts from the same old file and a loss in one
    // case cannot hide in the next.
    writeFile(path, "old content");
    const auto [failed, messages] = saveWithFullDisk(dir / "messages.txt", c.save);
    EXPECT_TRUE(failed);
    EXPECT_EQ(messages, c.message);
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
  }
}

TEST(PropertyTree, UnopenableTemporaryFileFailsTheSave) {
  TempDir dir;
  const auto path = dir / "target.xml";
  writeFile(path, "old content");
  // A directory under the temporary name makes opening that name for writing fail, even for a user
  // whom file permissions would not stop.
  std::filesystem::create_directory(path.string() + ".part");
  Quiet quiet;
  EXPECT_FALSE(KVT::savePropertyTree(jobTree(), path, false));
  EXPECT_FALSE(KVT::savePropertyTree(jobTree(), path, true));
  EXPECT_FALSE(KVT::savePropertyTreeLocked(jobTree(), path, KVT::Timeout(0)));
  // Three saves but two messages: the plain one fails silently. The enciphered save names the
  // target path, the locked one the ".part" path.
  EXPECT_EQ(quiet.finish(), "Cannot open " + path.string() + "\nError: Failed to open \"" +
                                path.string() + ".part\" for writing property tree\n");
  EXPECT_EQ(readFile(path), "old content");
}

// A writer process replaces the file over and over with one of two trees while this process
// reads it: every read must give one of the two trees whole.
TEST(PropertyTree, LockedSaveAndLoadBetweenProcessesNeverGiveAPartialTree) {
  TempDir dir;
  const auto path = dir / "shared.xml";
  ptree small = jobTree();
  ptree large;
  // Much longer than the small tree, so a file cut short or a mix of the two would match neither.
  for (int i = 0; i < 2000; ++i) large.add("Job.Item", std::to_string(i));
  ASSERT_TRUE(KVT::savePropertyTreeLocked(small, path, KVT::Timeout(0)));

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(pipeFds[0]);
    bool ok = true;
    // Even rounds write the large tree and odd rounds the small one, so each save changes the
    // content. The loop stops at the first failed save, and the result is sent as one byte.
    for (int i = 0; i < 100 && ok; ++i)
      ok = KVT::savePropertyTreeLocked(i % 2 ? small : large, path, std::chrono::seconds(10));
    const char done = ok ? 'y' : 'n';
    (void)!write(pipeFds[1], &done, 1);
    _exit(0);
  }
  close(pipeFds[1]);
  // The pipe is polled between loads. Without this flag the first `read` would block until the
  // writer had finished, and no load would overlap a save.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  int reads = 0;
  char done = 0;
  // The pipe is read first in the condition, so `done` is filled even when fewer than 20 loads
  // have run. In that case one more load follows and the `break` below ends the loop, because the
  // byte has been consumed and would not arrive a second time.
  while (read(pipeFds[0], &done, 1) != 1 || reads < 20) {
    ptree loaded;
    ASSERT_TRUE(KVT::loadPropertyTreeLocked(loaded, path, std::chrono::seconds(10)));
    // The locked loader keeps the white space between elements, which would make the loaded tree
    // unequal to both originals.
    KVT::clearInnerNodeData(loaded);
    ASSERT_TRUE(loaded == small || loaded == large) << "partial tree after " << reads << " reads";
    ++reads;
    if (done) break;
  }
  int status = 0;
  waitpid(writer, &status, 0);
  close(pipeFds[0]);
  // 'y' means that all 100 saves succeeded; the reader's checks alone would not notice a writer
  // that gave up early.
  EXPECT_EQ(done, 'y');
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
}

// One good value for each kind of destination, with white space around the texts to show the
// trimming. The optionals are set beforehand, so that reading a missing key has something to
// clear.
TEST(PropertyTree, ReadChildConvertsOrRefuses) {
  ptree tree;
  tree.put("a.text", " \t padded text \r\n");
  tree.put("a.count", "42");
  tree.put("a.real", "3.25");
  tree.put("a.flag", "true");
  tree.put("a.one", "1");
  tree.put("a.time", "2014-10-03T10:15:00");
  tree.put("a.bad", "abc");

  std::string text;
  EXPECT_TRUE(KVT::readChild(tree, "a.text", text));
  EXPECT_EQ(text, "padded text");
  tree.put("a.wide", " Z\xC3\xBCrich\n");
  std::wstring wide;
  EXPECT_TRUE(KVT::readChild(tree, "a.wide", wide));
  EXPECT_EQ(wide, L"Z\u00FCrich");
  unsigned count = 0;
  EXPECT_TRUE(KVT::readChild(tree, "a.count", count));
  EXPECT_EQ(count, 42u);
  double real = 0;
  EXPECT_TRUE(KVT::readChild(tree, "a.real", real));
  EXPECT_EQ(real, 3.25);
  bool flag = false, one = false;
  EXPECT_TRUE(KVT::readChild(tree, "a.flag", flag));
  EXPECT_TRUE(KVT::readChild(tree, "a.one", one));
  EXPECT_TRUE(flag && one);
  boost::posix_time::ptime time;
  EXPECT_TRUE(KVT::readChild(tree, "a.time", time));
  EXPECT_EQ(time, boost::posix_time::ptime(boost::gregorian::date(2014, 10, 3),
                                           boost::posix_time::time_duration(10, 15, 0)));
  std::optional<std::string> optText = "set";
  std::optional<double> optReal = 1.0;
  EXPECT_TRUE(KVT::readChild(tree, "a.none", optText));
  EXPECT_TRUE(KVT::readChild(tree, "a.none", optReal));
  EXPECT_FALSE(optText || optReal);
  EXPECT_TRUE(KVT::readChild(tree, "a.text", optText));
  EXPECT_TRUE(KVT::readChild(tree, "a.real", optReal));
  EXPECT_EQ(optText, "padded text");
  EXPECT_EQ(optReal, 3.25);
}

// Calls each reader on a key that is missing or does not convert. All destinations start with a
// recognisable value and are shared by the cases, so the checks after the loop cover every call at
// once.
TEST(PropertyTree, ReadChildFailuresLeaveTheDestinationAndNameTheTag) {
  ptree tree;
  tree.put("a.bad", "abc");
  tree.put("a.negativeReal", "-1.5");
  // Digit runs far longer than a time text holds: refused before the date parser sees them.
  tree.put("a.longYear", std::string(400, '9') + "-10-03 10:15:00");
  tree.put("a.longFraction", "2014-10-03 10:15:00." + std::string(400, '1'));
  // Five-digit date fields overflow the date parser's 16-bit number casts.
  tree.put("a.fiveDigitYear", "65418-10-03 10:15:00");
  tree.put("a.fiveDigitField", "EPSG:32631");
  struct Case {
    std::string key;
    // Takes the context as an argument so that the same read can run twice, once with a context
    // and once with null.
    std::function<bool(KVT::ReadingContext*)> read;
    std::string message;
  };
  unsigned count = 7;
  double real = 7;
  bool flag = true;
  boost::posix_time::ptime time;
  std::optional<double> optReal = 7.0;
  std::string text = "unchanged";
  const Case cases[] = {
      {"a.missing", [&](auto* c) { return KVT::readChild(tree, "a.missing", text, c); },
       "Missing tag <a.missing>"},
      {"a.missing", [&](auto* c) { return KVT::readChild(tree, "a.missing", count, c); },
       "Missing tag <a.missing>"},
      {"a.bad", [&](auto* c) { return KVT::readChild(tree, "a.bad", count, c); },
       "Bad value in tag <a.bad>"},
      {"a.bad", [&](auto* c) { return KVT::readChild(tree, "a.bad", real, c); },
       "Bad value in tag <a.bad>"},
      {"a.bad", [&](auto* c) { return KVT::readChild(tree, "a.bad", flag, c); },
       "Bad value in tag <a.bad>"},
      {"a.bad", [&](auto* c) { return KVT::readChild(tree, "a.bad", time, c); },
       "Bad value in tag <a.bad>"},
      {"a.longYear", [&](auto* c) { return KVT::readChild(tree, "a.longYear", time, c); },
       "Bad value in tag <a.longYear>"},
      {"a.longFraction", [&](auto* c) { return KVT::readChild(tree, "a.longFraction", time, c); },
       "Bad value in tag <a.longFraction>"},
      {"a.fiveDigitYear", [&](auto* c) { return KVT::readChild(tree, "a.fiveDigitYear", time, c); },
       "Bad value in tag <a.fiveDigitYear>"},
      {"a.fiveDigitField",
       [&](auto* c) { return KVT::readChild(tree, "a.fiveDigitField", time, c); },
       "Bad value in tag <a.fiveDigitField>"},
      {"a.bad", [&](auto* c) { return KVT::readChild(tree, "a.bad", optReal, c); },
       "Bad value in tag <a.bad>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    KVT::ReadingContext context;
    EXPECT_FALSE(c.read(&context));
    // A missing child is noted and reading goes on; a bad value fails the file being read.
    const bool bad = c.key != "a.missing";
    // The two reports must not mix: a missing key fills only `message` and `failingNode`, a bad
    // value only `error`. The failing node is the tree the reader was called on, not the parent
    // "a".
    EXPECT_EQ(bad ? context.error : context.message, c.message);
    EXPECT_EQ(bad ? context.message : context.error, "");
    EXPECT_EQ(context.failingNode, bad ? nullptr : &tree);
    EXPECT_EQ(context.failed(), bad);
    EXPECT_FALSE(c.read(nullptr));  // without a context, nothing to report into
  }
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(real, 7);
  EXPECT_TRUE(flag);
  EXPECT_TRUE(time.is_not_a_date_time());
  EXPECT_EQ(optReal, 7.0);
}

// Numbers in files must still be read in the "C" form under a user locale that writes 1234,5.
TEST(PropertyTree, NumbersIgnoreTheGlobalLocale) {
  // The results are declared outside the block and compared after it, so that the changed locale
  // covers just the tree and the conversions. A conversion that followed it would not take the
  // point in 1234.5 as the decimal sign.
  double value = 0;
  std::optional<double> optional;
  bool ok = false;
  double prefix = 0;
  {
    const lvx::testing::CommaDecimalLocale commas;
    ptree tree;
    tree.put("v", "1234.5");
    tree.put("r", "0.25");
    ok = KVT::readChild(tree, "v", value) && KVT::readChild(tree, "r", optional);
    prefix = KVT::toDouble("2.75");
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, 1234.5);
  EXPECT_EQ(optional, 0.25);
  EXPECT_EQ(prefix, 2.75);
}

// Shows that writeChild appends where `put` would replace: "a.text" ends up with two entries, old
// before new.
TEST(PropertyTree, WriteChildAppendsTexts) {
  using boost::posix_time::ptime;
  using boost::posix_time::time_duration;
  ptree tree;
  tree.put("a.text", "old");
  KVT::writeChild(tree, "a.text", std::string("new"));
  // Above the largest int, 2147483647, so it would come out wrong if it passed through a signed
  // integer. The key also needs a parent "b" that does not exist yet.
  KVT::writeChild(tree, "a.b.count", 4000000000u);
  KVT::writeChild(tree, "a.wide", std::wstring(L"Z\u00FCrich"));
  const boost::gregorian::date day(2014, 10, 3);
  KVT::writeChild(tree, "a.time", ptime(day, time_duration(10, 15, 0)));
  KVT::writeChild(tree, "a.fine",
                  ptime(day, time_duration(10, 15, 0) + boost::posix_time::milliseconds(250)));
  // Repeated entries are appended in order under the one existing parent.
  EXPECT_EQ(tree.count("a"), 1u);
  const ptree& a = tree.get_child("a");
  ASSERT_EQ(a.count("text"), 2u);
  EXPECT_EQ(a.front().second.data(), "old");
  EXPECT_EQ(std::next(a.begin())->second.data(), "new");
  EXPECT_EQ(tree.get<std::string>("a.b.count"), "4000000000");
  EXPECT_EQ(tree.get<std::string>("a.wide"), "Z\xC3\xBCrich");
  EXPECT_EQ(tree.get<std::string>("a.time"), "2014-10-03T10:15:00");
  // A fraction is written with six digits, so 250 milliseconds become .250000; the whole second
  // above has no fraction at all.
  EXPECT_EQ(tree.get<std::string>("a.fine"), "2014-10-03T10:15:00.250000");
}

// writeChild places its text where ptree::add_child would: parents on the dotted key are the
// first child of their name or a new one, and the written documents are the same bytes.
TEST(PropertyTree, WriteChildPlacesTextsAsAddChildDoes) {
  ptree written;
  // Two siblings of the same name, so that the later key "p.q" has a choice of parent and must
  // take the first.
  written.add_child("p", ptree("first"));
  written.add_child("p", ptree("second"));
  ptree reference = written;
  int n = 0;
  // The order matters: "a.b" comes twice before "a.b.e" has to choose between the two, and "x..y"
  // has an empty name in the middle. The counter numbers the texts from 0, so "p.q", the seventh
  // key, holds v6.
  for (const char* key : {"a", "a.b", "a.b", "a.c.d", "x..y", "a.b.e", "p.q", "p", "a", "r.s.t"}) {
    const std::string text = "v" + std::to_string(n++) + " <&>";
    KVT::writeChild(written, key, text);
    reference.add_child(key, ptree(text));
  }
  std::ostringstream writtenXml, referenceXml;
  KVT::writePropertyTreeXml(writtenXml, written);
  KVT::writePropertyTreeXml(referenceXml, reference);
  EXPECT_EQ(writtenXml.str(), referenceXml.str());
  EXPECT_EQ(written.get_child("p").get<std::string>("q"), "v6 <&>");
}

// Uses the date library's own text as the reference. The dates include the first and last days it
// supports, a leap day, a single microsecond and the three special values, which have no calendar
// fields to print.
TEST(PropertyTree, WrittenTimesMatchTheDateLibrary) {
  using boost::gregorian::date;
  using boost::posix_time::ptime;
  using boost::posix_time::time_duration;
  const ptime times[] = {
      ptime(date(1400, 1, 1), time_duration(0, 0, 0)),
      ptime(date(2000, 2, 29), time_duration(5, 6, 7)),
      ptime(date(9999, 12, 31), time_duration(23, 59, 59)),
      ptime(date(2014, 10, 3), time_duration(10, 15, 0) + boost::posix_time::microseconds(1)),
      ptime(boost::date_time::not_a_date_time),
      ptime(boost::date_time::pos_infin),
      ptime(boost::date_time::neg_infin),
  };
  ptree tree;
  for (const ptime& time : times) KVT::writeChild(tree, "t", time);
  // Stops the test if the count differs, since the loop below advances the child iterator once per
  // time without checking for the end.
  ASSERT_EQ(tree.size(), std::size(times));
  auto child = tree.begin();
  for (const ptime& time : times) {
    EXPECT_EQ(child->first, "t");
    EXPECT_EQ(child->second.data(), boost::posix_time::to_iso_extended_string(time));
    ++child;
  }
  EXPECT_EQ(tree.front().second.data(), "1400-01-01T00:00:00");
}

// The comma locale stays active for the whole test, so both writing and reading must ignore it.
// The first half checks the exact texts, the second reads values back through the typed readers.
TEST(PropertyTree, WrittenNumbersFlagsAndPathsReadBack) {
  const lvx::testing::CommaDecimalLocale commas;
  struct Case {
    std::function<void(ptree&)> write;
    std::string text;
  };
  // With 16 significant digits 0.1 stays "0.1", where 17 would give 0.10000000000000001; the cost
  // is that 0.12345678901234567 is rounded to end in 457. The smallest int is written as a
  // subtraction because 2147483648 is not an int literal.
  const Case cases[] = {
      {[](ptree& t) { KVT::writeChild(t, "v", 0.1); }, "0.1"},
      {[](ptree& t) { KVT::writeChild(t, "v", 1234567.5); }, "1234567.5"},
      {[](ptree& t) { KVT::writeChild(t, "v", 0.12345678901234567); }, "0.1234567890123457"},
      {[](ptree& t) { KVT::writeChild(t, "v", 1e-5); }, "1e-05"},
      {[](ptree& t) { KVT::writeChild(t, "v", -2147483647 - 1); }, "-2147483648"},
      {[](ptree& t) { KVT::writeChild(t, "v", true); }, "true"},
      {[](ptree& t) { KVT::writeChild(t, "v", false); }, "false"},
      {[](ptree& t) { KVT::writeChild(t, "v", std::filesystem::path("/a b/c\xC3\xA9.jpg")); },
       "/a b/c\xC3\xA9.jpg"},
  };
  for (const Case& c : cases) {
    ptree tree;
    c.write(tree);
    EXPECT_EQ(tree.get<std::string>("v"), c.text);
  }
  ptree tree;
  KVT::writeChild(tree, "real", 1234567.5);
  KVT::writeChild(tree, "int", -12);
  KVT::writeChild(tree, "flag", false);
  KVT::writeChild(tree, "path", std::filesystem::path("/a b/c.jpg"));
  double real = 0;
  int integer = 0;
  bool flag = true;
  std::filesystem::path path;
  std::optional<int> optInt;
  std::optional<bool> optFlag;
  EXPECT_TRUE(KVT::readChild(tree, "real", real) && KVT::readChild(tree, "int", integer) &&
              KVT::readChild(tree, "flag", flag) && KVT::readChild(tree, "path", path) &&
              KVT::readChild(tree, "int", optInt) && KVT::readChild(tree, "flag", optFlag));
  EXPECT_EQ(real, 1234567.5);
  EXPECT_EQ(integer, -12);
  EXPECT_FALSE(flag);
  EXPECT_EQ(path, "/a b/c.jpg");
  EXPECT_EQ(optInt, -12);
  EXPECT_EQ(optFlag, false);
}

// Reads each text as int, unsigned int and bool; an empty optional in a row means that this type
// must refuse the text. "2147483648" is one too large for int but fits unsigned int, "4294967296"
// is one too large for both, and "-1" must not wrap round to a large unsigned number.
TEST(PropertyTree, IntegersAndFlagsConvertWholeOrNotAtAll) {
  struct Case {
    const char* text;
    std::optional<int> asInt;
    std::optional<unsigned> asUnsigned;
    std::optional<bool> asBool;
  };
  const Case cases[] = {
      {" 7 ", 7, 7u, std::nullopt},
      {"0", 0, 0u, false},
      {"1", 1, 1u, true},
      {"-1", -1, std::nullopt, std::nullopt},
      {"2.5", std::nullopt, std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt, std::nullopt},
      {"2147483648", std::nullopt, 2147483648u, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, true},
      {" false\n", std::nullopt, std::nullopt, false},
      {"maybe", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ptree tree;
    tree.put("v", c.text);
    // Set beforehand so that a refused text can be told from a missing key: the first leaves 99 in
    // place, the second would empty the optional.
    std::optional<int> optInt = 99;
    std::optional<unsigned> optUnsigned = 99u;
    std::optional<bool> optBool = true;
    KVT::ReadingContext context;
    EXPECT_EQ(KVT::readChild(tree, "v", optInt, &context), c.asInt.has_value());
    EXPECT_EQ(KVT::readChild(tree, "v", optUnsigned, &context), c.asUnsigned.has_value());
    EXPECT_EQ(KVT::readChild(tree, "v", optBool, &context), c.asBool.has_value());
    EXPECT_EQ(optInt, c.asInt ? c.asInt : 99);
    EXPECT_EQ(optUnsigned, c.asUnsigned ? c.asUnsigned : 99u);
    // The condition asks whether a value is expected, not whether it is true; an expected `false`
    // is therefore compared as false.
    EXPECT_EQ(optBool, c.asBool ? c.asBool : true);
    // The three reads share one context, so a single refusal marks it as failed. In this table
    // only "0" and "1" convert to all three types.
    EXPECT_EQ(context.failed(), !(c.asInt && c.asUnsigned && c.asBool));
  }
}

// Two bad values, then a missing key. The error must still name the first bad one, while the
// missing key goes to `message` without touching it. The optional read of the same missing key
// succeeds.
TEST(PropertyTree, TheFirstBadValueIsKeptAndMissingTagsGoOn) {
  ptree tree;
  tree.put("n.first", "x");
  tree.put("n.second", "y");
  KVT::ReadingContext context;
  int value = 5;
  std::optional<double> optional;
  EXPECT_FALSE(KVT::readChild(tree, "n.first", value, &context));
  EXPECT_FALSE(KVT::readChild(tree, "n.second", optional, &context));
  EXPECT_FALSE(KVT::readChild(tree, "n.none", value, &context));
  EXPECT_TRUE(KVT::readChild(tree, "n.none", optional, &context));
  EXPECT_EQ(context.error, "Bad value in tag <n.first>");
  EXPECT_EQ(context.message, "Missing tag <n.none>");
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(optional);
}

TEST(PropertyTree, TrimAndToDouble) {
  const std::pair<std::string, std::string> trims[] = {
      {" \t ", ""}, {"", ""}, {"\t 12.5\r\n", "12.5"}, {"a b", "a b"}, {"\n\nx", "x"}};
  for (const auto& [in, out] : trims) EXPECT_EQ(KVT::trim(in), out) << in;
  const std::pair<std::string, double> numbers[] = {
      {"3.25m", 3.25}, {"abc", 0}, {"  -2e3", -2000}, {"", 0}, {"7", 7}};
  for (const auto& [in, out] : numbers) EXPECT_EQ(KVT::toDouble(in), out) << in;
}

// The four saves depend on their order: replacing fails while there is no file, creating works
// once and then fails, and replacing works at last. The changed Type shows at the end that the
// last save reached the file.
TEST(PropertyTree, LockedSaveRulesAndQuietLoad) {
  TempDir dir;
  ptree tree;
  tree.put("Job.Type", "AT");
  const auto path = dir / "job.xml";
  std::string err;
  {
    Quiet quiet;
    EXPECT_FALSE(KVT::savePropertyTreeLocked(tree, path, 0s, KVT::MoveTarget::ExistingOnly));
    EXPECT_TRUE(KVT::savePropertyTreeLocked(tree, path, 0s, KVT::MoveTarget::NewOnly));
    EXPECT_FALSE(KVT::savePropertyTreeLocked(tree, path, 0s, KVT::MoveTarget::NewOnly));
    tree.put("Job.Type", "TileProduction");
    EXPECT_TRUE(KVT::savePropertyTreeLocked(tree, path, 0s, KVT::MoveTarget::ExistingOnly));
    err = quiet.finish();
  }
  // One line for each of the two refused saves, and nothing from the successful ones.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  // Counts directory entries instead of looking for a ".part" file, because a new-only save uses a
  // unique temporary name that the test cannot know.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left";

  ptree read;
  std::ostringstream sink;
  // Captures the error stream while the loader is given its own stream: the message must appear in
  // `sink` and nowhere else.
  const auto printed = lvx::testing::capture(
      [&] { return KVT::loadPropertyTreeLocked(read, dir / "missing.xml", 0s, sink); });
  EXPECT_FALSE(printed.ok);
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(sink.str(), "Error: Failed to open \"" + (dir / "missing.xml").string() +
                            "\" for reading property tree\n");
  ASSERT_TRUE(KVT::loadPropertyTreeLocked(read, path, 0s, sink));
  EXPECT_EQ(read.get<std::string>("Job.Type"), "TileProduction");
}

}  // namespace

namespace {

// "first" is inserted later but at the front, so position in the document decides, not the order
// of insertion.
TEST(PropertyTree, FirstChildGoesByDocumentOrder) {
  ptree tree;
  tree.add("k", "second");
  tree.push_front({"k", ptree("first")});
  tree.add("other.k", "deeper");
  ASSERT_NE(KVT::firstChild(tree, "k"), nullptr);
  EXPECT_EQ(KVT::firstChild(tree, "k")->data(), "first");
  EXPECT_EQ(KVT::firstChild(tree, "other.k"), nullptr);  // keys are not paths here
  // The pointer leads into the tree itself, so writing through it changes the stored node.
  KVT::firstChild(tree, "k")->data() = "changed";
  EXPECT_EQ(tree.front().second.data(), "changed");
}

// The same name is stored once as UTF-8 and once with the single byte FC, which is not valid UTF-8
// on its own. Both must read as the bytes C3 BC, and a missing key must leave the last text in
// place.
TEST(PropertyTree, UserTextsBecomeValidUtf8) {
  ptree tree;
  tree.put("utf8", " Z\xC3\xBCrich ");
  tree.put("latin1", "Z\xFCrich");
  std::string text;
  KVT::ReadingContext context;
  EXPECT_TRUE(KVT::readUserText(tree, "utf8", text, &context));
  EXPECT_EQ(text, "Z\xC3\xBCrich");
  EXPECT_TRUE(KVT::readUserText(tree, "latin1", text, &context));
  EXPECT_EQ(text, "Z\xC3\xBCrich");
  EXPECT_FALSE(KVT::readUserText(tree, "none", text, &context));
  EXPECT_EQ(text, "Z\xC3\xBCrich");
  EXPECT_EQ(context.message, "Missing tag <none>");
}

}  // namespace
