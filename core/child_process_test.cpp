/*
 * Checks the command-line helpers against tables of cases, and the process functions by starting a
 * probe program and looking at what reaches it. The probe's first argument picks what it does, and
 * its output lands in a log inside a scratch folder that is compared whole once the child has
 * ended. Tests that start a pausing child end it themselves with a signal.
 */
#include "core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/application.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;

// Has to name a folder: the vector form of start, which also receives it, does not search PATH.
const std::string kProbe = PROCESS_PROBE;

// Escapes nothing, so it suits texts without a double quote or a trailing backslash.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    const char* text;
    std::vector<std::string> arguments;
    bool unclosed = false;
  };
  // Backslashes count only in front of a quote, where each pair gives one and an odd one left over
  // makes the quote literal. In a\\"b c" the pair gives one backslash and the quote opens a group,
  // hence a\b c; with three backslashes the quote becomes text. An opened quote yields an argument
  // even when nothing follows it.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {R"(a\b\c)", {R"(a\b\c)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("C:\Program Files\" x)", {R"(C:\Program Files" x)"}, true},
      {R"("C:\Program Files\\" x)", {R"(C:\Program Files\)", "x"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {"\"\"", {""}},
      {"tail\\", {"tail\\"}},
      // A quote left open takes the rest of the text.
      {"a \"b c", {"a", "b c"}, true},
      {"\"", {""}, true},
      {R"(a\"b c)", {R"(a"b)", "c"}},
      {R"("a\" b)", {R"(a" b)"}, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a splitter that leaves the flag untouched
    // fails.
    bool unclosed = !c.unclosed;
    EXPECT_EQ(KVT::splitCommandLineText(c.text, &unclosed), c.arguments) << c.text;
    EXPECT_EQ(unclosed, c.unclosed) << c.text;
  }
}

// The text shown for a command splits back into its arguments, whatever they hold.
TEST(CommandLineText, SplitsBackIntoTheSameArguments) {
  // The third row holds the hard cases: an empty argument needs "" to survive, and in back\"quote
  // both the backslash and the quote are escaped, giving three backslashes before the quote.
  const std::vector<std::vector<std::string>> cases = {
      {"ExtractCloud", "--input", "/data/views.bin"},
      {"tool", "/a folder/with blanks", "it's", "say \"hi\"", "a&b", "R&D \"x\" 'y'"},
      {"tool", "", "trailing\\", "C:\\dir\\", "back\\\"quote", "\\\\\"", "\ttab", "two  blanks"},
      {"--gray", "--threshold", "0.25"},
      {},
  };
  for (const auto& arguments : cases) {
    const std::string text = KVT::commandLineText(arguments);
    bool unclosed = true;
    EXPECT_EQ(KVT::splitCommandLineText(text, &unclosed), arguments) << text;
    EXPECT_FALSE(unclosed) << text;
  }
  // Splitting back would also succeed if every argument were quoted; the exact texts pin that
  // plain ones stay bare.
  EXPECT_EQ(KVT::commandLineText({"GlobalMesh", "--input", "a b.kvt", "--spacing", "0"}),
            "GlobalMesh --input \"a b.kvt\" --spacing 0");
  EXPECT_EQ(KVT::commandLineText({"x", "say \"hi\"", ""}), "x \"say \\\"hi\\\"\" \"\"");
}

TEST(SplitCommandLine, FillsTheArgumentVector) {
  KVT::ArgumentVector arguments;
  KVT::splitCommandLine(arguments, R"("C:/tools dir/ExtractKeys.exe" --input "a b.bin")");
  ASSERT_EQ(arguments.argc(), 3);
  EXPECT_STREQ(arguments.argv()[0], "ExtractKeys.exe");
  EXPECT_STREQ(arguments.argv()[1], "--input");
  EXPECT_STREQ(arguments.argv()[2], "a b.bin");
  EXPECT_EQ(arguments.argv()[3], nullptr);
  EXPECT_EQ(arguments.firstArgument(), "C:/tools dir/ExtractKeys.exe");
  arguments.release();
  EXPECT_EQ(arguments.argc(), 0);
  // After a release argv() itself is null, unlike a filled vector, whose array ends in a null
  // entry.
  EXPECT_EQ(arguments.argv(), nullptr);
  KVT::splitCommandLine(arguments, "");
  EXPECT_EQ(arguments.argc(), 0);
  EXPECT_EQ(arguments.argv(), nullptr);
}

TEST(ExpandEnvironmentReferences, SetVariablesOnly) {
  ::setenv("LVX_T_A", "alpha", 1);
  ::unsetenv("LVX_T_MISSING");
  // A percent sign that fails to close a set name may still open the next reference: after the
  // unset LVX_T_MISSING, the second sign starts %LVX_T_A%.
  const std::pair<const char*, const char*> cases[] = {
      {"%LVX_T_A%/x", "alpha/x"},
      {"50% of %LVX_T_A%", "50% of alpha"},
      {"%LVX_T_MISSING%", "%LVX_T_MISSING%"},
      {"%LVX_T_MISSING%LVX_T_A%", "%LVX_T_MISSINGalpha"},
      {"%%", "%%"},
      {"100%", "100%"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(KVT::expandEnvironmentReferences(text), expected);
}

TEST(ExitCodeText, Forms) {
  // INT32_MIN has no positive counterpart in 32 bits, so its magnitude must come out as the
  // unsigned 0X80000000.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, " (No error)"},
      {5, " (Process error 0X5)"},
      {255, " (Process error 0XFF)"},
      {-2, " (System error 0X2)"},
      {INT32_MIN, " (System error 0X80000000)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(KVT::exitCodeText(code), text);
}

TEST(RunProcessHidden, ExitCodeAndCapturedOutput) {
  TempDir dir;
  const fs::path log = dir / "tool.log";
  // Old content that must be gone afterwards: the comparison below fails if the run appends to the
  // log.
  lvx::testing::writeFile(log, "previous run");
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " exit 7", "", log), 7);
  EXPECT_EQ(readFile(log), "out\nerr\n");
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " exit 0", "", ""), 0);
}

TEST(RunProcessHidden, ArgumentsArePassedAsWrittenWithoutAShell) {
  TempDir dir;
  const fs::path log = dir / "args.log";
  ::setenv("LVX_T_SPACE", "with space; echo injected", 1);
  // References are expanded after splitting, so the blanks and the semicolon in the variable's
  // value stay within one argument. $HOME and `id` arrive literally because no shell reads them.
  EXPECT_EQ(KVT::runProcessHidden(
                quoted(kProbe) + R"( args "a b" $HOME `id` ';' %LVX_T_SPACE% "x\"y")", "", log),
            0);
  EXPECT_EQ(readFile(log), "[a b]\n[$HOME]\n[`id`]\n[';']\n[with space; echo injected]\n[x\"y]\n");
}

TEST(RunProcessHidden, WorkingDirectory) {
  TempDir dir;
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " cwd", dir.path(), dir / "cwd.log"), 0);
  // The system reports a working directory with links resolved, so the expected path is resolved
  // too.
  EXPECT_EQ(readFile(dir / "cwd.log"), fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProcessHidden, SystemErrorsAreNegative) {
  TempDir dir;
  EXPECT_EQ(KVT::runProcessHidden(quoted((dir / "missing-program").string()), "", ""), -ENOENT);
  EXPECT_EQ(KVT::runProcessHidden("lvx-no-such-program-anywhere", "", ""), -ENOENT);
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " exit 0", "", dir / "no/folder/log"), -ENOENT);
  // A command line without a program gives the same result as a program that is not found.
  EXPECT_EQ(KVT::runProcessHidden("", "", ""), -ENOENT);
  EXPECT_LT(KVT::runProcessHidden(quoted(kProbe) + " cwd", dir / "missing", ""), 0);
}

TEST(RunProcessHidden, ChildInheritsNoDescriptor) {
  TempDir dir;
  // A lock held through a descriptor without close-on-exec, and a plain stream.
  const int lockFd = ::open((dir / "project.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
  std::ofstream stream(dir / "open.txt");
  // The lock and the stream must both still be open here, otherwise there would be nothing to
  // inherit and the test would prove nothing.
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " fds", "", dir / "fds.log"), 0);
  EXPECT_EQ(readFile(dir / "fds.log"), "none\n");
  ::close(lockFd);
}

TEST(ChildProcess, SignalledChildIsAFailureNotAnInterruption) {
  KVT::ChildProcess child;
  // In its own process group the child can be sent SIGINT without the signal reaching the test
  // program.
  ASSERT_TRUE(child.start(true, quoted(kProbe) + " pause", "", true));
  EXPECT_GT(child.processId(), 0);
  EXPECT_FALSE(child.tryWait().has_value());
  ASSERT_TRUE(child.sendSignal(SIGINT));
  const int result = child.wait();
  // SIGINT is 2, so the result is 256 + 2 = 258, beyond the 0 to 255 of exit codes.
  EXPECT_EQ(result, KVT::kKilledBySignalBase + SIGINT);
  EXPECT_NE(result, KVT::kInterruptedExitCode);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, ArgumentVectorIsPassedUnexpanded) {
  TempDir dir;
  ::setenv("LVX_T_A", "alpha", 1);
  KVT::ChildProcess child;
  // Comes before start, which hands the current output() to the child.
  ASSERT_TRUE(child.createOutputFile(dir / "args.log"));
  ASSERT_TRUE(child.start(false, {kProbe, "args", "%LVX_T_A%", "a \"b\" c", "", "x%y"}, ""));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(readFile(dir / "args.log"), "[%LVX_T_A%]\n[a \"b\" c]\n[]\n[x%y]\n");

  // The vector form never searches PATH: a bare name is refused.
  errno = 0;
  EXPECT_FALSE(child.start(false, {"process_probe", "exit", "0"}, ""));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(child.start(false, {(dir / "missing").string()}, ""));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(KVT::exitCodeText(-errno), " (System error 0X2)");
}

TEST(ChildProcess, WaitForReturnsAtTheEndOrAfterTheLimit) {
  using namespace std::chrono;
  KVT::ChildProcess child;
  ASSERT_TRUE(child.start(true, {kProbe, "pause"}, ""));
  EXPECT_GE(child.exitDescriptor(), 0);
  const auto before = steady_clock::now();
  // The child is still pausing, so the whole limit passes and the result is empty; the child stays
  // available for the second wait.
  EXPECT_FALSE(child.waitFor(milliseconds(200)).has_value());
  EXPECT_GE(steady_clock::now() - before, milliseconds(200));
  ASSERT_TRUE(child.sendSignal(SIGTERM));
  // Generous bound: the point is that the wait ends with the child, not with the limit.
  const auto sent = steady_clock::now();
  EXPECT_EQ(child.waitFor(seconds(60)), KVT::kKilledBySignalBase + SIGTERM);
  EXPECT_LT(steady_clock::now() - sent, seconds(30));
  // Collecting the child also gives up its exit descriptor, so a caller must not go on polling a
  // number saved earlier.
  EXPECT_EQ(child.exitDescriptor(), -1);
  EXPECT_FALSE(child.running());
}

// Whether the process is a zombie (ended, never collected); false once it is gone.
bool isZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The line looks like "42 (name) Z ...". The name may itself hold blanks or parentheses, so the
  // last one is sought and the state letter read two places after it.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ChildProcess, AClosedChildIsCollectedWhenItEnds) {
  KVT::ChildProcess child;
  ASSERT_TRUE(child.start(true, {kProbe, "pause"}, ""));
  // Kept beforehand because close() forgets the process while leaving it running.
  const pid_t pid = child.processId();
  child.close();
  EXPECT_FALSE(child.running());
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  bool gone = false;
  // Collection happens in the background, so this polls for up to about 30 seconds (3000 times 10
  // ms). A zombie keeps its /proc entry, so a vanished entry proves that the child was collected.
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !fs::exists("/proc/" + std::to_string(pid));
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone) << "the ended child was never collected";
  EXPECT_FALSE(isZombie(pid));
}

TEST(WriteQuoted, QuotesWithoutEscaping) {
  std::ostringstream text;
  KVT::writeQuoted(text, R"(C:\a "b" %c%)") << " x";
  EXPECT_EQ(text.str(), R"("C:\a "b" %c%" x)");
}

TEST(RunProcessHidden, TemplateReferencesAreExpanded) {
  TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " args %TEMP%/x", "", dir / "t.log"), 0);
  EXPECT_EQ(readFile(dir / "t.log"), "[" + (dir / "x").string() + "]\n");
}

}  // namespace
