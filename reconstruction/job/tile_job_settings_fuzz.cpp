// The definition of a tile job as the worker reads it (the XML payload of its container): the
// settings read and checked in the job's first stage.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/property_tree.h"
#include "jobs/engine_process.h"
#include "reconstruction/job/tile_job_settings.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static KVT::EngineProcess job(false, KVT::MemoryProbe{});
  KVT::ptree tree;
  if (!KVT::loadPropertyTree(tree, lvx::testing::fuzzContainer(data, size, "xml", "definition.bin"),
                             true))
    return 0;
  const auto definition = tree.get_child_optional("JobDefinition");
  if (!definition) return 0;
  lvx::reconstruction::TileJobSettings settings;
  try {
    lvx::reconstruction::readTileJobSettings(*definition, job, settings);
  } catch (const std::exception&) {
    // A definition without its "Project.Block" subtrees: the worker's top level reports it.
  }
  return 0;
}
