#pragma once

// The part of a scene layer written when its production is submitted: the layer document and the
// node index documents of the node tree's inner nodes, and each tile job's place in that tree.
// The worker later writes every tile's own nodes below that place (node_export.h).

#include <cstdint>
#include <optional>
#include <string>

#include "core/property_tree.h"
#include "importexport/i3s/production_tree.h"
#include "importexport/i3s/store_client.h"

namespace MasterKernel {
class ProductionJob;
}

namespace lvx::i3s {

// The EPSG code of an "SRS" option that names a system a layer may be written in. Otherwise
// nothing, after "Warning: EPSG:<code> is not allowed for Indexed I3S scene." (code 0 when none
// can be read), preceded by the check's own line for a code it refuses.
std::optional<std::int32_t> i3sLayerEpsgCode(const std::string& srsOption);

// Writes the layer of the production with the resolved driver options to the database of its
// destination: checks the georeferencing and the "SRS" option, computes the layer extent in
// WGS84 from the tiles' boxes, creates the database, posts the inner nodes of the tree, then the
// layer document. False, after a line saying why, at the first failure; the layer document is
// never posted when an inner node could not be.
bool writeI3SLayer(const MasterKernel::Production& production, const KVT::ptree& options,
                   const I3SProductionTree& tree,
                   const StoreClientOptions& storeOptions = StoreClientOptions());

// The "AdditionalData" of a tile job: "Destination", "TilePath" (the leaf's path, "1/4") and, for
// a leaf with a parent, "TileParentRegion.Box3D.xMin" ... "zMax". Nothing, after an "Error: "
// line, when the job's tile has no leaf in the tree.
std::optional<KVT::ptree> i3sAdditionalData(const std::string& destination,
                                            const I3SProductionTree& tree,
                                            const MasterKernel::ProductionJob& job);

}  // namespace lvx::i3s
