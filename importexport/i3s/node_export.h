#pragma once

// Writing one level-of-detail node of a tile into the tile job's scene layer, in the worker. The
// job definition's "AdditionalData" gives the database ("Destination") and the tile's place in
// the layer's node tree ("TilePath", its parent's box in "TileParentRegion"); the node's own path
// continues the tile's. The node's shared resources, resources (geometry buffer and textures)
// and features are posted before its node index, so that a node index is never stored without
// what it refers to. A node without vertices gets its node index alone, so that its parent's
// reference to it resolves.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "importexport/i3s/store_client.h"

namespace KVT {
struct TileModel;
class SRSTransformation;
}  // namespace KVT

namespace lvx::i3s {

// Transformations between the nodes' systems, each built once for all the nodes that use it:
// building one costs more than carrying a node's points through it. Safe to share between
// threads.
class I3SNodeTransformations {
 public:
  I3SNodeTransformations();
  ~I3SNodeTransformations();
  // The transformation between the two definitions, built on first use; null, after a line
  // saying why, when it cannot be built (tried again on the next call).
  const KVT::SRSTransformation* get(const std::string& source, const std::string& target);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<KVT::SRSTransformation>> built_;
};

// The relative path of a tile model node from its identifier, as the node's file name is made:
// one component per byte, the byte's successor ("012" gives 1/2/3). Prints "Node path created:
// <path>" on the standard output.
std::filesystem::path i3sTileFileName(const std::string& nodeIdentifier);

// Posts the documents of the model's node. False, after a line saying why, when the options lack
// the destination or the tile path, a system cannot be built, the mesh cannot be made or is
// inconsistent, the node's id cannot be given, or a post fails.
bool writeI3STileNode(const KVT::TileModel& model, I3SNodeTransformations& transformations,
                      const StoreClientOptions& storeOptions = StoreClientOptions());

}  // namespace lvx::i3s
