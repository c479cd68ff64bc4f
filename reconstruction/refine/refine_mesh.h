#pragma once

// The RefineMesh tool: refines the tile's mesh against its photos and writes one mesh file per
// mipmap level ("refined_2.kvt" ... "refined_0.kvt" by default).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/identity.h"
#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace RefineMeshAPI {

struct RefineMeshStage {
  struct Options {
    std::filesystem::path input = std::string("global.") + KVT::kvtExtension();
    std::filesystem::path output = std::string("refined.") + KVT::kvtExtension();
    std::filesystem::path visib = std::string("visib.") + KVT::kvtExtension();
    std::filesystem::path views = "views.bin";
    std::filesystem::path base;  // of the views' relative paths; empty: the views file's folder
    std::filesystem::path pairs = "pairs.txt";
    std::string bbox;  // a region file or "xmin ymin zmin xmax ymax zmax"; empty: the mesh's box
    double sampling = 1.0;
    double subdivide = 10.0;  // longest edge in pixels, 0 for none
    double smooth = 4.0;
    int window = 3;
    int iteration = 20;
    int minMipmap = 0;
    int maxMipmap = 2;
    std::uint64_t memory = 0;  // MB; 0 for 90 % of the available GPU memory
    int omp = KVT::getMaxThreads();
    bool topology = false;
    bool gray = false;
    bool noVisibility = false;
    bool doublePrecision = false;
    // The first value the refinement cannot work with, as its "Error: " line on the error stream
    // (min_mipmap above max_mipmap among them: no level would be refined or written).
    std::optional<KVT::OptionRefusal> check() const;
  };
  // The options by name, as the command line and the "RefineMeshParams" group give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Reads the mesh, the region, the views, the pairs and the visibility cloud, refines and writes
  // the level files: 0 on success, 1 after the failure's message on the error stream.
  static int run(const Options& options);
};

// The stage on the options the argument vector gives; 0 on success and after "--help",
// "--version" or "--compile_options", 1 on any failure (the parser's message on the standard
// output). Runs in-process.
int RefineMesh(int argc, char** argv);

}  // namespace RefineMeshAPI
