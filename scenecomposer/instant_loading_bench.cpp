// The instant-loading export of a 1,000-tile scene (three levels per tile) beside a plain
// scene-graph program that reads the same top files through the registered plug-in and writes one
// group of the same top nodes. Each side runs in a child process of its own, so that its time and
// peak memory are its own; both are printed with their ratio.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "scenecomposer/instant_loading.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Lays 64 points on an 8 by 8 grid, then draws the first 63 as 21 whole triangles. The finer file
// goes to index 1, after the geometry.
osg::ref_ptr<osg::PagedLOD> paged(float x, float side, const std::string& file) {
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  for (int k = 0; k < 64; ++k) {
    v->push_back(osg::Vec3(x + side * (k % 8) / 8, side * (k / 8) / 8, 0.01f * k));
  }
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  g->setVertexArray(v.get());
  g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 63));
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(g.get());
  osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
  lod->addChild(geode.get(), 0, 300);
  lod->setFileName(1, file);
  lod->setRange(1, 300, 1e30f);
  return lod;
}

// The result of one child process. The figures mean something only when ok is true.
struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// The child starts with a copy of the parent's state, so formats and folders set up before the
// call are there for it. The time runs from before the fork until the child has been reaped.
Run inChild(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  // Leaves without unwinding or running exit handlers, so the objects in main, the temporary
  // folder among them, are destroyed by the parent alone.
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  // Reports the usage of this one child; getrusage for children would give the largest peak of all
  // children reaped so far.
  wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  // A child killed by a signal counts as failed, not only one whose work returned false.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace

int main() {
  // Must come before the forks, so that both children inherit the registered plug-ins.
  KVT::registerModelFormats();
  lvx::testing::TempDir dir;
  constexpr int kTiles = 1000;
  std::vector<std::string> arguments;
  for (int k = 0; k < kTiles; ++k) {
    const std::string tile = "Tile_" + std::to_string(k);
    const fs::path folder = dir / "Data" / tile;
    fs::create_directories(folder);
    const float x = 30.0f * k;
    // Each level names the next, and the L3 file is named but not written. The export runs with an
    // empty lowest level, so both sides read only the 1,000 top files.
    osgDB::writeNodeFile(*paged(x, 20, tile + "_L1.lvx"), (folder / (tile + ".lvx")).string());
    osgDB::writeNodeFile(*paged(x, 10, tile + "_L2.lvx"), (folder / (tile + "_L1.lvx")).string());
    osgDB::writeNodeFile(*paged(x, 5, tile + "_L3.lvx"), (folder / (tile + "_L2.lvx")).string());
    arguments.push_back("Data/" + tile + "/" + tile + ".lvx");
  }
  // Options follow the tiles because the reference run indexes the first kTiles arguments as model
  // paths.
  arguments.insert(arguments.end(), {"--navigation_mode", "orbit"});

  const Run ours = inChild([&] {
    std::ostringstream log;
    return lvx::scenecomposer::writeInstantLoadingScene(arguments, (dir / "scene_opt.lvx").string(),
                                                        lvx::scenecomposer::InstantLoadingOptions(),
                                                        log);
  });
  const Run reference = inChild([&] {
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int k = 0; k < kTiles; ++k) {
      const osg::ref_ptr<osg::Node> node =
          osgDB::readRefNodeFile((dir / arguments[k]).string(), new osgDB::Options);
      if (!node) return false;
      root->addChild(node.get());
    }
    return osgDB::writeNodeFile(*root, (dir / "reference.kvt").string());
  });
  // Checked before the ratios, which would be meaningless if either side had stopped early.
  if (!ours.ok || !reference.ok) {
    std::printf("failed: export %d, reference %d\n", ours.ok, reference.ok);
    return 1;
  }
  std::printf("instant-loading copy of %d tiles: %.3f s, peak %ld KiB\n", kTiles, ours.seconds,
              ours.peakKiB);
  std::printf("plain read and write of the top nodes: %.3f s, peak %ld KiB\n", reference.seconds,
              reference.peakKiB);
  // The goals are printed for the reader and not enforced: the exit code stays 0 whatever the
  // ratios are.
  std::printf("time ratio %.2f (goal <= 1.3), peak memory ratio %.2f (goal <= 1.3)\n",
              ours.seconds / reference.seconds,
              static_cast<double>(ours.peakKiB) / static_cast<double>(reference.peakKiB));
  return 0;
}
