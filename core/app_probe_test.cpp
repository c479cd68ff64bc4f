// Whole programs linked with the core library: what they print from start to exit.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <regex>

#include "core/child_process.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::readFile;
using lvx::testing::ScopedVariable;
using lvx::testing::TempDir;

// The build has to define APP_PROBE as a string literal with the path of the probe program.
const std::string kProbe = APP_PROBE;

// Returns what the probe wrote to the log. The file is read while the temporary directory object
// is still alive, and the exit status is handed out only on request.
std::string run(const std::string& arguments, int* status = nullptr) {
  TempDir dir;
  const int result = KVT::runProcessHidden("\"" + kProbe + "\" " + arguments, "", dir / "log");
  if (status) *status = result;
  return readFile(dir / "log");
}

const std::string kTime = R"(\[\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\])";

TEST(Program, AnswersVersionAndCompileOptionsAlone) {
  int status = -1;
  // Comparing the whole output shows that no banner comes first, and the leading "a" that the
  // option is found in a later position too.
  EXPECT_EQ(run("a --version", &status), "3.1.1.3788\n");
  EXPECT_EQ(status, 0);
  // With both options present the first one wins, so the version is not what gets printed.
  const std::string options = run("--compile_options --version", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(options.rfind("Compile Options:\n- CONFIG=", 0), 0u) << options;
  EXPECT_NE(options.find("\n- SELECTPAIRS_INSTALL_IN_MASTER\n"), std::string::npos);
  EXPECT_EQ(options.find("Starting"), std::string::npos);
  EXPECT_EQ(options.find("Ending"), std::string::npos);
}

TEST(Program, NestedToolRunInsideTheProgramRun) {
  ::setenv("USERNAME", "bob", 1);
  TempDir cwd;
  const int result = KVT::runProcessHidden("\"" + kProbe + "\" nested", cwd.path(), cwd / "log");
  ::unsetenv("USERNAME");
  EXPECT_EQ(result, 0);
  const std::string out = readFile(cwd / "log");
  const std::string program = fs::path(kProbe).filename().string();
  // The program reports its current directory, which may have symbolic links resolved, so the
  // expected path is made canonical as well.
  const std::string directory = fs::canonical(cwd.path()).string();
  // Each run keeps its own times: the 0.5 s added inside the tool's run shows up only there, and
  // the 1.25 s added after it ended only in the program's summary.
  const std::regex expected(
      "Lumivox  version 3\\.1\\.1\\.3788 running << " + kProbe + " nested >> from directory << " +
      directory + " >>\n" + kTime + " Starting " + program + " on bob@[^\n]+\n" +
      "Lumivox  version 3\\.1\\.1\\.3788 running << C:/tools/ExtractKeys\\.exe --input x >> from "
      "directory << " +
      directory + " >>\n" + kTime + " Starting ExtractKeys\\.exe on bob@[^\n]+\n" +
      "tool working\n" + kTime + " Ending ExtractKeys\\.exe on bob@[^\n]+\n" +
      "- Total running time: [0-9.e-]+s\n- Reading images: 0\\.5s\n- Writing images: 0s\n" + kTime +
      " Ending " + program + " on bob@[^\n]+\n" +
      "- Total running time: [0-9.e-]+s\n- Reading images: 0s\n- Writing images: 1\\.25s\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(Program, InstallationDirectoryWithoutTheVariable) {
  std::string out;
  {
    // The probe has to run while this object lives, so the call sits inside the braces and the
    // output is declared outside.
    const ScopedVariable unset("LVX_QORV", nullptr);
    out = run("install");
  }
  // Two parent steps turn a path like /x/bin/probe into /x. The leading newline is there because
  // the banner and Starting lines come before.
  EXPECT_NE(out.find("\ninstall:" + fs::path(kProbe).parent_path().parent_path().string() + "\n"),
            std::string::npos)
      << out;

  std::string set;
  {
    const ScopedVariable moved("LVX_QORV", "/opt/elsewhere/");
    set = run("install");
  }
  // The variable's value is expected back unchanged, trailing slash included.
  EXPECT_NE(set.find("\ninstall:/opt/elsewhere/\n"), std::string::npos) << set;
}

}  // namespace
