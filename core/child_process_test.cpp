#include "core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/application.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::TempDir;

const std::string kProbe = PROCESS_PROBE;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    const char* text;
    std::vector<std::string> arguments;
    bool unclosed = false;
  };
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
    bool unclosed = !c.unclosed;
    EXPECT_EQ(KVT::splitCommandLineText(c.text, &unclosed), c.arguments) << c.text;
    EXPECT_EQ(unclosed, c.unclosed) << c.text;
  }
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
  EXPECT_EQ(arguments.argv(), nullptr);
  KVT::splitCommandLine(arguments, "");
  EXPECT_EQ(arguments.argc(), 0);
  EXPECT_EQ(arguments.argv(), nullptr);
}

TEST(ExpandEnvironmentReferences, SetVariablesOnly) {
  ::setenv("LVX_T_A", "alpha", 1);
  ::unsetenv("LVX_T_MISSING");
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
  lvx::testing::writeFile(log, "previous run");
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " exit 7", "", log), 7);
  EXPECT_EQ(readFile(log), "out\nerr\n");
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " exit 0", "", ""), 0);
}

TEST(RunProcessHidden, ArgumentsArePassedAsWrittenWithoutAShell) {
  TempDir dir;
  const fs::path log = dir / "args.log";
  ::setenv("LVX_T_SPACE", "with space; echo injected", 1);
  EXPECT_EQ(KVT::runProcessHidden(
                quoted(kProbe) + R"( args "a b" $HOME `id` ';' %LVX_T_SPACE% "x\"y")", "", log),
            0);
  EXPECT_EQ(readFile(log), "[a b]\n[$HOME]\n[`id`]\n[';']\n[with space; echo injected]\n[x\"y]\n");
}

TEST(RunProcessHidden, WorkingDirectory) {
  TempDir dir;
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " cwd", dir.path(), dir / "cwd.log"), 0);
  EXPECT_EQ(readFile(dir / "cwd.log"), fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProcessHidden, SystemErrorsAreNegative) {
  TempDir dir;
  EXPECT_EQ(KVT::runProcessHidden(quoted((dir / "missing-program").string()), "", ""), -ENOENT);
  EXPECT_EQ(KVT::runProcessHidden("lvx-no-such-program-anywhere", "", ""), -ENOENT);
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " exit 0", "", dir / "no/folder/log"), -ENOENT);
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
  EXPECT_EQ(KVT::runProcessHidden(quoted(kProbe) + " fds", "", dir / "fds.log"), 0);
  EXPECT_EQ(readFile(dir / "fds.log"), "none\n");
  ::close(lockFd);
}

TEST(ChildProcess, SignalledChildIsAFailureNotAnInterruption) {
  KVT::ChildProcess child;
  ASSERT_TRUE(child.start(true, quoted(kProbe) + " pause", "", true));
  EXPECT_GT(child.processId(), 0);
  EXPECT_FALSE(child.tryWait().has_value());
  ASSERT_TRUE(child.sendSignal(SIGINT));
  const int result = child.wait();
  EXPECT_EQ(result, KVT::kKilledBySignalBase + SIGINT);
  EXPECT_NE(result, KVT::kInterruptedExitCode);
  EXPECT_FALSE(child.running());
}

}  // namespace
