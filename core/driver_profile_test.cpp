#include "core/driver_profile.h"

#include <gtest/gtest.h>

#include <map>

#include "core/driver_profile_testing.h"
#include "testing/capture.h"

namespace {

using KVT::kDriverOk;
using lvx::testing::capture;
using lvx::testing::FakeDriver;
using lvx::testing::Printed;
using lvx::testing::Quiet;

Printed addProgram(FakeDriver& driver, const std::vector<std::string>& programs) {
  return capture([&] { return KVT::addProgramToNvidiaProfile(driver, "Lumivox", programs); });
}

TEST(DriverProfile, MissingProfileIsCreatedOnceWithTheRenderingMode) {
  FakeDriver driver;
  Printed first = addProgram(driver, {"LVXMaster.exe"});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.out, "Succeeded in modifying NVAPI settings\n");
  EXPECT_EQ(first.err, "");
  ASSERT_EQ(driver.saved.count("Lumivox"), 1u);
  EXPECT_EQ(driver.saved["Lumivox"].apps, std::vector<std::string>{"LVXMaster.exe"});
  EXPECT_EQ(driver.saved["Lumivox"].settings[0x10F9DC81], 1u);

  Printed second = addProgram(driver, {"LVXMaster.exe"});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(driver.saves, 1);
  EXPECT_EQ(driver.sessionsOpen, 0);
  EXPECT_EQ(driver.loaded, 0);
}

TEST(DriverProfile, ProgramListedInAnotherCaseIsNotAddedAgain) {
  FakeDriver driver;
  driver.saved["Lumivox"].apps = {"lvxmaster.EXE"};
  Printed run = addProgram(driver, {"LVXMaster.exe"});
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(driver.saves, 0);
  EXPECT_EQ(driver.saved["Lumivox"].apps.size(), 1u);
  // A second, new program is added next to it.
  run = addProgram(driver, {"LVXMaster.exe", "Other.exe"});
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(driver.saved["Lumivox"].apps, (std::vector<std::string>{"lvxmaster.EXE", "Other.exe"}));
}

TEST(DriverProfile, FailuresAreReportedAndNothingIsSaved) {
  struct Case {
    std::string failing;
    bool result;
    std::string err;
  };
  const Case cases[] = {
      {"initialize", false, "Failed to initialize NVAPI: status -5\n"},
      {"createSession", false, "Failed to create NVAPI session: status -5\n"},
      {"loadSettings", false, "Failed to load NVAPI settings: status -5\n"},
      {"findProfileByName", false, "Failed to find or create NVAPI profile: status -5\n"},
      {"createProfile", false, "Failed to find or create NVAPI profile: status -5\n"},
      {"setSetting", false, "Failed to find or create NVAPI profile: status -5\n"},
      {"applicationCount", false, "Failed to get NVAPI profile info: status -5\n"},
      {"saveSettings", false, "Failed to save NVAPI settings: status -5\n"},
      {"destroySession", true, "Failed to destroy NVAPI session: status -5\n"},
      // One program that cannot be added does not stop the others.
      {"createApplication:A.exe", true, "Failed to add \"A.exe\" to NVAPI profile: status -5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeDriver driver;
    driver.failures[c.failing] = -5;
    Printed run = addProgram(driver, {"A.exe", "B.exe"});
    EXPECT_EQ(run.ok, c.result);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(driver.saves, c.result ? 1 : 0);
    if (c.failing != "initialize") {
      EXPECT_EQ(driver.loaded, 0) << "library left loaded";
    }
  }
  // An existing profile whose applications cannot be listed.
  FakeDriver driver;
  driver.saved["Lumivox"].apps = {"X.exe"};
  driver.failures["enumApplications"] = -5;
  Printed run = addProgram(driver, {"A.exe"});
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.err, "Failed to enumerate NVAPI profile applications: status -5\n");
}

TEST(DriverProfile, GpuSpecificationsSkipUnreadableGpus) {
  FakeDriver driver;
  driver.gpus = {{2560, 8 * 1024 * 1024 + 1023}, {-1, 0}, {640, 2048}};
  std::vector<KVT::GpuSpecification> list{{1, 1}};
  ASSERT_TRUE(KVT::nvidiaGpuSpecifications(driver, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cores, 2560);
  EXPECT_EQ(list[0].memoryMegabytes, 8192);
  EXPECT_EQ(list[1].cores, 640);
  EXPECT_EQ(list[1].memoryMegabytes, 2);

  FakeDriver none;
  EXPECT_TRUE(KVT::nvidiaGpuSpecifications(none, list));
  EXPECT_TRUE(list.empty());

  FakeDriver broken;
  broken.failures["enumPhysicalGpus"] = -5;
  Quiet quiet;
  EXPECT_FALSE(KVT::nvidiaGpuSpecifications(broken, list));
  EXPECT_EQ(quiet.finish(), "Failed to get GPU specifications\n");
  EXPECT_EQ(broken.sessionsOpen, 0);
}

TEST(DriverProfile, ExpertModeUsesTheReportMasks) {
  FakeDriver driver;
  Quiet quiet;
  EXPECT_TRUE(KVT::enableOpenGLExpertMode(driver));
  EXPECT_EQ(quiet.finish(), "Succeeded to activate OpenGL expert mode.\n");
  EXPECT_EQ(driver.expertMasks, (std::vector<std::uint32_t>{0xFFFFFFEF, 0xFFFFFFFF, 1}));

  driver.failures["setOpenGLExpertMode"] = -7;
  Quiet quiet2;
  EXPECT_FALSE(KVT::enableOpenGLExpertMode(driver));
  EXPECT_EQ(quiet2.finish(), "Failed to activate OpenGL export mode: status -7\n");
  EXPECT_EQ(driver.loaded, 0);
}

TEST(DriverProfile, ErrorTextsAreCutAt64Characters) {
  class Wordy : public FakeDriver {
    std::string errorText(int) override { return std::string(60, 'a') + "bcdefgh"; }
  } driver;
  EXPECT_EQ(KVT::nvapiErrorText(driver, -5), std::string(60, 'a') + "bcde");
}

TEST(DriverProfile, PlatformBackendIsUnavailable) {
  std::vector<KVT::GpuSpecification> list{{1, 1}};
  Quiet quiet;
  EXPECT_FALSE(KVT::nvidiaGpuSpecifications(list));
  EXPECT_FALSE(KVT::addProgramToNvidiaProfile("Lumivox", {"LVXMaster.exe"}));
  EXPECT_FALSE(KVT::enableOpenGLExpertMode());
  quiet.finish();
  EXPECT_EQ(quiet.out, "");
  const std::string text = KVT::nvapiErrorText(KVT::kDriverLibraryNotFound);
  EXPECT_EQ(quiet.err,
            "Failed to initialize NVAPI: " + text + "\nFailed to initialize NVAPI: " + text + "\n");
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(text.empty());
}

}  // namespace
