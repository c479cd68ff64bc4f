#pragma once

// Node references and node index records of a scene layer, and the walks that find a node's
// neighbours: for the inner nodes of the node tree (written at submission) and for the
// level-of-detail nodes of one tile (written by the worker). Neighbours are the other nodes of the
// same level whose closed boxes meet the query's box grown by 10 % (5 % on each side); among a
// tile's nodes the candidate's box is grown as well.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "importexport/i3s/documents.h"
#include "importexport/i3s/node_tree.h"

namespace KVT {
class SRSTransformation;
struct LODNode;
}  // namespace KVT

namespace lvx::i3s {

// "1/4" for the path 1, 4; "" for the root. The separator is the same on every platform, so the
// text travels between the submitting program and the worker unchanged.
std::string i3sNodePathText(const I3SNodePath& path);
// The inverse: components of decimal digits separated by "/". Nothing for any other text.
std::optional<I3SNodePath> parseI3SNodePath(const std::string& text);
// The relative path of a level-of-detail node (its output path, one component per child number).
std::optional<I3SNodePath> i3sNodePathOf(const KVT::LODNode& node);

// Id from the path, href "../<id>", the default sphere; nothing (after the id's line) for a path
// whose id cannot be given.
std::optional<I3SNodeReference> i3sNodeReferenceFromPath(const I3SNodePath& path);
// The reference of a tree node, with the sphere of its box.
std::optional<I3SNodeReference> i3sTopNodeReference(const I3STopTreeNode& node,
                                                    const KVT::SRSTransformation& transformation);
// The reference of a tile's level-of-detail node at the tile path joined with the node's relative
// path, with the sphere of its bounding region's box (of its region for the tile's root or when
// the bounding region has no box). Nothing when the path or the box is missing.
std::optional<I3SNodeReference> i3sTileNodeReference(const I3SNodePath& tilePath,
                                                     const KVT::SRSTransformation& transformation,
                                                     const KVT::LODNode& node,
                                                     const std::string& version);

// The record of a tree node: id, level, sphere of its box, precision 0, parent, children and
// neighbours. Nothing when the id of the node or of one it refers to cannot be given.
std::optional<I3SNodeIndexRecord> i3sTopNodeIndexRecord(
    const I3STopTreeNode& node, const KVT::SRSTransformation& transformation);

// Appends, in pre-order from `start`, the nodes of the query's level other than the query whose
// boxes meet its grown box. Subtrees whose box misses the grown box are skipped: a node's box
// holds its descendants' boxes.
void collectI3STopNeighbours(const I3STopTreeNode& start, const I3STopTreeNode& query,
                             std::vector<const I3STopTreeNode*>& neighbours);
// The same among a tile's level-of-detail nodes from `start` (the tile's root), by the boxes of
// their bounding regions (of their regions when those have none), both grown. Nodes without a 3D
// box are never neighbours.
void collectTileNodeNeighbours(std::vector<const KVT::LODNode*>& neighbours,
                               const KVT::LODNode& start, const KVT::LODNode& query);

// Hands the record of every node with children to the writer, in pre-order from `node` (the
// root's record first). False, with nothing more handed over, when a record cannot be built.
bool writeI3STopTreeIndex(const I3STopTreeNode& node, const KVT::SRSTransformation& transformation,
                          const std::function<void(const I3SNodeIndexRecord&)>& writer);

}  // namespace lvx::i3s
