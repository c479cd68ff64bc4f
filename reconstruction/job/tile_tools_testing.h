#pragma once

// Stand-ins for the tools of a tile job: each records its arguments and writes files of the names
// the real tool writes (their content names the tool and the run), or ends with a given code.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reconstruction/job/tile_tools.h"

namespace lvx::testing {

struct ToolCall {
  std::vector<std::string> arguments;
  std::set<std::string> workingFiles;  // what the working folder held when the tool started
};

struct MeshExportCall {
  std::filesystem::path meshFile;
  bool textured = false;
  std::set<std::string> workingFiles;  // when the mesh was read
  std::optional<int> viewsMipmap;
  std::filesystem::path imageFolder;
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

  std::vector<ToolCall> calls;
  std::vector<MeshExportCall> exports;

  std::vector<std::string> toolSequence() const {
    std::vector<std::string> names;
    for (const ToolCall& call : calls) names.push_back(call.arguments.front());
    return names;
  }
  const ToolCall* call(const std::string& name) const {
    for (const ToolCall& c : calls)
      if (c.arguments.front() == name) return &c;
    return nullptr;
  }

  lvx::reconstruction::TileTools tools() {
    lvx::reconstruction::TileTools t;
    t.extractCloud = entry([](const auto&, const auto& write) { write("dense.kvt"); });
    t.globalMesh = entry([](const auto&, const auto& write) {
      write("global.kvt");
      write("visib.kvt");
    });
    t.refineMesh = entry([](const std::vector<std::string>& args, const auto& write) {
      for (int level = 3; level >= std::stoi(valueOf(args, "--min_mipmap")); --level)
        write("refined_" + std::to_string(level) + ".kvt");
    });
    t.simplifyMesh =
        entry([](const std::vector<std::string>& args, const auto& write) { write(args.at(2)); });
    t.finishMesh = entry([this](const std::vector<std::string>& args, const auto& write) {
      const std::string output = valueOf(args, "-o");
      for (int index : textureIndices)
        write(std::filesystem::path(output).stem().string() + "_" + std::to_string(index) + ".jpg");
      write("color_equalization.bin");
      write(output);
    });
    t.exportTree = entry([](const auto&, const auto&) {});
    t.meshExporter = [this] { return std::make_unique<Exporter>(*this); };
    return t;
  }

 private:
  static std::string valueOf(const std::vector<std::string>& args, const std::string& option) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == option) return args[i + 1];
    return {};
  }

  template <class Work>
  KVT::ToolEntry entry(Work work) {
    return [this, work](int argc, char** argv) {
      ToolCall call;
      call.arguments.assign(argv, argv + argc);
      call.workingFiles = filesIn(".");
      calls.push_back(call);
      const std::string& name = call.arguments.front();
      if (const auto code = exitCodes.find(name); code != exitCodes.end()) return code->second;
      if (silent.count(name)) return 0;
      work(call.arguments, [&](const std::string& file) { writeText(file, name + " " + run); });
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
      return in.is_open() && !stubs_.failRead;
    }
    bool empty() const override { return content_ == "empty"; }
    bool loadViews(const std::filesystem::path& views, int mipmap,
                   const std::filesystem::path& imageFolder) override {
      stubs_.exports.back().viewsMipmap = mipmap;
      stubs_.exports.back().imageFolder = imageFolder;
      return std::filesystem::exists(views);
    }
    bool exportMesh(const lvx::reconstruction::MeshExportRequest& request,
                    const ReconsParams&) override {
      MeshExportCall& call = stubs_.exports.back();
      call.request = request;
      if (stubs_.failExport) return false;
      writeText(request.outputFile, "exported " + content_);
      call.exported = true;
      return true;
    }

   private:
    StubTools& stubs_;
    std::string content_;
  };
};

}  // namespace lvx::testing
