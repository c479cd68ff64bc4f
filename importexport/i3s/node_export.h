#pragma once

// Writing one level-of-detail node of a tile into the tile job's scene layer, in the worker. The
// job definition's "AdditionalData" gives the database ("Destination") and the tile's place in
// the layer's node tree ("TilePath", its parent's box in "TileParentRegion"); the node's own path
// continues the tile's. The node's shared resources, resources (geometry buffer and textures)
// and features are posted before its node index, so that a node index is never stored without
// what it refers to. A node without vertices gets its node index alone, so that its parent's
// reference to it resolves.

#include <filesystem>
#include <string>

#include "importexport/i3s/store_client.h"

namespace KVT {
struct TileModel;
}

// The relative path of a tile model node from its identifier, as the node's file name is made:
// one component per byte, the byte's successor ("012" gives 1/2/3). Prints "Node path created:
// <path>" on the standard output.
std::filesystem::path i3sTileFileName(const std::string& nodeIdentifier);

// Posts the documents of the model's node. False, after a line saying why, when the options lack
// the destination or the tile path, a system cannot be built, the mesh cannot be made or is
// inconsistent, the node's id cannot be given, or a post fails.
bool writeI3STileNode(const KVT::TileModel& model,
                      const StoreClientOptions& storeOptions = StoreClientOptions());
