#pragma once

// The GlobalMesh tool: the first surface of a tile from its dense cloud with visibility, and the
// cloud reduced to the points that meet it.

#include <filesystem>
#include <optional>
#include <string>

#include "core/thread_count.h"
#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace GlobalMeshAPI {

struct GlobalMeshStage {
  struct Options {
    std::filesystem::path input = "dense.kvt";
    std::filesystem::path views = "views.bin";
    std::filesystem::path output = "global.kvt";
    std::filesystem::path visib = "visib.kvt";
    std::string bbox;  // a region file or "xmin ymin zmin xmax ymax zmax"; empty: everywhere
    double smooth = 0.35;
    double sampling = 1.0;
    double spacing = 20.0;
    double bspacing = 20.0;
    int component = 100;
    int omp = KVT::getMaxThreads();  // brought into [1, KVT::kMaxToolThreads]
    bool doublePrecision = false;
    bool old = false;
    // The files it would write under names it cannot write them as: the visibility cloud first,
    // as the tool writes it first.
    std::optional<KVT::OptionRefusal> check() const;
  };
  // The options by name, as the command line and the "GlobalMeshParams" group give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Reads the views, the cloud and the region, writes the surface and the visibility cloud: 0 on
  // success, 1 after the failure's message on the error stream. Runs its parallel loops on
  // `omp` threads and leaves the process's count as it found it.
  static int run(const Options& options);
};

// Argument count and vector, the first naming the tool: the stage on the options it parses. 0 on
// success and for "--help", 1 on any failure (the parser's message on the standard output).
// Runs in-process.
int GlobalMesh(int argc, char** argv);

}  // namespace GlobalMeshAPI
