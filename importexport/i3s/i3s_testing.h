#pragma once

// Fixtures of the scene layer export tests: a production of a reconstruction whose layout holds
// given tile boxes, and a stand-in document store that keeps what it receives.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "importexport/i3s/store_client.h"
#include "kernel/production/production.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

// A reconstruction whose layout holds the boxes as "Tile_<i>" and a production with one tile job
// per entry of the job order. A georeferenced one lies in the ENU frame at 45.5 N, 6.25 E.
struct I3SProductionFixture {
  TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Block* block = nullptr;
  MasterKernel::Reconstruction* recons = nullptr;
  MasterKernel::Production* production = nullptr;

  I3SProductionFixture(const std::vector<MasterKernel::TileBox>& boxes,
                       const std::vector<std::size_t>& jobOrder, bool georeferenced = false) {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    if (georeferenced) {
      block->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
      block->privatePart().enuOrigin = std::make_pair(45.5, 6.25);
    }
    block->privatePart().minRes = block->privatePart().medRes = block->privatePart().maxRes = 0.05;
    recons = block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      MasterKernel::InternalTile tile(recons);
      tile.setName("Tile_" + std::to_string(i));
      tile.d().tight = boxes[i];
      recons->d().layout.tiles.push_back(std::move(tile));
    }
    recons->d().layoutOutOfDate = false;  // the layout is the one given, not to be computed
    production = recons->addProduction(std::make_unique<MasterKernel::Production>(recons));
    for (const std::size_t i : jobOrder)
      production->addJob(std::make_unique<MasterKernel::TileProductionJob>(
          production, "Tile_" + std::to_string(i)));
  }
};

// A store on loopback that accepts every request (or fails those the test chooses) and keeps
// each request's method, target and body.
class StubStore {
 public:
  struct Request {
    std::string method, target, body;
  };
  // Given the number of the request (from 0), whether to fail it with a 500.
  std::function<bool(std::size_t)> fails = [](std::size_t) { return false; };

  std::string url() const { return server_.url("/layer"); }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The "_id" of every posted document, in order.
  std::vector<std::string> postedIds() {
    std::vector<std::string> ids;
    for (const Request& r : requests())
      if (r.method == "POST") ids.push_back(nlohmann::json::parse(r.body).at("_id"));
    return ids;
  }
  std::vector<nlohmann::json> posted() {
    std::vector<nlohmann::json> documents;
    for (const Request& r : requests())
      if (r.method == "POST") documents.push_back(nlohmann::json::parse(r.body));
    return documents;
  }
  static i3s::StoreClientOptions quickOptions() {
    i3s::StoreClientOptions o;
    o.connectTimeoutSeconds = 5;
    o.lowSpeedSeconds = 10;
    o.attempts = 2;
    o.firstRetryPause = std::chrono::milliseconds(10);
    return o;
  }

 private:
  std::string answer(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t number = requests_.size();
    requests_.push_back({requestMethod(request), requestTarget(request), requestBody(request)});
    if (fails(number))
      return httpResponse(500, "Internal Server Error", "{}", "", "application/json");
    return httpResponse(201, "Created", "{\"ok\":true}\n", "", "application/json");
  }

  std::mutex mutex_;
  std::vector<Request> requests_;
  LoopbackServer server_{[this](const std::string& r) { return answer(r); }};
};

}  // namespace lvx::testing
