// Model files and tile writers on one large textured node, each beside the library doing the same
// work in the same run: writing and reading ".kvt" files without compression beside the library's
// ".osgb", the two compressed forms beside OpenCTM's own save of the same arrays (time and bytes),
// a whole node through writeTileScene beside the optimizer, the library's write and the texture
// encoding, and the OBJ tile writer beside the library's OBJ writer. Prints every figure, its
// reference, the ratio and the goal.
// The node is the tile tests' grid with its vertices jittered.
// Usage: model_files_bench [grid cells per side, default 708 (1M triangles)] [texture side, 4096]

#include <openctm.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgUtil/Optimizer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/formats/obj_tile.h"
#include "kernel/production/formats/scene_file.h"
#include "kernel/production/formats/tile_scene.h"
#include "kernel/production/formats/tile_testing.h"
#include "testing/temp_dir.h"

using lvx::kernel::I3SNodeFrame;

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double bestOf(int runs, Work work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!work()) {
      std::cerr << "a benchmarked step failed" << std::endl;
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void report(const char* what, double ours, double reference, const char* goal) {
  std::cout << std::left << std::setw(44) << what << std::right << std::fixed
            << std::setprecision(3) << std::setw(9) << ours << " s  reference " << std::setw(9)
            << reference << " s  ratio " << std::setprecision(2) << ours / reference << "  (goal "
            << goal << ")" << std::endl;
}

std::uintmax_t bytesOf(const std::filesystem::path& path) {
  return std::filesystem::file_size(path);
}

osg::ref_ptr<osgDB::Options> writeOptions(const std::filesystem::path& folder, const char* method) {
  osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
  options->getDatabasePathList().push_back(folder.string());
  options->setPluginStringData("WriteImageHint", "IncludeFile");
  if (method) options->setPluginStringData("compression_method", method);
  return options;
}

// OpenCTM's own save of every geometry of the geode, with the precisions the streams use.
bool saveWithOpenCtm(const osg::Geode& geode, CTMenum method, const std::filesystem::path& base,
                     std::uintmax_t& bytes) {
  bytes = 0;
  for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
    const osg::Geometry* g = geode.getDrawable(i)->asGeometry();
    const auto* vertices = static_cast<const osg::Vec3Array*>(g->getVertexArray());
    const auto* normals = static_cast<const osg::Vec3Array*>(g->getNormalArray());
    const auto* uvs = static_cast<const osg::Vec2Array*>(g->getTexCoordArray(0));
    const auto* triangles = static_cast<const osg::DrawElementsUInt*>(g->getPrimitiveSet(0));
    CTMcontext ctm = ctmNewContext(CTM_EXPORT);
    if (method == CTM_METHOD_MG2) {
      const osg::BoundingBox box = g->getBoundingBox();
      ctmVertexPrecision(ctm, box.radius() * 2.0f / 100000.0f);
      ctmNormalPrecision(ctm, 0.0039f);
    }
    ctmDefineMesh(ctm, vertices->front().ptr(), vertices->size(), &triangles->front(),
                  triangles->size() / 3, normals ? normals->front().ptr() : nullptr);
    ctmCompressionMethod(ctm, method);
    if (uvs) {
      ctmAddUVMap(ctm, uvs->front().ptr(), "map_0", nullptr);
      if (method == CTM_METHOD_MG2) ctmUVCoordPrecision(ctm, CTM_UV_MAP_1, 0.1f / 4096);
    }
    const std::string file = base.string() + "_" + std::to_string(i) + ".ctm";
    ctmSave(ctm, file.c_str());
    const bool ok = ctmGetError(ctm) == CTM_NONE;
    ctmFreeContext(ctm);
    if (!ok) return false;
    bytes += bytesOf(file);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int cells = argc > 1 ? std::atoi(argv[1]) : 708;
  const int side = argc > 2 ? std::atoi(argv[2]) : 4096;
  if (cells < 2 || side < 8) {
    std::cerr << "usage: model_files_bench [cells >= 2] [texture side >= 8]" << std::endl;
    return 2;
  }
  KVT::registerModelFormats();
  lvx::testing::TempDir dir;
  lvx::testing::TileFixture tile(cells);
  tile.images = {lvx::testing::tileTexture(side, side, 10),
                 lvx::testing::tileTexture(side, side, 70)};
  // An irregular triangulation: every vertex moved by up to a third of a cell (a fixed sequence).
  std::uint32_t state = 12345;
  auto jitter = [&state](double amplitude) {
    state = state * 1664525u + 1013904223u;
    return amplitude * (double(state >> 8) / double(1u << 24) - 0.5);
  };
  for (auto v = tile.polyhedron.vertices_begin(); v != tile.polyhedron.vertices_end(); ++v) {
    const KVT::Point3& p = v->point();
    v->point() = KVT::Point3(p.x() + jitter(0.6), p.y() + jitter(0.6), p.z() + jitter(0.2));
  }
  std::cout << tile.facets.size() << " triangles, two " << side << "x" << side
            << " textures; load average at start: ";
  std::ifstream("/proc/loadavg") >> std::cout.rdbuf();

  // The node's geometry as the tile writer builds it, textures given by their files.
  const std::filesystem::path base = dir / "node.osgb";
  if (!KVT::saveTextureImages(tile.images, base, 80)) return 1;
  std::cout << std::endl;
  const auto stateSets = KVT::makeTextureStateSets(tile.textured, base, false, false);
  osg::ref_ptr<osg::Geode> geode =
      KVT::makeTexturedGeode(tile.textured, tile.facets, true, stateSets, nullptr);
  const osg::ref_ptr<osgDB::Options> plain = writeOptions(dir.path(), nullptr);

  // Writing and reading without compression.
  const double kvtWrite = bestOf(3, [&] {
    return osgDB::writeNodeFile(*geode, (dir / "none.kvt").string(),
                                writeOptions(dir.path(), "none").get());
  });
  const double osgbWrite =
      bestOf(3, [&] { return osgDB::writeNodeFile(*geode, (dir / "ref.osgb").string(), plain); });
  report("write .kvt \"none\" / .osgb", kvtWrite, osgbWrite, "<= 1.5");
  std::cout << "  bytes: .kvt " << bytesOf(dir / "none.kvt") << ", .osgb "
            << bytesOf(dir / "ref.osgb") << std::endl;
  const double kvtRead =
      bestOf(3, [&] { return osgDB::readRefNodeFile((dir / "none.kvt").string()).valid(); });
  const double osgbRead =
      bestOf(3, [&] { return osgDB::readRefNodeFile((dir / "ref.osgb").string()).valid(); });
  report("read .kvt \"none\" (checked) / .osgb", kvtRead, osgbRead, "<= 1.5");

  // Compressed geometry.
  const std::uintmax_t noneBytes = bytesOf(dir / "none.kvt");
  for (const auto& [method, ctmMethod] :
       {std::pair<const char*, CTMenum>{"lossless", CTM_METHOD_MG1}, {"lossy", CTM_METHOD_MG2}}) {
    const std::filesystem::path file = dir / (std::string(method) + ".kvt");
    const double ours = bestOf(1, [&] {
      return osgDB::writeNodeFile(*geode, file.string(), writeOptions(dir.path(), method).get());
    });
    std::uintmax_t ctmBytes = 0;
    const double reference =
        bestOf(1, [&] { return saveWithOpenCtm(*geode, ctmMethod, dir / method, ctmBytes); });
    report((std::string("write .kvt \"") + method + "\" / ctmSave").c_str(), ours, reference,
           "<= 1.2");
    // The file also holds the scene stream and the JPEG textures the meshes do not.
    const std::uintmax_t textureBytes =
        bytesOf(KVT::textureFileName(base, 0)) + bytesOf(KVT::textureFileName(base, 1));
    std::cout << "  bytes: file " << bytesOf(file) << ", of which textures " << textureBytes
              << "; ctmSave " << ctmBytes << "; geometry size \"none\" / \"" << method << "\" "
              << std::setprecision(2)
              << double(noneBytes - textureBytes) / double(bytesOf(file) - textureBytes)
              << "; seconds per million triangles " << ours * 1e6 / tile.facets.size() << std::endl;
  }

  // A whole node: geometry, optimizer, write and textures.
  KVT::LODNode node;
  node.level = 14;
  node.region = lvx::testing::boxRegion(0, 0, -1, cells, cells, 1);
  node.outputPath = dir / "scene" / "T.osgb";
  std::filesystem::create_directories(node.outputPath.parent_path());
  const I3SNodeFrame frame;
  KVT::TileExportOptions options;
  options.vertexNormals = true;
  const KVT::TileModel model{tile.facets, tile.textured, tile.images, node, frame, options};
  const double sceneWrite = bestOf(1, [&] { return KVT::writeTileScene(model); });
  const double libraryScene = bestOf(1, [&] {
    const std::filesystem::path target = dir / "library" / "T.osgb";
    std::filesystem::create_directories(target.parent_path());
    if (!KVT::saveTextureImages(tile.images, target, 80)) return false;
    osg::ref_ptr<osg::Geode> built = KVT::makeTexturedGeode(
        tile.textured, tile.facets, true,
        KVT::makeTextureStateSets(tile.textured, target, true, false), nullptr);
    osgUtil::Optimizer().optimize(built.get(), KVT::kUncompressedSceneOptimizations);
    return osgDB::writeNodeFile(*built, target.string(),
                                writeOptions(target.parent_path(), nullptr).get());
  });
  report("writeTileScene / library's same work", sceneWrite, libraryScene, "<= 1.5");

  // OBJ of the untextured node.
  const std::vector<KVT::Image<KVT::RGB<unsigned char>>> noImages;
  node.outputPath = dir / "obj" / "T.obj";
  std::filesystem::create_directories(node.outputPath.parent_path());
  const KVT::TileModel objModel{tile.facets, tile.textured, noImages, node, frame, options};
  const double obj = bestOf(1, [&] { return KVT::writeObjTile(objModel); });
  osg::ref_ptr<osg::Geode> untextured = KVT::makeUntexturedGeode(tile.facets, false, nullptr);
  const double libraryObj = bestOf(
      1, [&] { return osgDB::writeNodeFile(*untextured, (dir / "obj" / "ref.obj").string()); });
  report("writeObjTile / library's OBJ writer", obj, libraryObj, "<= 1.0");
  return 0;
}
