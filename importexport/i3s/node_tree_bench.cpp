// The upper part of a scene layer for synthetic layouts of 10^3, 10^4 and 10^5 tiles (a jittered
// planar grid with some tall tiles): one node tree build (time and peak memory), the tile places
// of a whole submission (one tree, then each job's "AdditionalData"), and the inner nodes' walk
// with neighbours and serialisation, posted to a loopback stand-in store. Beside the walk, the
// same neighbour pairs found by CGAL's box_intersection_d over each level's grown and plain boxes.
// Prints each figure, its growth per tenfold size, and the ratio to the reference.

#include <CGAL/Box_intersection_d/Box_with_info_d.h>
#include <CGAL/box_intersection_d.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>

#include "core/system_memory.h"
#include "geodesy/box_utils.h"
#include "geodesy/srs_transformation.h"
#include "importexport/i3s/i3s_testing.h"
#include "importexport/i3s/layer_export.h"
#include "importexport/i3s/node_index.h"
#include "importexport/i3s/post_documents.h"

using namespace lvx::i3s;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<MasterKernel::TileBox> layout(std::size_t count) {
  const int side = static_cast<int>(std::lround(std::sqrt(double(count))));
  std::mt19937 random(5);
  std::uniform_real_distribution<double> jitter(-3.0, 3.0);
  std::vector<MasterKernel::TileBox> boxes;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double x0 = x * 100 + jitter(random), y0 = y * 100 + jitter(random);
      const double top = (x * 7 + y * 3) % 97 == 0 ? 400 : 40 + jitter(random);
      boxes.push_back(
          {x0, y0, jitter(random), x0 + 100 + jitter(random), y0 + 100 + jitter(random), top});
    }
  return boxes;
}

// Peak resident memory since the last reset above what was resident then, in MB; resets it for
// the next step.
double peakMegabytesAndReset() {
  static double base = 0;
  const double peak = KVT::processMemory().peakResident.value_or(0) / 1048576.0;
  std::ofstream("/proc/self/clear_refs") << "5";
  const double growth = peak - base;
  base = KVT::processMemory().resident.value_or(0) / 1048576.0;
  return growth;
}

void collectLevels(const I3STopTreeNode& node,
                   std::map<int, std::vector<const I3STopTreeNode*>>& levels) {
  levels[node.level].push_back(&node);
  for (const auto& child : node.children) collectLevels(*child, levels);
}

// Neighbour pairs of every level by CGAL, on the same boxes as the walk.
std::size_t cgalPairs(const I3STopTreeNode& root) {
  std::map<int, std::vector<const I3STopTreeNode*>> levels;
  collectLevels(root, levels);
  using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::size_t>;
  std::size_t pairs = 0;
  for (const auto& [level, nodes] : levels) {
    std::vector<Box> grown, plain;
    const auto add = [](std::vector<Box>& boxes, const KVT::Box3& b, std::size_t i) {
      double lo[3] = {b.xmin(), b.ymin(), b.zmin()}, hi[3] = {b.xmax(), b.ymax(), b.zmax()};
      boxes.emplace_back(lo, hi, i);
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      add(grown, KVT::scaleBox(nodes[i]->box, 0.1), i);
      add(plain, nodes[i]->box, i);
    }
    CGAL::box_intersection_d(
        grown.begin(), grown.end(), plain.begin(), plain.end(),
        [&](const Box& a, const Box& b) { pairs += a.info() != b.info(); }, std::ptrdiff_t(10),
        CGAL::Box_intersection_d::CLOSED);
  }
  return pairs;
}

struct Figures {
  double build = 0, buildPeak = 0, submission = 0, walk = 0, walkPeak = 0, posted = 0, cgal = 0;
  std::size_t innerNodes = 0, neighbourPairs = 0, cgalPairs = 0;
};

}  // namespace

int main() {
  const KVT::SRSTransformation identity;
  lvx::testing::LoopbackServer store(
      [](const std::string&) {
        return lvx::testing::httpResponse(201, "Created", "{\"ok\":true}\n", "",
                                          "application/json");
      },
      false);
  const std::string url = store.url("/layer");
  std::cout << std::fixed << std::setprecision(3);
  std::vector<Figures> all;
  for (const std::size_t count : {1000u, 10000u, 100000u}) {
    const std::vector<MasterKernel::TileBox> boxes = layout(count);
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    lvx::testing::I3SProductionFixture fixture(boxes, order);
    Figures f;

    peakMegabytesAndReset();
    auto start = Clock::now();
    { const auto tree = buildI3STopTree(*fixture.production); }
    f.build = seconds(start);
    f.buildPeak = peakMegabytesAndReset();

    // One tree per submission, then every job's place in it.
    start = Clock::now();
    {
      const auto tree = buildI3STopTree(*fixture.production);
      std::size_t placed = 0;
      for (const auto& job : fixture.production->jobs())
        placed += i3sAdditionalData(url, *tree, *job).has_value();
      if (placed != boxes.size()) std::cerr << "only " << placed << " jobs placed" << std::endl;
    }
    f.submission = seconds(start);

    const auto tree = buildI3STopTree(*fixture.production);
    peakMegabytesAndReset();
    start = Clock::now();
    // The walk with each record serialised as its document, then the same walk posting them.
    std::size_t bytes = 0;
    writeI3STopTreeIndex(tree->root(), identity, [&](const I3SNodeIndexRecord& record) {
      ++f.innerNodes;
      f.neighbourPairs += record.neighbors.size();
      boost::property_tree::ptree document;
      KVT::WritingContext context;
      writeI3SNodeIndex(document, record, context);
      bytes += i3sDocumentText(document).size();
    });
    f.walk = seconds(start);
    f.walkPeak = peakMegabytesAndReset();
    start = Clock::now();
    writeI3STopTreeIndex(tree->root(), identity,
                         [&](const I3SNodeIndexRecord& record) { postI3SNodeIndex(url, record); });
    f.posted = seconds(start);

    // The neighbour search alone, for the comparison with CGAL.
    std::map<int, std::vector<const I3STopTreeNode*>> levels;
    collectLevels(tree->root(), levels);
    start = Clock::now();
    std::size_t ours = 0;
    for (const auto& [level, nodes] : levels)
      for (const I3STopTreeNode* node : nodes) {
        std::vector<const I3STopTreeNode*> found;
        collectI3STopNeighbours(tree->root(), *node, found);
        ours += found.size();
      }
    const double search = seconds(start);
    start = Clock::now();
    f.cgalPairs = cgalPairs(tree->root());
    f.cgal = seconds(start);

    std::cout << count << " tiles: tree build " << f.build << " s (peak " << f.buildPeak
              << " MB), submission places " << f.submission << " s, walk of " << f.innerNodes
              << " inner nodes serialised " << f.walk << " s (" << bytes << " bytes, peak "
              << f.walkPeak << " MB), posted one connection each " << f.posted << " s\n"
              << "  neighbour search of all levels " << search << " s (" << ours
              << " pairs), CGAL box_intersection_d " << f.cgal << " s (" << f.cgalPairs
              << " pairs): ratio " << search / f.cgal
              << (ours == f.cgalPairs ? "" : "  PAIRS DIFFER") << std::endl;
    f.cgal = search / f.cgal;
    all.push_back(f);
  }
  for (std::size_t i = 1; i < all.size(); ++i)
    std::cout << "growth x10 tiles (" << i << "): build " << all[i].build / all[i - 1].build
              << ", submission " << all[i].submission / all[i - 1].submission << ", walk "
              << all[i].walk / all[i - 1].walk << " (goal: at most 15), posting "
              << all[i].posted / all[i - 1].posted << std::endl;
  std::cout << "search/CGAL at 10^5 tiles: " << all.back().cgal << " (goal: at most 3)"
            << std::endl;
  return 0;
}
