#include "core/application.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "core/run_log.h"
#include "testing/capture.h"

namespace {

std::string runBegin(std::vector<const char*> args, bool* answered) {
  lvx::testing::RedirectedStream out(std::cout);
  *answered = KVT::beginRun(static_cast<int>(args.size()), args.data());
  if (!*answered) KVT::endRun();
  out.restore();
  return out.text();
}

TEST(Application, Identity) {
  EXPECT_STREQ(KVT::productName(), "Lumivox");
  EXPECT_STREQ(KVT::makerName(), "Korvath");
  EXPECT_STREQ(KVT::lvxAbbreviation(), "LVX");
  EXPECT_STREQ(KVT::lvxExtension(), "lvx");
  EXPECT_STREQ(KVT::kvtExtension(), "kvt");
  EXPECT_STREQ(KVT::binExtension(), "bin");
  EXPECT_STREQ(KVT::binFolderName(), "bin");
  EXPECT_EQ(KVT::viewerProgramName(), "Lumivox Viewer");
  EXPECT_EQ(KVT::masterProgramName(), "Lumivox Master");
  EXPECT_EQ(KVT::engineProgramName(), "Lumivox Engine");
  EXPECT_STREQ(KVT::versionText(), "3.1.1.3788");
  EXPECT_EQ(KVT::projectFileVersion(), "1.2");
  EXPECT_EQ(KVT::jobVersion(), "1.2");
  EXPECT_EQ(KVT::base64Alphabet().size(), 64u);
  EXPECT_EQ(KVT::base64Alphabet().substr(60), "89+/");
  EXPECT_EQ(KVT::kInterruptedExitCode, 130);
}

TEST(Application, VersionAndCompileOptionsAnswerAlone) {
  struct Case {
    std::vector<const char*> args;
    bool answered;
    std::string output;  // exact when answered, a prefix of the banner otherwise
  };
  const std::string options = KVT::compileOptionsText();
  const Case cases[] = {
      {{"prog", "a", "--version"}, true, "3.1.1.3788\n"},
      {{"prog", "--compile_options", "--version"}, true, options},
      {{"prog", "--version", "--compile_options"}, true, "3.1.1.3788\n"},
      {{"prog", "--Version"}, false, "Lumivox  version 3.1.1.3788 running << prog --Version >>"},
      {{"prog", "--version=x"},
       false,
       "Lumivox  version 3.1.1.3788 running << prog --version=x >>"},
      {{"--version"}, false, "Lumivox  version 3.1.1.3788 running << --version >>"},
  };
  for (const Case& c : cases) {
    const std::size_t open = KVT::openRunCount();
    bool answered = false;
    const std::string out = runBegin(c.args, &answered);
    EXPECT_EQ(answered, c.answered) << c.output;
    EXPECT_EQ(KVT::openRunCount(), open);
    if (c.answered)
      EXPECT_EQ(out, c.output);
    else
      EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
  }
}

TEST(Application, CompileOptionsLines) {
  std::istringstream in(KVT::compileOptionsText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Compile Options:");
  EXPECT_EQ(lines[1].rfind("- CONFIG=", 0), 0u);
  EXPECT_GT(lines[1].size(), 9u);
  EXPECT_EQ(lines[2], "- LVXQORV");
  EXPECT_EQ(lines[9], "- USE_KVT_TIFF");
  EXPECT_EQ(lines[12], "- SELECTPAIRS_INSTALL_IN_MASTER");
}

TEST(Application, BannerListsEveryArgumentAndHidesSecrets) {
  struct Case {
    std::vector<const char*> args;
    std::string expected;
  };
  const std::string tail = ">> from directory << /w >>";
  const Case cases[] = {
      {{"/bin/LVXAT", "--definition", "a b.bin"},
       "Lumivox  version 3.1.1.3788 running << /bin/LVXAT --definition a b.bin " + tail},
      {{"viewer", "--proxy_password", "hunter2", "--title", "x"},
       "Lumivox  version 3.1.1.3788 running << viewer --proxy_password *** --title x " + tail},
      {{"viewer", "--token=abc", "--api-secret", "--next"},
       "Lumivox  version 3.1.1.3788 running << viewer --token=*** --api-secret --next " + tail},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KVT::bannerText(static_cast<int>(c.args.size()), c.args.data(), "/w"), c.expected);

  KVT::setApplicationLabel("Beta");
  const char* args[] = {"p"};
  EXPECT_EQ(KVT::bannerText(1, args, "/w"), "Lumivox Beta version 3.1.1.3788 running << p " + tail);
  KVT::setApplicationLabel("");
}

}  // namespace
