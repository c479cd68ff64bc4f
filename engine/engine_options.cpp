#include "engine/engine_options.h"

#include <algorithm>

#include "core/environment.h"
#include "core/user_environment.h"

namespace lvx::engine {

std::string jobQueueVariableName() {
  return std::string(KVT::installDirVariableName()) + "_JOBQUEUE";
}

std::string defaultJobQueueDirectory() {
  return KVT::userVariable(jobQueueVariableName()).value_or(std::string());
}

std::vector<std::string> parseJobTypes(const std::string& text) {
  std::vector<std::string> types;
  std::string item;
  const auto take = [&] {
    if (item == "AT" || item == "TileProduction" || item == "RasterProduction")
      types.push_back(item);
    item.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';')
      take();
    else
      item += c;
  }
  take();
  return types;
}

bool handlesProductionJobs(const std::vector<std::string>& types) {
  return std::any_of(types.begin(), types.end(), [](const std::string& type) {
    return type == "TileProduction" || type == "RasterProduction";
  });
}

}  // namespace lvx::engine
