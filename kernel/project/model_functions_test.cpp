/*
 * Checks the free path, name, number and time helpers, plus openStatusText(), mostly through
 * tables of inputs and expected results walked by a loop. The tests share no state in this file
 * and can run in any order. Two of them touch the machine they run on: PathsAndNames looks at the
 * temporary directory's file system, and ProgramPaths changes environment variables for the length
 * of a scope. Where a loop streams the input after the expectation, a failure names the row that
 * caused it.
 */
#include "kernel/project/model_functions.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/environment.h"
#include "kernel/project/file_status.h"
#include "testing/scoped_variable.h"

namespace {

using namespace MasterKernel;

// A message carried by the status wins over the text of its code: code 4 alone gives "Error in
// reading file", but code 4 with the "Access denied" message gives that message. Codes 7 and 11
// without a message both end in "Unknown error".
TEST(ModelFunctions, StatusTexts) {
  const std::pair<FileStatus, const char*> cases[] = {
      {{0, ""}, "File successfully open"},
      {{1, ""}, "Could not open file"},
      {{2, ""}, "Could not download file"},
      {{3, ""}, "File not handled"},
      {{4, ""}, "Error in reading file"},
      {{5, ""}, "Permission denied"},
      {{6, ""}, "Incompatible version"},
      {{7, ""}, "Unknown error"},
      {{8, ""}, "File too recent"},
      {{11, ""}, "Unknown error"},
      {{10, "Failed to write block file"}, "Failed to write block file"},
      {{4, "Access denied. Project file already open."},
       "Access denied. Project file already open."},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(openStatusText(status), text);
}

// Digits count only when they end the text and a non-digit stands before them, so "12" and
// "Block_7a" both give 0, and "a1b22" gives 22 from its last run alone. 99999999999 does not fit
// 32 bits and stops at 4294967295 instead of wrapping.
TEST(ModelFunctions, TrailingNumbers) {
  const std::pair<const char*, unsigned> cases[] = {
      {"Block_12", 12},
      {"Block_", 0},
      {"12", 0},
      {"", 0},
      {"Block_007", 7},
      {"Block_7a", 0},
      {"Production_4294967295", 4294967295u},
      {"Block_99999999999", 4294967295u},
      {"a1b22", 22},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(KVT::trailingNumber(text), number) << text;
}

// The row 5e-310 covers subnormal numbers: moving two of its digits before the decimal point takes
// a factor of 1e311, which a double cannot hold, so the value is expected back as it came.
TEST(ModelFunctions, Rounding) {
  const std::tuple<double, int, double> cases[] = {
      {1234.5, 2, 1200}, {0.01234, 2, 0.012},     {-1250, 2, -1300},   {99.6, 2, 100},  {0, 2, 0},
      {1250, 2, 1300},   {12345678, 3, 12300000}, {5e-310, 2, 5e-310}, {-0.5, 1, -0.5},
  };
  for (const auto& [value, digits, expected] : cases)
    EXPECT_DOUBLE_EQ(KVT::roundToSignificantDigits(value, digits), expected)
        << value << " " << digits;
  EXPECT_TRUE(std::isnan(KVT::roundToSignificantDigits(std::nan(""), 2)));
  EXPECT_EQ(KVT::roundToSignificantDigits(1e10, 12), 1e10);  // no 32-bit overflow
  EXPECT_EQ(KVT::roundHalfAwayFromZero(2.5), 3);
  EXPECT_EQ(KVT::roundHalfAwayFromZero(-2.5), -3);
  EXPECT_EQ(KVT::roundHalfAwayFromZero(-2.4), -2);
}

// 99999999 and 100000000 sit on either side of a step in the digit count, and 2147483647 is the
// largest 32-bit int.
TEST(ModelFunctions, DigitsAndPadding) {
  const std::pair<int, unsigned> digits[] = {{0, 1},        {9, 1},         {10, 2},
                                             {99999999, 8}, {100000000, 9}, {2147483647, 10}};
  for (const auto& [value, count] : digits) EXPECT_EQ(KVT::decimalDigitCount(value), count);
  EXPECT_THROW(KVT::decimalDigitCount(-1), std::invalid_argument);
  EXPECT_EQ(KVT::zeroPaddedNumber(7, 3), "007");
  EXPECT_EQ(KVT::zeroPaddedNumber(42, 1), "42");
  EXPECT_EQ(KVT::zeroPaddedNumber(120, 3), "120");
}

TEST(ModelFunctions, SecondsSinceEpochIs64Bit) {
  using boost::gregorian::date;
  using boost::posix_time::ptime;
  using boost::posix_time::time_duration;
  EXPECT_EQ(KVT::secondsSinceEpoch(ptime(date(1970, 1, 1))), 0);
  // 4102444800 is above 2147483647, so a signed 32-bit count would fail here.
  EXPECT_EQ(KVT::secondsSinceEpoch(ptime(date(2100, 1, 1))), 4102444800LL);
  // Truncated toward zero on both sides of the epoch.
  EXPECT_EQ(KVT::secondsSinceEpoch(ptime(date(1970, 1, 1), boost::posix_time::millisec(1500))), 1);
  // This time is 1.5 seconds before the epoch: truncation gives -1, where rounding down would give
  // -2.
  EXPECT_EQ(KVT::secondsSinceEpoch(ptime(date(1969, 12, 31), time_duration(23, 59, 58, 500000))),
            -1);
  // A default-constructed ptime is not-a-date-time, one of the special values that map to 0.
  EXPECT_EQ(KVT::secondsSinceEpoch(ptime()), 0);
}

TEST(ModelFunctions, PathsAndNames) {
  const std::pair<const char*, bool> unc[] = {{"", true},
                                              {"//server/share/p.lvp", true},
                                              {"\\\\server\\share\\p.lvp", true},
                                              {"/home/p.lvp", false},
                                              {"D:\\p.lvp", false},
                                              {"/", false}};
  for (const auto& [path, isUnc] : unc) EXPECT_EQ(isUNCPath(path), isUnc) << path;
  EXPECT_TRUE(isNetworkPath("//server/share/p.jpg"));
  EXPECT_TRUE(isNetworkPath(""));
  // The folders "no/such" are not expected to exist, so the answer comes from the temporary
  // directory, which must be on a local file system for this to hold.
  EXPECT_FALSE(isNetworkPath(std::filesystem::temp_directory_path() / "no" / "such" / "p.jpg"));
  EXPECT_FALSE(isNetworkPath("relative/p.jpg"));
  // No drive letters here: no administrative share either.
  EXPECT_TRUE(uncPathFromLocalPath("/home/user/p.lvp").empty());
  EXPECT_TRUE(uncPathFromLocalPath("relative/p.lvp").empty());

  // The name with a NUL needs its explicit length of 3; built from the bare literal it would end
  // at the NUL and become the valid name "a".
  const std::pair<std::string, bool> names[] = {
      {"Block_1", true}, {"a b (2)", true}, {"", false},     {".", false},
      {"..", false},     {"a/b", false},    {"a\\b", false}, {std::string("a\0b", 3), false},
      {"...", true},     {"..x", true},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(isPathComponent(name), ok) << name;
  EXPECT_EQ(projectFileExtension(), "lvp");
}

TEST(ModelFunctions, ProgramPaths) {
  // Compared with installationDirectory() rather than a literal path, so the test assumes no fixed
  // place of installation.
  EXPECT_EQ(binProgramPath("LVXEngine"), KVT::installationDirectory() / "bin" / "LVXEngine");
  EXPECT_TRUE(binProgramPath("LVXEngine").is_absolute());
  {
    lvx::testing::ScopedVariable install("LVX_QORV", "/opt/lvx");
    EXPECT_EQ(installDirOverride(), "/opt/lvx");
  }
  {
    // A null value stands for a variable that is not set, as opposed to one set to some text.
    lvx::testing::ScopedVariable install("LVX_QORV", nullptr);
    EXPECT_TRUE(installDirOverride().empty());
  }
  {
    lvx::testing::ScopedVariable viewer("LVX_VIEWER", "/opt/viewer");
    EXPECT_EQ(viewerProgramPath(), "/opt/viewer/bin/LVXViewer");
  }
  lvx::testing::ScopedVariable viewer("LVX_VIEWER", nullptr);
  EXPECT_TRUE(viewerProgramPath().empty());
}

}  // namespace
