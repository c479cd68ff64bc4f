#include "engine/engine_options.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <regex>
#include <set>

#include "engine/engine_runner.h"
#include "engine/timed_line.h"

namespace {

using namespace lvx::engine;

TEST(EngineOptions, JobTypes) {
  using Types = std::vector<std::string>;
  const std::pair<const char*, Types> cases[] = {
      {"AT TileProduction RasterProduction", {"AT", "TileProduction", "RasterProduction"}},
      {"AT,,TileProduction;", {"AT", "TileProduction"}},
      {"AT AT", {"AT", "AT"}},
      {"at", {}},
      {"", {}},
      {" ;AT\tRasterProduction\n", {"AT", "RasterProduction"}},
      {"AT,Foo,TileProduction", {"AT", "TileProduction"}},
  };
  for (const auto& [text, types] : cases) EXPECT_EQ(parseJobTypes(text), types) << text;
  EXPECT_FALSE(handlesProductionJobs({"AT"}));
  EXPECT_TRUE(handlesProductionJobs({"AT", "RasterProduction"}));
  EXPECT_TRUE(handlesProductionJobs({"TileProduction"}));
}

TEST(EngineOptions, QueueNamesAreRandom) {
  const std::regex form("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = randomQueueName();
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
}

TEST(EngineOptions, Durations) {
  using boost::posix_time::hours;
  using boost::posix_time::minutes;
  using boost::posix_time::seconds;
  EXPECT_EQ(durationText(seconds(0)), "00:00:00");
  EXPECT_EQ(durationText(hours(2) + minutes(3) + seconds(4)), "02:03:04");
  EXPECT_EQ(durationText(hours(123)), "123:00:00");
  EXPECT_EQ(durationText(seconds(-5)), "00:00:00");
}

}  // namespace
