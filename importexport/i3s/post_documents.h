#pragma once

// Sending the documents of a scene layer: each record is written into a fresh tree
// (documents.h), serialised as compact JSON and posted to the database URL
// (store_client.h). The answer is the client's: false after its "Error: " line.

#include <string>

#include "importexport/i3s/documents.h"
#include "importexport/i3s/store_client.h"

namespace lvx::i3s {

bool postI3SSceneLayer(const std::string& databaseUrl, const I3SSceneLayerRecord& record,
                       const StoreClientOptions& options = StoreClientOptions());
bool postI3SNodeIndex(const std::string& databaseUrl, const I3SNodeIndexRecord& record,
                      const StoreClientOptions& options = StoreClientOptions());
bool postI3SSharedResources(const std::string& databaseUrl, const I3SSharedResourceRecord& record,
                            const StoreClientOptions& options = StoreClientOptions());
bool postI3SFeatureData(const std::string& databaseUrl, const I3SFeatureDataRecord& record,
                        const StoreClientOptions& options = StoreClientOptions());
// The resources document of the node's attachments (writeI3SResources).
bool postI3SResources(const std::string& databaseUrl, const I3SAttachmentRegistry& registry,
                      const StoreClientOptions& options = StoreClientOptions());

}  // namespace lvx::i3s
