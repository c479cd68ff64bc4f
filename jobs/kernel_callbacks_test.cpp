/*
 * Checks the invokers against the real process-wide table, once empty and once with every entry
 * set. The fixture copies the table before a test body runs and writes it back afterwards, so
 * pointers to a test's local recorders do not stay in it for the next test. The lambdas capture
 * nothing, which lets them convert to plain function pointers, and they reach their recorder only
 * through the user pointer.
 */
#include "jobs/kernel_callbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MasterKernel::KernelCallbacks;

// Puts the table back as it was found when a test ends.
class KernelCallbacksTest : public ::testing::Test {
 protected:
  ~KernelCallbacksTest() override { KernelCallbacks::instance() = saved_; }

 private:
  // Copied while the fixture is constructed, so before the test body can change the table. The
  // struct holds nothing but pointers, and a plain copy keeps all of it.
  KernelCallbacks saved_ = KernelCallbacks::instance();
};

TEST_F(KernelCallbacksTest, AnEmptyTableRunsSilently) {
  // Value-initialization makes every entry null, whatever the table held before the test.
  KernelCallbacks::instance() = KernelCallbacks{};
  EXPECT_FALSE(KernelCallbacks::requestSave()) << "never told that a save succeeded";
  EXPECT_TRUE(KernelCallbacks::stepProgress(3)) << "never cancelled";
  KernelCallbacks::log(KernelCallbacks::kNote, "nothing");
  KernelCallbacks::beginProgress(10, "Migrating project...");
  KernelCallbacks::endProgress();
  KernelCallbacks::projectChanged();
  EXPECT_EQ(&KernelCallbacks::instance(), &KernelCallbacks::instance());
}

// What the GUI side saw, for the functions below.
struct Seen {
  std::vector<std::string> calls;
  bool saveResult = true;
  int cancelAt = 0;  // the step value that is cancelled; 0 for none
};

TEST_F(KernelCallbacksTest, InvokersPassTheirArgumentsAndUserPointers) {
  // One recorder for each user pointer: a pointer handed to the wrong function would show up as a
  // call in the wrong list.
  Seen log, save, progress, changed;
  KernelCallbacks& c = KernelCallbacks::instance();
  c = KernelCallbacks{};
  c.logFunction = [](std::uint32_t level, const char* text, void* user) {
    static_cast<Seen*>(user)->calls.push_back(std::to_string(level) + " " + text);
  };
  c.logUser = &log;
  c.saveRequestFunction = [](void* user) {
    static_cast<Seen*>(user)->calls.push_back("save");
    return static_cast<Seen*>(user)->saveResult;
  };
  c.saveRequestUser = &save;
  c.progressBeginFunction = [](std::int32_t maximum, const char* title, void* user) {
    static_cast<Seen*>(user)->calls.push_back("begin " + std::to_string(maximum) + " " + title);
  };
  c.progressStepFunction = [](std::int32_t value, void* user) {
    auto& seen = *static_cast<Seen*>(user);
    seen.calls.push_back("step " + std::to_string(value));
    // The call is recorded before the answer is given, so the cancelled step is listed too: with
    // cancelAt 3, steps 1 and 2 return true and step 3 returns false.
    return value != seen.cancelAt;
  };
  c.progressEndFunction = [](void* user) { static_cast<Seen*>(user)->calls.push_back("end"); };
  c.progressUser = &progress;
  c.projectChangedFunction = [](void* user) {
    static_cast<Seen*>(user)->calls.push_back("changed");
  };
  c.projectChangedUser = &changed;

  KernelCallbacks::log(KernelCallbacks::kWarning, "Failed to write AT preset.");
  EXPECT_TRUE(KernelCallbacks::requestSave());
  save.saveResult = false;
  EXPECT_FALSE(KernelCallbacks::requestSave());
  // The progress protocol of an operation cancelled at its third step: no fourth step.
  progress.cancelAt = 3;
  KernelCallbacks::beginProgress(5, "Processing inter-tile color equalization...");
  for (int step = 1; step <= 5; ++step)
    if (!KernelCallbacks::stepProgress(step)) break;
  KernelCallbacks::projectChanged();

  // The leading 4 is the value of kWarning, which the log lambda puts before the text.
  EXPECT_EQ(log.calls, std::vector<std::string>{"4 Failed to write AT preset."});
  EXPECT_EQ(save.calls, (std::vector<std::string>{"save", "save"}));
  EXPECT_EQ(progress.calls,
            (std::vector<std::string>{"begin 5 Processing inter-tile color equalization...",
                                      "step 1", "step 2", "step 3"}));
  EXPECT_EQ(changed.calls, std::vector<std::string>{"changed"});
}

}  // namespace
