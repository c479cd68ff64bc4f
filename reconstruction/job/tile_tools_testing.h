#pragma once

// Stand-ins for the tools of a tile job: each records the options it is run with and writes files
// of the names the real tool writes for them (their content names the tool and the run), or ends
// with a given code.
// With a payload the files are that much longer and end with a mark, and the tools check that
// every result they read is whole.

#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "reconstruction/job/tile_tools.h"
#include "reconstruction/refine/refine_mesh_driver.h"

namespace lvx::testing {

struct ToolCall {
  std::string name;
  std::any options;                    // the tool's Options
  std::set<std::string> workingFiles;  // what the working folder held when the tool started
};

struct MeshExportCall {
  std::filesystem::path meshFile;
  bool textured = false;
  std::set<std::string> workingFiles;  // when the mesh was read
  std::optional<int> viewsMipmap;
  std::filesystem::path imageFolder;
  std::filesystem::path denseCloudFile;
  lvx::reconstruction::MeshExportRequest request;
  bool exported = false;
};

inline std::set<std::string> filesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr char kEndMark[] = "#END";

// Whether a file the stand-ins wrote with this payload is there in full.
inline bool isWhole(const std::filesystem::path& path, std::size_t payload) {
  const std::string content = readText(path);
  const std::size_t header = content.find('\n');
  return header != std::string::npos && content.size() == header + 1 + payload + 4 &&
         content.compare(content.size() - 4, 4, kEndMark) == 0;
}

// A tile job of precision "Medium" (finest refined level 1, coarsest 3) of tile "Tile_1" in the
// project folder, with its tight region the box (0 0 0)-(10 10 5).
inline KVT::ptree tileJobDefinition(const std::filesystem::path& project,
                                    const std::filesystem::path& destination,
                                    const std::string& driver) {
  KVT::ptree definition;
  KVT::ptree& block = definition.put_child("Project.Block", KVT::ptree());
  block.put("Id", "Block_1");
  KVT::ptree& recons = block.put_child("Reconstruction", KVT::ptree());
  recons.put("Id", "Reconstruction_1");
  recons.put("Settings.GeometryPrecisionMode", "Medium");
  recons.put("Layout.Tile.TightRegion.Box3D.xMin", 0);
  recons.put("Layout.Tile.TightRegion.Box3D.yMin", 0);
  recons.put("Layout.Tile.TightRegion.Box3D.zMin", 0);
  recons.put("Layout.Tile.TightRegion.Box3D.xMax", 10);
  recons.put("Layout.Tile.TightRegion.Box3D.yMax", 10);
  recons.put("Layout.Tile.TightRegion.Box3D.zMax", 5);
  recons.put("Layout.Tile.OverlappingRegion.Full", "");
  KVT::ptree& production = recons.put_child("Production", KVT::ptree());
  production.put("Destination", destination.string());
  production.put("DriverName", driver);
  KVT::ptree& job = production.put_child("Job", KVT::ptree());
  job.put("Type", "TileProduction");
  job.put("ProjectPath", (project / "P.lvp").string());
  job.put("ItemPath", "Block_1/Reconstruction_1/Production_1/Tile_1");
  job.put("CachePath", (project / "cache dir").string());
  return definition;
}

class StubTools {
 public:
  // Name of the run, written into every file the tools make.
  std::string run = "run1";
  // Tools that end with this code instead of working.
  std::map<std::string, int> exitCodes;
  // Tools that end with 0 without writing anything.
  std::set<std::string> silent;
  // The textures FinishMesh writes, by index.
  std::vector<int> textureIndices = {0, 1};
  // The mesh export: "empty" content reads as a mesh without edges; a failing read or export.
  bool failRead = false;
  bool failExport = false;
  // With some, the export also writes the mesh's first texture, of that many bytes.
  std::size_t exportedTextureBytes = 0;
  // Extra bytes of every file written; with some, results read must be whole.
  std::size_t payload = 0;

  // Called as each tool starts, with its name, and as the mesh export starts, with "export".
  std::function<void(const std::string&)> onStart;

  std::vector<ToolCall> calls;
  std::vector<MeshExportCall> exports;

  std::vector<std::string> toolSequence() const {
    std::vector<std::string> names;
    for (const ToolCall& call : calls) names.push_back(call.name);
    return names;
  }
  const ToolCall* call(const std::string& name) const {
    for (const ToolCall& c : calls)
      if (c.name == name) return &c;
    return nullptr;
  }
  // The options of the tool's first call; nothing when it did not run.
  template <class Options>
  const Options* optionsOf(const std::string& name) const {
    const ToolCall* c = call(name);
    return c ? std::any_cast<Options>(&c->options) : nullptr;
  }

  lvx::reconstruction::TileTools tools() {
    using namespace lvx::reconstruction;
    lvx::reconstruction::TileTools t;
    t.extractCloud = entry<ExtractCloudStage::Options>(
        "ExtractCloud", [](const auto&) { return Files{}; },
        [](const auto& o, const auto& write) { write(o.output.string()); });
    t.globalMesh = entry<GlobalMeshAPI::GlobalMeshStage::Options>(
        "GlobalMesh", [](const auto&) { return Files{}; },
        [](const auto& o, const auto& write) {
          write(o.output.string());
          write(o.visib.string());
        });
    // As the real tool: from its coarsest level down to its finest.
    t.refineMesh = entry<RefineMeshAPI::RefineMeshStage::Options>(
        "RefineMesh",
        [](const auto& o) {
          return Files{o.input.string(), o.visib.string()};
        },
        [](const auto& o, const auto& write) {
          for (int level = o.maxMipmap; level >= o.minMipmap; --level)
            write(levelFilePath(o.output, level).string());
        });
    t.simplifyMesh = entry<SimplifyMeshAPI::SimplifyMeshStage::Options>(
        "SimplifyMesh", [](const auto& o) { return Files{o.input.string()}; },
        [](const auto& o, const auto& write) { write(o.output.string()); });
    t.finishMesh = entry<FinishMeshAPI::FinishMeshStage::Options>(
        "FinishMesh",
        [](const auto& o) {
          return Files{o.input.string(), o.visib.string()};
        },
        [this](const auto& o, const auto& write) {
          for (int index : textureIndices)
            write(o.output.stem().string() + "_" + std::to_string(index) + ".jpg");
          // As the real tool: the tile's equalization only with colour correction on.
          if (!o.noColorCorrection) write("color_equalization.bin");
          write(o.output.string());
        });
    // A tool of the kernel, run on its argument vector, which the call keeps as its options.
    t.exportTree = [this](int argc, char** argv) {
      ToolCall call;
      call.name = argv[0];
      call.options = std::vector<std::string>(argv, argv + argc);
      call.workingFiles = filesIn(".");
      calls.push_back(call);
      if (onStart) onStart(call.name);
      const auto code = exitCodes.find(call.name);
      return code != exitCodes.end() ? code->second : 0;
    };
    t.meshExporter = [this] { return std::make_unique<Exporter>(*this); };
    return t;
  }

 private:
  using Files = std::vector<std::string>;

  bool allWhole(const std::vector<std::string>& inputs) const {
    if (payload == 0) return true;
    for (const std::string& input : inputs) {
      if (isWhole(input, payload)) continue;
      std::cerr << "Error: \"" << input << "\" is not whole" << std::endl;
      return false;
    }
    return true;
  }

  // The stand-in of a tool: `inputs` names the results it reads that an earlier stage or run
  // wrote, `work` writes what the real tool writes for the options.
  template <class Options, class Inputs, class Work>
  lvx::reconstruction::TileStage<Options> entry(const std::string& name, Inputs inputs, Work work) {
    return [this, name, inputs, work](const Options& options) {
      ToolCall call;
      call.name = name;
      call.options = options;
      call.workingFiles = filesIn(".");
      calls.push_back(call);
      if (onStart) onStart(name);
      if (const auto code = exitCodes.find(name); code != exitCodes.end()) return code->second;
      if (silent.count(name)) return 0;
      if (!allWhole(inputs(options))) return 7;
      work(options, [&](const std::string& file) {
        writeText(file, payload == 0
                            ? name + " " + run
                            : name + " " + run + "\n" + std::string(payload, 'x') + kEndMark);
      });
      return 0;
    };
  }

  class Exporter : public lvx::reconstruction::TileMeshExporter {
   public:
    explicit Exporter(StubTools& stubs) : stubs_(stubs) {}
    bool read(const std::filesystem::path& meshFile, bool textured) override {
      MeshExportCall& call = stubs_.exports.emplace_back();
      call.meshFile = meshFile;
      call.textured = textured;
      call.workingFiles = filesIn(".");
      std::ifstream in(meshFile, std::ios::binary);
      std::getline(in, content_);
      std::vector<std::string> inputs = {meshFile.string()};
      if (textured)
        for (const std::string& name : call.workingFiles)
          if (name.rfind(meshFile.stem().string() + "_", 0) == 0) inputs.push_back(name);
      return in.is_open() && !stubs_.failRead && stubs_.allWhole(inputs);
    }
    bool emptyIn(const KVT::Region&) const override { return content_ == "empty"; }
    bool loadViews(const std::filesystem::path& views, int mipmap,
                   const std::filesystem::path& imageFolder,
                   const std::filesystem::path& denseCloudFile) override {
      stubs_.exports.back().viewsMipmap = mipmap;
      stubs_.exports.back().imageFolder = imageFolder;
      stubs_.exports.back().denseCloudFile = denseCloudFile;
      return std::filesystem::exists(views);
    }
    bool exportMesh(const lvx::reconstruction::MeshExportRequest& request,
                    const lvx::reconstruction::TileJobSettings&) override {
      if (stubs_.onStart) stubs_.onStart("export");
      MeshExportCall& call = stubs_.exports.back();
      call.request = request;
      if (stubs_.failExport) return false;
      writeText(request.outputFile, "exported " + content_);
      if (stubs_.exportedTextureBytes)
        writeText(request.outputFile.stem().string() + "_0.jpg",
                  std::string(stubs_.exportedTextureBytes, 't'));
      call.exported = true;
      return true;
    }

   private:
    StubTools& stubs_;
    std::string content_;
  };
};

}  // namespace lvx::testing
