// The tile's tools refuse an output they cannot write before they read anything, through their
// command line and through their typed run alike.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "reconstruction/dense/extract_cloud.h"
#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/refine/refine_mesh.h"
#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/texture/finish_mesh.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;

// One refused output name, given both as a command line and as typed options, with the error line
// the two must print.
struct Case {
  std::vector<std::string> arguments;  // the tool's name first
  // The tool's entry point, which parses the arguments itself.
  std::function<int(int, char**)> commandLine;
  std::function<int()> typed;  // the same values as options
  // Without its line end, which the test adds before it compares.
  const char* line;
};

// Output names the tool cannot write its file under. The inputs are absent: a tool that reads
// before it checks fails on them instead, after whatever work it could do.
TEST(ToolOutputRefusals, AnOutputNameTheToolCannotWriteIsRefusedBeforeItReadsAnything) {
  using FinishMeshAPI::FinishMeshStage;
  using GlobalMeshAPI::GlobalMeshStage;
  using lvx::reconstruction::ExtractCloudStage;
  using RefineMeshAPI::RefineMeshStage;
  using SimplifyMeshAPI::SimplifyMeshStage;
  // Each case has one bad output name, and its two forms must be kept in step. GlobalMesh appears
  // twice because it has two outputs, the mesh and the visibility file, and either one must be
  // refused.
  const std::vector<Case> cases = {
      {{"ExtractCloud", "--output", "cloud.ply", "--pairs", "0 1"},
       lvx::reconstruction::ExtractCloud,
       [] {
         ExtractCloudStage::Options o;
         o.output = "cloud.ply";
         o.pairs = "0 1";
         return ExtractCloudStage::run(o);
       },
       "Bad file extension"},
      {{"GlobalMesh", "--visib", "visib.ply"},
       GlobalMeshAPI::GlobalMesh,
       [] {
         // Only the visibility name is set; the mesh output keeps its default, so the refusal can
         // only come from this name.
         GlobalMeshStage::Options o;
         o.visib = "visib.ply";
         return GlobalMeshStage::run(o);
       },
       "Bad file extension"},
      {{"GlobalMesh", "--output", "global.obj"},
       GlobalMeshAPI::GlobalMesh,
       [] {
         GlobalMeshStage::Options o;
         o.output = "global.obj";
         return GlobalMeshStage::run(o);
       },
       "Bad file extension"},
      {{"RefineMesh", "global.kvt", "views.bin", "refined.ply"},
       RefineMeshAPI::RefineMesh,
       [] {
         RefineMeshStage::Options o;
         o.input = "global.kvt";
         o.views = "views.bin";
         o.output = "refined.ply";
         return RefineMeshStage::run(o);
       },
       "Bad file extension"},
      {{"SimplifyMesh", "refined_0.kvt", "simplified.obj"},
       SimplifyMeshAPI::SimplifyMesh,
       [] {
         SimplifyMeshStage::Options o;
         o.input = "refined_0.kvt";
         o.output = "simplified.obj";
         return SimplifyMeshStage::run(o);
       },
       "Bad file extension"},
      {{"FinishMesh", "simplified.kvt", "views.bin", "textured.ply"},
       FinishMeshAPI::FinishMesh,
       [] {
         // The one tool here whose refusal has a wording of its own, which is why the line is part
         // of the case.
         FinishMeshStage::Options o;
         o.input = "simplified.kvt";
         o.views = "views.bin";
         o.output = "textured.ply";
         return FinishMeshStage::run(o);
       },
       "Error: unsupported output mesh format"},
  };
  // The order of these two matters: locals are destroyed in reverse, so the working directory
  // guard ends before the folder does.
  lvx::testing::TempDir dir;
  // The cases use relative names, which resolve in this empty folder. That is what makes the
  // inputs absent.
  const lvx::testing::ScopedWorkingDirectory inside(dir.path());
  for (const Case& c : cases) {
    std::string commandText;
    for (const std::string& a : c.arguments) commandText += a + " ";
    SCOPED_TRACE(commandText);
    KVT::ArgumentVector arguments;
    arguments.assign(c.arguments);
    // A value other than the 1 expected below, so a run that sets no code cannot pass for a
    // refusal.
    int code = -1;
    const auto command =
        lvx::testing::capture([&] { code = c.commandLine(arguments.argc(), arguments.argv()); });
    EXPECT_EQ(code, 1);
    // Compares the whole error stream, so a second message, such as one about a missing input,
    // fails the case too. The normal output is shown on a mismatch.
    EXPECT_EQ(command.err, std::string(c.line) + "\n") << command.out;
    // "Loading" on the output is taken as the sign that the tool began to read.
    EXPECT_EQ(command.out.find("Loading"), std::string::npos) << command.out;
    const auto typed = lvx::testing::capture([&] { code = c.typed(); });
    EXPECT_EQ(code, 1);
    // The command's errors were compared with the expected line above, so equality here holds the
    // typed run to the same line.
    EXPECT_EQ(typed.err, command.err);
    EXPECT_EQ(typed.out.find("Loading"), std::string::npos) << typed.out;
    // Checked after both runs: neither may leave a file behind, not even a partial one, and the
    // next case starts from an empty folder again.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

}  // namespace
