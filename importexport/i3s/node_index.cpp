/*
 * Turns node paths and boxes into the references, neighbour lists and records of a scene layer's
 * node index. It serves two trees: the top tree, whose index records are built and handed to a
 * writer here, and the nodes within one tile, for which it gives references and neighbours. Texts
 * and file paths are parsed to lists of numbers, these become ids, and boxes become spheres
 * through the transformation the caller passes in. A step that fails returns an empty optional,
 * which its callers pass up, so no record is handed on half filled.
 */
#include "importexport/i3s/node_index.h"

#include <charconv>

#include "geodesy/box_utils.h"
#include "geodesy/srs_transformation.h"
#include "kernel/production/formats/tile_model.h"

namespace lvx::i3s {

namespace {

// Growth of a query box before the neighbour test: 5 % of its extent on each side.
constexpr double kNeighbourGrowth = 0.1;

// Boxes that share just a face, edge or corner meet: [0, 4] and [4, 8] do on their axis. A gap on
// one axis is enough to part them.
bool closedBoxesMeet(const KVT::Box3& a, const KVT::Box3& b) {
  for (int i = 0; i < 3; ++i)
    if (a.min_coord(i) > b.max_coord(i) || b.min_coord(i) > a.max_coord(i)) return false;
  return true;
}

// A tile's root is described by the region it covers, every other node by what bounds it (by
// its region when nothing bounds it).
std::optional<KVT::Box3> referenceBox(const KVT::LODNode& node) {
  if (!node.parent) return node.region.box3D();
  const std::optional<KVT::Box3> bounds = node.boundingRegion.box3D();
  return bounds ? bounds : node.region.box3D();
}

std::optional<KVT::Box3> boundsOf(const KVT::LODNode& node) {
  const std::optional<KVT::Box3> bounds = node.boundingRegion.box3D();
  return bounds ? bounds : node.region.box3D();
}

// Walks down to the query's level and tests only the nodes there; boxes higher up are not used to
// prune. Both boxes are grown, so nodes 4 wide may stand 0.2 + 0.2 = 0.4 apart and still be
// neighbours. A node without a box is left out.
void collectTileNodes(std::vector<const KVT::LODNode*>& neighbours, const KVT::LODNode& node,
                      const KVT::LODNode& query, const KVT::Box3& grownQuery) {
  if (node.level > query.level) return;
  if (node.level == query.level) {
    if (&node == &query) return;
    const std::optional<KVT::Box3> box = boundsOf(node);
    if (box && closedBoxesMeet(KVT::scaleBox(*box, kNeighbourGrowth), grownQuery))
      neighbours.push_back(&node);
    return;
  }
  for (const auto& child : node.children) collectTileNodes(neighbours, *child, query, grownQuery);
}

// Unlike the walk within a tile, this grows only the query's box and drops a subtree as soon as
// its top misses it. So a parent's box has to enclose its children's, or neighbours are lost.
void collectTopNodes(const I3STopTreeNode& node, const I3STopTreeNode& query,
                     const KVT::Box3& grownQuery, std::vector<const I3STopTreeNode*>& neighbours) {
  if (node.level > query.level || !closedBoxesMeet(node.box, grownQuery)) return;
  if (node.level == query.level) {
    if (&node != &query) neighbours.push_back(&node);
    return;
  }
  for (const auto& child : node.children) collectTopNodes(*child, query, grownQuery, neighbours);
}

}  // namespace

std::string i3sNodePathText(const I3SNodePath& path) {
  std::string text;
  for (const int element : path) {
    if (!text.empty()) text += '/';
    text += std::to_string(element);
  }
  return text;
}

// An empty text is the root's path. Otherwise each component has to be a whole number: "1/4" gives
// {1, 4}, while "1/", "1//4" and "1\4" are refused.
std::optional<I3SNodePath> parseI3SNodePath(const std::string& text) {
  I3SNodePath path;
  if (text.empty()) return path;
  std::size_t begin = 0;
  while (true) {
    // find gives npos, the largest size, when no slash is left; min turns that into the end of the
    // text.
    const std::size_t end = std::min(text.find('/', begin), text.size());
    int value = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    // from_chars would take a leading minus, so the first character has to be a digit.
    if (first == last || *first < '0' || *first > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc() || stop != last) return std::nullopt;
    path.push_back(value);
    if (end == text.size()) return path;
    begin = end + 1;
  }
}

std::optional<I3SNodePath> i3sNodePathOf(const KVT::LODNode& node) {
  I3SNodePath path;
  for (const auto& component : node.outputPath) {
    const std::optional<I3SNodePath> element = parseI3SNodePath(component.string());
    // An empty component parses to an empty path, hence the test for exactly one number.
    if (!element || element->size() != 1) return std::nullopt;
    path.push_back(element->front());
  }
  return path;
}

std::optional<I3SNodeReference> i3sNodeReferenceFromPath(const I3SNodePath& path) {
  const I3SNodeIdAndLevel idAndLevel = i3sNodeIdAndLevel(path);
  if (!idAndLevel.id) return std::nullopt;
  I3SNodeReference reference;
  reference.id = *idAndLevel.id;
  reference.href = "../" + std::to_string(reference.id);
  return reference;
}

std::optional<I3SNodeReference> i3sTopNodeReference(const I3STopTreeNode& node,
                                                    const KVT::SRSTransformation& transformation) {
  std::optional<I3SNodeReference> reference = i3sNodeReferenceFromPath(node.path);
  if (reference) reference->mbs = boundingSphere(node.box, transformation);
  return reference;
}

std::optional<I3SNodeReference> i3sTileNodeReference(const I3SNodePath& tilePath,
                                                     const KVT::SRSTransformation& transformation,
                                                     const KVT::LODNode& node,
                                                     const std::string& version) {
  const std::optional<I3SNodePath> relative = i3sNodePathOf(node);
  const std::optional<KVT::Box3> box = referenceBox(node);
  if (!relative || !box) return std::nullopt;
  I3SNodePath path = tilePath;
  // Tile path 2 and node path 1 join to 2/1, which is id 21.
  path.insert(path.end(), relative->begin(), relative->end());
  std::optional<I3SNodeReference> reference = i3sNodeReferenceFromPath(path);
  if (!reference) return std::nullopt;
  reference->mbs = boundingSphere(*box, transformation);
  reference->version = version;
  return reference;
}

std::optional<I3SNodeIndexRecord> i3sTopNodeIndexRecord(
    const I3STopTreeNode& node, const KVT::SRSTransformation& transformation) {
  const I3SNodeIdAndLevel idAndLevel = i3sNodeIdAndLevel(node.path);
  if (!idAndLevel.id) return std::nullopt;
  I3SNodeIndexRecord record;
  record.id = *idAndLevel.id;
  record.level = idAndLevel.level;
  record.mbs = boundingSphere(node.box, transformation);
  record.precision = 0.0;
  if (node.parent) {
    record.parentNode = i3sTopNodeReference(*node.parent, transformation);
    if (!record.parentNode) return std::nullopt;
  }
  const auto addReference = [&](const I3STopTreeNode& other, std::vector<I3SNodeReference>& list) {
    std::optional<I3SNodeReference> reference = i3sTopNodeReference(other, transformation);
    if (reference) list.push_back(std::move(*reference));
    // Moving the content out leaves the optional engaged, so this still tells whether a reference
    // was made.
    return reference.has_value();
  };
  for (const auto& child : node.children)
    if (!addReference(*child, record.children)) return std::nullopt;
  std::vector<const I3STopTreeNode*> neighbours;
  // Starts at the root, so that neighbours under other parents are found.
  collectI3STopNeighbours(*node.root, node, neighbours);
  for (const I3STopTreeNode* neighbour : neighbours)
    if (!addReference(*neighbour, record.neighbors)) return std::nullopt;
  return record;
}

void collectI3STopNeighbours(const I3STopTreeNode& start, const I3STopTreeNode& query,
                             std::vector<const I3STopTreeNode*>& neighbours) {
  collectTopNodes(start, query, KVT::scaleBox(query.box, kNeighbourGrowth), neighbours);
}

void collectTileNodeNeighbours(std::vector<const KVT::LODNode*>& neighbours,
                               const KVT::LODNode& start, const KVT::LODNode& query) {
  const std::optional<KVT::Box3> box = boundsOf(query);
  if (box) collectTileNodes(neighbours, start, query, KVT::scaleBox(*box, kNeighbourGrowth));
}

bool writeI3STopTreeIndex(const I3STopTreeNode& node, const KVT::SRSTransformation& transformation,
                          const std::function<void(const I3SNodeIndexRecord&)>& writer) {
  // A leaf gets no record from here, though its parent's record lists it as a child.
  if (node.children.empty()) return true;
  const std::optional<I3SNodeIndexRecord> record = i3sTopNodeIndexRecord(node, transformation);
  if (!record) return false;
  // Parents are handed over before their children; when a later node fails, the records already
  // passed to the writer are not taken back.
  writer(*record);
  for (const auto& child : node.children)
    if (!writeI3STopTreeIndex(*child, transformation, writer)) return false;
  return true;
}

}  // namespace lvx::i3s
