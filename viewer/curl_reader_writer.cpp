/*
 * Serves reads of server addresses. The public read calls lead into one routine that picks the
 * inner reader by extension, takes the bytes from the cache or from the calling thread's
 * downloader, and parses them from memory. Bytes enter the cache only after they were parsed, and
 * a cached copy that fails to parse is removed and fetched again. A loaded node is then walked so
 * that the paged nodes it reaches carry the address folder in their options. The cache is shared
 * by all threads, while each thread has a downloader of its own.
 */
#include "viewer/curl_reader_writer.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "core/kvt_stream.h"
#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/formats/memory_streams.h"
#include "viewer/capped_buffer.h"
#include "viewer/scene_arguments.h"

namespace osg_curl {
namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

CURLReaderWriter* processReader = nullptr;

// The text before the last separator: the folder of an address.
std::string addressFolder(const std::string& address) {
  const auto separator = address.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : address.substr(0, separator);
}

std::string addressFileName(const std::string& address) {
  const auto separator = address.find_last_of("/\\");
  return separator == std::string::npos ? address : address.substr(separator + 1);
}

// The extension after the last dot of the file name, lower case.
std::string addressExtension(const std::string& address) {
  const std::string name = addressFileName(address);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : osgDB::convertToLowerCase(name.substr(dot + 1));
}

// Null options, or options without this entry, mean that only containers are accepted.
bool acceptsNonContainers(const osgDB::Options* options) {
  return options && options->getPluginStringData("CurlReaderWriter") == "AcceptNonKVT";
}

}  // namespace

CURLReaderWriter::CURLReaderWriter() {
  supportsProtocol("http", "Read from http port using libcurl.");
  // The registry's last resort for a server address is a reader of any extension ("*") that
  // takes its protocol; this one, so that the library's own HTTP plug-in is never loaded.
  supportsExtension("*", "Any file at a server address");
}

CURLReaderWriter::~CURLReaderWriter() {
  // The raw pointer is cleared before the cache it points to is destroyed.
  cachePointer_ = nullptr;
  cache_.reset();
  downloaders_.clear();
}

bool CURLReaderWriter::acceptsProtocol(const std::string&) const { return true; }

ReadResult CURLReaderWriter::readObject(const std::string& address, const Options* options) const {
  return readFile(ObjectKind::OBJECT, address, options);
}

ReadResult CURLReaderWriter::readImage(const std::string& address, const Options* options) const {
  return readFile(ObjectKind::IMAGE, address, options);
}

ReadResult CURLReaderWriter::readHeightField(const std::string& address,
                                             const Options* options) const {
  return readFile(ObjectKind::HEIGHT_FIELD, address, options);
}

ReadResult CURLReaderWriter::readNode(const std::string& address, const Options* options) const {
  return readFile(ObjectKind::NODE, address, options);
}

// The first check needs no lock, so reads pay for the mutex only until the cache exists. The flag
// is tested again under the lock because another thread may have failed to create the cache in the
// meantime.
lvx::viewer::CURLCache* CURLReaderWriter::getCache() const {
  if (!cacheEnabled_) return nullptr;
  if (auto* cache = cachePointer_.load()) return cache;
  std::lock_guard<std::mutex> guard(cacheLock_);
  if (!cacheEnabled_) return nullptr;
  if (!cache_) {
    lvx::viewer::CURLCacheOptions options;
    // The limit is copied once, here: setCacheSizeLimit has an effect only before the first call
    // that creates the cache.
    options.sizeLimit = cacheSizeLimit_;
    auto cache = std::make_unique<lvx::viewer::CURLCache>(options);
    if (!cache->enabled()) {
      OSG_WARN << "Cannot use WEB Cache" << std::endl;
      // The failure is remembered, so the warning is printed once per reader and later calls
      // return null without another try.
      cacheEnabled_ = false;
      return nullptr;
    }
    cache_ = std::move(cache);
    // Published last, so a thread that sees the pointer without the lock sees a finished cache.
    cachePointer_ = cache_.get();
  }
  return cache_.get();
}

KVT::Downloader& CURLReaderWriter::threadDownloader() const {
  // One serial downloader per thread: a downloader serves one transfer at a time.
  std::lock_guard<std::mutex> guard(downloadersLock_);
  // A map keeps its elements in place when others are inserted, so the returned reference stays
  // valid after the lock is released. Entries live until the reader is destroyed, and a new thread
  // that is given a finished thread's id takes over its downloader.
  std::unique_ptr<KVT::Downloader>& downloader = downloaders_[std::this_thread::get_id()];
  if (!downloader) {
    downloader = KVT::globalDownloadSettings().createDownloader(true, true, true);
    downloader->setTimeouts(kDownloadConnectTimeout, kDownloadTransferTimeout);
  }
  return *downloader;
}

ReadResult CURLReaderWriter::readFile(ObjectKind kind, const std::string& address,
                                      const Options* options) const {
  if (!lvx::viewer::isServerAddress(address)) return ReadResult::FILE_NOT_HANDLED;
  lvx::viewer::CURLCache* cache = getCache();
  const std::string key = address.substr(std::string("http://").size());

  // The reader is looked up before anything is fetched, so an address that no reader takes costs
  // no request.
  osgDB::ReaderWriter* reader =
      osgDB::Registry::instance()->getReaderWriterForExtension(addressExtension(address));
  if (!reader) {
    OSG_NOTICE << "Error: No ReaderWriter for file " << address << std::endl;
    return ReadResult::FILE_NOT_HANDLED;
  }

  // The changes below go to a copy, so the caller's options stay as they were. The path list is
  // replaced, not extended: CurlFileVisitor takes its front entry as the model's folder.
  osg::ref_ptr<Options> local =
      options ? static_cast<Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new Options;
  local->getDatabasePathList().clear();
  local->getDatabasePathList().push_back(addressFolder(address));
  local->setPluginStringData("STREAM_FILENAME", addressFileName(address));
  local->setPluginStringData("filename", address);

  // A cached copy that cannot be read is dropped and the file downloaded once more.
  for (bool cachedCopy = cache != nullptr;; cachedCopy = false) {
    std::string bytes;
    bool fromCache = false;
    // A cache miss goes on to the download in the same pass. A second pass happens only when a
    // cached copy was found but could not be read.
    if (cachedCopy) {
      std::ostringstream out;
      fromCache = cache->get(key, out);
      if (fromCache) bytes = out.str();
    }
    if (!fromCache) {
      lvx::viewer::CappedBuffer buffer(kMaxModelDownloadBytes);
      std::ostream sink(&buffer);
      const KVT::DownloadResult download = threadDownloader().download(address, sink);
      std::string message = download.message();
      // An overflow is tested first, so the caller is told the limit instead of the download's own
      // message: 2^30 bytes shifted by 20 gives "1024 MiB".
      if (buffer.overflowed()) {
        message =
            "The file is larger than " + std::to_string(kMaxModelDownloadBytes >> 20) + " MiB";
      } else if (download.status() == 3) {
        OSG_NOTICE << "Error: libcurl read error, file=" << address << " error = " << message
                   << std::endl;
      }
      if (buffer.overflowed() || !download.isSuccess()) {
        std::cerr << "Error: " << address << std::endl;
        return ReadResult(message);
      }
      bytes = buffer.bytes();
    }
    OSG_INFO << "CURL: ReadResult::FILE_LOADED " << std::endl;

    KVT::MemoryIstream in(bytes.data(), bytes.size());
    ReadResult result = readFile(kind, *reader, in, local.get());
    // Only this status condemns a cached copy; other results are returned as they are. After a
    // fresh download the error is returned at once, which ends the loop.
    if (result.status() == ReadResult::ERROR_IN_READING_FILE) {
      if (!fromCache) return result;
      cache->remove(key);
      continue;
    }
    // Only what was read whole is kept: an error page or a cut body is never served later.
    if (!fromCache && cache && result.success()) {
      // The reader has consumed the first stream, so the cache gets a new one over the same bytes.
      KVT::MemoryIstream stored(bytes.data(), bytes.size());
      cache->put(key, stored);
    }
    if (kind == ObjectKind::NODE && result.getNode()) {
      CurlFileVisitor visitor(local.get());
      result.getNode()->accept(visitor);
    }
    return result;
  }
}

ReadResult CURLReaderWriter::readFile(ObjectKind kind, const osgDB::ReaderWriter& reader,
                                      std::istream& in, const Options* options) const {
  if (!acceptsNonContainers(options)) {
    if (!KVT::readKVTInfo(in)) return ReadResult::ERROR_IN_READING_FILE;
    // The check has moved the read position and may have left the stream in a failed state, in
    // which seekg would do nothing; hence clear() comes first.
    in.clear();
    in.seekg(0);
  }
  switch (kind) {
    case ObjectKind::OBJECT:
      return reader.readObject(in, options);
    case ObjectKind::ARCHIVE:
      return reader.openArchive(in, options);
    case ObjectKind::IMAGE:
      return reader.readImage(in, options);
    case ObjectKind::HEIGHT_FIELD:
      return reader.readHeightField(in, options);
    case ObjectKind::NODE:
      return reader.readNode(in, options);
  }
  return ReadResult::FILE_NOT_HANDLED;
}

CURLReaderWriter* CURLReaderWriter::instance() { return processReader; }

CurlFileVisitor::CurlFileVisitor(const osgDB::Options* options)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), options_(options) {}

void CurlFileVisitor::apply(osg::PagedLOD& node) {
  node.setDatabaseOptions(const_cast<osgDB::Options*>(options_.get()));
  const osgDB::FilePathList& paths = options_->getDatabasePathList();
  const std::string folder = paths.empty() ? std::string() : paths.front();
  std::string path = node.getDatabasePath();
  if (!path.empty() && !lvx::viewer::isServerAddress(path)) {
    std::replace(path.begin(), path.end(), '\\', '/');
    node.setDatabasePath(folder + "/" + path);
  } else if (!path.empty() &&
             lvx::viewer::addressOrigin(path) != lvx::viewer::addressOrigin(folder)) {
    // A model names its children on its own server only.
    OSG_WARN << "Refused paged tiles outside the model's server: " << path << std::endl;
    node.setDatabasePath(folder + "/");
  }
  // Nodes below a paged node are visited only when its ranges were converted.
  if (KVT::convertPixelSizeRanges(node, *options_)) traverse(node);
}

void registerHttpModelReader() {
  // The static's initializer runs once, even with concurrent callers. The static ref_ptr keeps a
  // reference of its own, so processReader does not depend on the registry's.
  static const bool registered = [] {
    static osg::ref_ptr<CURLReaderWriter> reader = new CURLReaderWriter;
    osgDB::Registry::instance()->addReaderWriter(reader.get());
    processReader = reader.get();
    return true;
  }();
  (void)registered;
}

}  // namespace osg_curl
