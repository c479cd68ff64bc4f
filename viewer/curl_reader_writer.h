#pragma once

// The scene-graph library's reader of "http://" addresses: models, tiles and images are downloaded
// into memory (or taken from the download cache) and handed to the library's reader for their
// extension. Only suite containers are accepted unless the options carry the plug-in string data
// "CurlReaderWriter" = "AcceptNonKVT". Paged nodes of a read model fetch their children from the
// same server, and with "LODRangeConversion" switch to distance ranges.

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/ref_ptr>
#include <osgDB/Options>
#include <osgDB/ReaderWriter>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/download.h"
#include "viewer/curl_cache.h"

namespace osg_curl {

// Largest file read from a server; the whole file is held in memory while it is read.
constexpr std::size_t kMaxModelDownloadBytes = std::size_t(1) << 30;
// Time-outs of one download, in seconds: reaching the server, and the whole transfer.
constexpr int kDownloadConnectTimeout = 30;
constexpr int kDownloadTransferTimeout = 900;

enum class ObjectKind { OBJECT = 0, ARCHIVE = 1, IMAGE = 2, HEIGHT_FIELD = 3, NODE = 4 };

class CURLReaderWriter : public osgDB::ReaderWriter {
 public:
  CURLReaderWriter();
  ~CURLReaderWriter() override;

  const char* className() const override { return "HTTP Protocol Model Reader"; }
  // Every server protocol comes here, so that no other plug-in downloads anything; only "http"
  // is read, the others are not handled.
  bool acceptsProtocol(const std::string& protocol) const override;

  ReadResult readObject(const std::string& address, const Options* options) const override;
  ReadResult readImage(const std::string& address, const Options* options) const override;
  ReadResult readHeightField(const std::string& address, const Options* options) const override;
  ReadResult readNode(const std::string& address, const Options* options) const override;

  ReadResult readFile(ObjectKind kind, const std::string& address, const Options* options) const;
  // The container check, then the inner reader on the stream.
  ReadResult readFile(ObjectKind kind, const osgDB::ReaderWriter& reader, std::istream& in,
                      const Options* options) const;

  // The download cache, created on first use; null once it could not be used.
  lvx::viewer::CURLCache* getCache() const;
  // The size limit the cache is made with (the viewer's setting).
  void setCacheSizeLimit(std::int64_t bytes) { cacheSizeLimit_ = bytes; }

  // The process's reader; null before registerHttpModelReader.
  static CURLReaderWriter* instance();

 private:
  KVT::Downloader& threadDownloader() const;

  mutable std::mutex downloadersLock_;
  mutable std::map<std::thread::id, std::unique_ptr<KVT::Downloader>> downloaders_;
  mutable std::atomic<bool> cacheEnabled_{true};
  std::atomic<std::int64_t> cacheSizeLimit_{lvx::viewer::CURLCacheOptions().sizeLimit};
  mutable std::unique_ptr<lvx::viewer::CURLCache> cache_;
  mutable std::atomic<lvx::viewer::CURLCache*> cachePointer_{nullptr};
  mutable std::mutex cacheLock_;
};

// Gives every paged node it reaches the options of the read that loaded it, so that its children
// come from the same server through this reader.
class CurlFileVisitor : public osg::NodeVisitor {
 public:
  explicit CurlFileVisitor(const osgDB::Options* options);
  void apply(osg::PagedLOD& node) override;

 private:
  osg::ref_ptr<const osgDB::Options> options_;
};

// Creates the process's reader and registers it with the library's registry, which also
// registers "http"; it must run before any read so that the library's own HTTP plug-in is never
// loaded. Later calls do nothing.
void registerHttpModelReader();

}  // namespace osg_curl
