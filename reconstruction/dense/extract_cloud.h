#pragma once

// The ExtractCloud tool: the dense cloud of the views' camera pairs written as a tracks file.

#include <filesystem>
#include <optional>
#include <string>

#include "core/tool_frame.h"
#include "jobs/option_table.h"

namespace lvx::reconstruction {

struct ExtractCloudStage {
  struct Options {
    std::filesystem::path views = "views.bin";
    std::filesystem::path base;  // of the views' relative paths; empty: the views file's folder
    std::string pairs = "pairs.txt";  // a pairs file, or a list of view ids taken two by two
    std::filesystem::path output = "dense.kvt";
    std::string bbox;   // a region file or "xmin ymin zmin xmax ymax zmax"; empty: no crop
    std::string cache;  // a file whose folder holds the pair cache; empty: none
    int mipmap = 0;
    double sampling = 1.0;
    double subSampling = 1.0;
    float threshold = 0.3f;  // outside (0, 1) passed on unchanged
    int window = 3;
    int level = 5;
    int refine = 1;
    bool gray = false;
    bool doublePrecision = false;
    bool cacheOnly = false;
    bool useAlgo1 = false;
    bool smooth = false;
    // The first number that would make the matching undefined or endless: "Error: Invalid value
    // <value> of option --<name>"; then an output name it cannot write the cloud under.
    std::optional<KVT::OptionRefusal> check() const;
  };
  // The options by name, as the command line and the "ExtractCloudParams" group give them.
  static const lvx::jobs::OptionTable<Options>& optionTable();
  // Reads the views, the region and the pairs and writes the clustered cloud (none with
  // cacheOnly): 0 on success, 1 after the failure's message on the error stream. Runs on the
  // calling thread, which holds the GPU context while it runs.
  static int run(const Options& options);
};

// Argument count and vector as a console program's (the first names the tool): the stage on the
// options it parses. 0 on success and for "--help" (which prints nothing), 1 on any failure
// (the parser's message on the standard output).
int ExtractCloud(int argc, char** argv);

}  // namespace lvx::reconstruction
