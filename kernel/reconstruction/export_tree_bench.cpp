// Timed runs of ExportTree beside its reference, ratios printed:
// - "-f osgb" on 2000 node files against reading and writing the same files as osgb with the
//   scene-graph library alone: at most 1.3 times; the time with "-f dae" is printed too;
// - the peak memory of a depth-4 tree against a depth-8 tree of about as many files: it grows
//   with the depth of the tree, not with its width.

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/system_memory.h"
#include "core/tool_launcher.h"
#include "kernel/reconstruction/export_tree.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double fastest(int runs, const std::function<void()>& call) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// A textured n x n grid of triangle strips.
osg::ref_ptr<osg::Geode> patch(float x0, float y0, float size, int n) {
  osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
  for (int r = 0; r <= n; ++r)
    for (int c = 0; c <= n; ++c) {
      const float x = x0 + size * c / n, y = y0 + size * r / n;
      v->push_back(osg::Vec3(x, y, std::sin(x) * std::cos(y)));
      uv->push_back(osg::Vec2(float(c) / n, float(r) / n));
    }
  g->setVertexArray(v.get());
  g->setTexCoordArray(0, uv.get());
  for (int r = 0; r < n; ++r) {
    osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_TRIANGLE_STRIP);
    for (int c = 0; c <= n; ++c) {
      strip->push_back((r + 1) * (n + 1) + c);
      strip->push_back(r * (n + 1) + c);
    }
    g->addPrimitiveSet(strip.get());
  }
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(64, 64, 1, GL_RGB, GL_UNSIGNED_BYTE);
  for (int i = 0; i < 64 * 64 * 3; ++i) image->data()[i] = static_cast<unsigned char>(i * 7);
  image->setFileName("texture.jpg");
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(g.get());
  geode->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
  return geode;
}

// Writes the node of `name` covering the square (x0, y0, size) and, below `depth`, its
// `branching` children; the number of files written.
int writeNode(const fs::path& folder, const std::string& name, float x0, float y0, float size,
              int depth, int branching, int resolution) {
  osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
  lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
  lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
  lod->setCenter(osg::Vec3(x0 + size / 2, y0 + size / 2, 0));
  lod->setRadius(size);
  lod->addChild(patch(x0, y0, size, resolution).get(), 0, 400);
  int files = 1;
  if (depth > 1) {
    const int side = static_cast<int>(std::ceil(std::sqrt(double(branching))));
    for (int k = 0; k < branching; ++k) {
      const std::string child = name + "_" + std::to_string(k);
      lod->setFileName(static_cast<unsigned>(k + 1), child + ".osgb");
      lod->setRange(static_cast<unsigned>(k + 1), 400, 1e30f);
      files +=
          writeNode(folder, child, x0 + size / side * (k % side), y0 + size / side * (k / side),
                    size / side, depth - 1, branching, resolution);
    }
  }
  const osg::ref_ptr<osgDB::Options> embed = new osgDB::Options("WriteImageHint=IncludeData");
  osgDB::writeNodeFile(*lod, (folder / (name + ".osgb")).string(), embed.get());
  return files;
}

// A production "Data" folder of `tiles` tiles of the given shape, each node an n x n grid; the
// number of files.
int writeTileSet(const fs::path& data, int tiles, int depth, int branching, int resolution) {
  int files = 0;
  for (int t = 0; t < tiles; ++t) {
    const std::string tile = "Tile_+" + std::to_string(100 + t).substr(1) + "_+000";
    fs::create_directories(data / tile);
    files += writeNode(data / tile, tile, 100.0f * t, 0, 100, depth, branching, resolution);
  }
  return files;
}

int exportTree(const std::string& arguments, const fs::path& folder) {
  lvx::testing::RedirectedStreams quiet;
  return KVT::runToolInProcess(KVT::ExportTree, "ExportTree " + arguments, folder,
                               "CreateRootFiles.log", false, true, true);
}

double peakMegabytes() {
  const auto peak = KVT::processMemory().peakResident;
  return peak ? static_cast<double>(*peak) / (1024.0 * 1024.0) : -1;
}

// The peak resident memory of a fresh process of this program exporting the tile set `tiles` of
// `folder`, in MB.
double peakOfExport(const fs::path& folder, const std::string& tiles) {
  const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' peak '" +
                              folder.string() + "' '" + tiles + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  double megabytes = -1;
  if (pipe) {
    if (std::fscanf(pipe, "%lf", &megabytes) != 1) megabytes = -1;
    ::pclose(pipe);
  }
  return megabytes;
}

}  // namespace

int main(int argc, char** argv) {
  // The child of peakOfExport.
  if (argc == 4 && std::string(argv[1]) == "peak") {
    exportTree(std::string("-f osgb --outputDir out_") + argv[3] + " " + argv[3], argv[2]);
    std::printf("%.1f\n", peakMegabytes());
    return 0;
  }
  lvx::testing::TempDir temp;
  // 95 tiles of 21 files (a root, 4 children and 16 grandchildren) of 16 x 16 grids, about what
  // a node of a tile holds at its level.
  const int files = writeTileSet(temp / "Data", 95, 3, 4, 16);

  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(temp / "Data"))
    if (entry.path().extension() == ".osgb") sources.push_back(entry.path());
  const double reference = fastest(3, [&] {
    const fs::path out = temp / "copy";
    fs::remove_all(out);
    fs::create_directories(out);
    const osg::ref_ptr<osgDB::Options> embed = new osgDB::Options("WriteImageHint=IncludeData");
    for (const fs::path& source : sources) {
      osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(source.string());
      if (node) osgDB::writeNodeFile(*node, (out / source.filename()).string(), embed.get());
    }
  });
  const std::string common = "--centerLeaf --writeOnlyTriangles --tileXMLTree Data";
  const double osgb =
      fastest(3, [&] { exportTree("-f osgb --outputDir osgb " + common, temp.path()); });
  const double dae =
      fastest(1, [&] { exportTree("-f dae --outputDir dae " + common, temp.path()); });
  std::printf(
      "%d node files: ExportTree -f osgb %.0f ms, reading and writing them with the "
      "library alone %.0f ms: %.2f times (target at most 1.3); -f dae %.0f ms\n",
      files, osgb * 1e3, reference * 1e3, osgb / reference, dae * 1e3);

  // As many files of 128 x 128 grids (about 1 MB each in memory) in a wide, shallow tree as in a
  // narrow, deep one.
  const int wide = writeTileSet(temp / "Wide", 1, 4, 6, 128);
  const int deep = writeTileSet(temp / "Deep", 1, 8, 2, 128);
  std::printf(
      "peak memory of a process exporting a depth-4 tree of %d files: %.1f MB, a depth-8 tree of "
      "%d files: %.1f MB\n",
      wide, peakOfExport(temp.path(), "Wide"), deep, peakOfExport(temp.path(), "Deep"));
  return 0;
}
