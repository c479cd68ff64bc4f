/*
 * Turns a record into JSON text and posts it to the database URL. The public functions differ only
 * in the record and the write function they pass to postDocument, which returns the store client's
 * result unchanged.
 */
#include "importexport/i3s/post_documents.h"

#include "core/property_tree.h"

namespace lvx::i3s {

namespace {

template <typename Record, typename Write>
bool postDocument(const std::string& databaseUrl, const Record& record, Write write,
                  const StoreClientOptions& options) {
  std::string text;
  {
    // The tree and the context live only in this block, so their memory is released before the
    // post begins; just the text is kept while the request runs.
    boost::property_tree::ptree document;
    KVT::WritingContext context;
    write(document, record, context);
    text = i3sDocumentText(document);
  }
  return postStoreDocument(databaseUrl, text, options);
}

}  // namespace

bool postI3SSceneLayer(const std::string& databaseUrl, const I3SSceneLayerRecord& record,
                       const StoreClientOptions& options) {
  return postDocument(databaseUrl, record, writeI3SSceneLayer, options);
}

bool postI3SNodeIndex(const std::string& databaseUrl, const I3SNodeIndexRecord& record,
                      const StoreClientOptions& options) {
  return postDocument(databaseUrl, record, writeI3SNodeIndex, options);
}

bool postI3SSharedResources(const std::string& databaseUrl, const I3SSharedResourceRecord& record,
                            const StoreClientOptions& options) {
  return postDocument(databaseUrl, record, writeI3SSharedResources, options);
}

bool postI3SFeatureData(const std::string& databaseUrl, const I3SFeatureDataRecord& record,
                        const StoreClientOptions& options) {
  return postDocument(databaseUrl, record, writeI3SFeatureData, options);
}

bool postI3SResources(const std::string& databaseUrl, const I3SAttachmentRegistry& registry,
                      const StoreClientOptions& options) {
  // The registry itself stands in the record's place: postDocument needs nothing from it except
  // that the write function accepts it.
  return postDocument(databaseUrl, registry, writeI3SResources, options);
}

}  // namespace lvx::i3s
