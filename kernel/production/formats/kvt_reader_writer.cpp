/*
 * Reads and writes 3D scenes and images inside a container that records the payload's type, as a
 * reader and writer for OpenSceneGraph's registry. Reads by file name find and open the file, then
 * pass the stream to the overload that opens the container, looks at the recorded type, loads the
 * payload with its check and picks a parser. Writes go the other way: the payload is built in
 * memory, wrapped in a container, and, for a file name, passed through writePlainFile. Failures
 * come back as results with a status or a text. The registry finds the plug-in only after
 * registerModelFormats() has run.
 */
#include "kernel/production/formats/kvt_reader_writer.h"

#include <osg/Geode>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/InputStream>
#include <osgDB/OutputStream>
#include <osgDB/Registry>
#include <osgDB/fstream>

#include <charconv>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "core/container_file.h"
#include "core/kvt_stream.h"
#include "core/model_io_registry.h"
#include "data/mesh.h"
#include "kernel/production/formats/binary_iterators.h"
#include "kernel/production/formats/bounded_reading.h"
#include "kernel/production/formats/collada_writer.h"
#include "kernel/production/formats/memory_streams.h"
#include "kernel/production/formats/mesh_nodes.h"
#include "kernel/production/formats/model_payload.h"
#include "kernel/production/formats/octm_stream.h"

namespace KVT {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;
using WriteResult = osgDB::ReaderWriter::WriteResult;
using Options = osgDB::Options;

// Stream version of the scene streams inside containers: from version 99 on the library's binary
// stream seeks back, which an enciphered container cannot.
constexpr const char* kPayloadStreamVersion = "97";
// A ReadResult made from a text has the status ERROR_IN_READING_FILE, so returning this message
// also marks the read as failed.
constexpr const char* kDamaged = "Damaged 3D model file";

// Null options read the same as options without the key: both give an empty string.
std::string pluginString(const Options* options, const char* key) {
  return options ? options->getPluginStringData(key) : std::string();
}

// Callers change the copy for one call, and the caller's own options stay as they were. Null gives
// fresh options, so the result can be used without a check.
osg::ref_ptr<Options> copyOf(const Options* options) {
  return options ? static_cast<Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new Options;
}

// Null when no plug-in handles the extension; callers must check and answer with noPlugin().
osgDB::ReaderWriter* readerWriterFor(const char* extension) {
  return osgDB::Registry::instance()->getReaderWriterForExtension(extension);
}

std::string noPlugin(const char* extension) {
  return std::string("No plug-in for \"") + extension + "\" files";
}

// The binary header at the front of a payload: 0 none, 1 in our byte order, 2 swapped.
int binaryHeaderOf(const char* data, std::size_t size) {
  // Both header words must be present, so a payload of 7 bytes counts as having no header. The
  // words are copied out because the data need not be aligned for 32-bit access.
  if (size < 8) return 0;
  std::uint32_t low = 0, high = 0;
  std::memcpy(&low, data, 4);
  std::memcpy(&high, data + 4, 4);
  if (low == kBinaryHeaderLow && high == kBinaryHeaderHigh) return 1;
  // Both halves must match in the same byte order; one that matches alone, or a mixture of orders,
  // gives 0.
  if (low == __builtin_bswap32(kBinaryHeaderLow) && high == __builtin_bswap32(kBinaryHeaderHigh))
    return 2;
  return 0;
}

// Whether the stream type word after a binary header names a type the stream library knows: it
// stores the word into its type enumeration without looking.
bool knownStreamType(const char* data, std::size_t size, int header) {
  // Without a header, or with fewer than 12 bytes, there is no type word to judge, and the
  // decision is left to the later reading steps.
  if (header == 0 || size < 12) return true;
  std::uint32_t word = 0;
  std::memcpy(&word, data + 8, 4);
  // The word follows the 8 header bytes and has the same byte order as they do, so it must be
  // swapped before the comparison.
  if (header == 2) word = __builtin_bswap32(word);
  // READ_OBJECT is the last value of the enumeration, 3, so a word of 4 is refused. A word of 0
  // passes here, and readBinaryStream() turns it away as READ_UNKNOWN.
  return word <= osgDB::InputStream::READ_OBJECT;
}

// The container's whole payload, refused when its recorded check does not match.
struct Payload {
  // Parsers get pointers into these bytes, so the payload must stay alive and unchanged until they
  // return.
  std::vector<char> bytes;
};

// Only PayloadCheck::Fails refuses the bytes. Every other outcome lets them through, so the
// parsers must still cope with damaged input.
bool readPayload(KVTIstream& container, const KVTInfo& info, Payload& payload) {
  if (!container.readAll(payload.bytes)) return false;
  return checkPayload(info, payload.bytes) != PayloadCheck::Fails;
}

// Joins what went wrong with the place in the stream: error "E" in field "F" gives "E At F".
std::string exceptionText(const osgDB::InputException* e) {
  return e->getError() + " At " + e->getField();
}
std::string exceptionText(const osgDB::OutputException* e) {
  return e->getError() + " At " + e->getField();
}

constexpr const char* kNodeInItself = "A node of the scene is among its own children";

// Runs a parser and turns a std::exception into a failed result, for example std::bad_alloc after
// a damaged size. All parsing has to happen inside the callable, because anything thrown outside
// it reaches the caller of the plug-in.
template <class Read>
ReadResult guarded(Read&& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    // A stream that ends too early, or whose sizes the memory cannot hold.
    return ReadResult(std::string("Cannot read the 3D model: ") + e.what());
  }
}

// A native binary stream read through our own iterator.
ReadResult readBinaryStream(const char* data, std::size_t size, bool swap, const Options* options,
                            bool asNode) {
  // The stream library keeps a failure as an exception object on the stream instead of throwing
  // it. It is therefore asked for after each step, since going on after a failed step would parse
  // from a wrong position.
  osgDB::InputStream is(options);
  // Set up before the first byte is read. Being declared after the stream, it is also destroyed
  // before it, on the early returns too.
  const NodeCycleBreaker cycles(is);
  osg::ref_ptr<MemoryInputIterator> iterator = new MemoryInputIterator(data, size, swap);
  const osgDB::InputStream::ReadType type = is.start(iterator.get());
  // A node may come from a scene or an object stream. An image stream gets through only when the
  // caller asked for any object.
  if (type == osgDB::InputStream::READ_UNKNOWN ||
      (asNode && type != osgDB::InputStream::READ_SCENE &&
       type != osgDB::InputStream::READ_OBJECT)) {
    if (is.getException()) return ReadResult(exceptionText(is.getException()));
    return ReadResult::FILE_NOT_HANDLED;
  }
  // Needed for uncompressed streams as well: it consumes the compressor's name, which stands
  // before the object in either case.
  is.decompress();
  if (is.getException()) return ReadResult(exceptionText(is.getException()));
  osg::ref_ptr<osg::Object> object = is.readObject();
  if (is.getException()) return ReadResult(exceptionText(is.getException()));
  if (breakNodeCycles(is)) throw StreamDamage(kNodeInItself);
  if (!asNode) return ReadResult(object.get());
  // An object stream can hold something other than a node, or nothing; both end as
  // FILE_NOT_HANDLED.
  osg::Node* node = dynamic_cast<osg::Node*>(object.get());
  if (!node) return ReadResult::FILE_NOT_HANDLED;
  return ReadResult(node);
}

// An "osgb" payload: binary ones through our iterator, which stops at their end and lets the
// geometries be read with bounds (a recorded check proves no origin: a server can record one for
// any bytes); text ones through the native plug-in.
ReadResult readNativePayload(const Payload& payload, const Options* options, bool asNode) {
  const char* data = payload.bytes.data();
  const std::size_t size = payload.bytes.size();
  // The header decides the route, and the type word is checked before the stream library sees it.
  const int header = binaryHeaderOf(data, size);
  if (!knownStreamType(data, size, header)) return ReadResult::FILE_NOT_HANDLED;
  // Models are written as binary streams. The stream library's XML reader, which it takes for a
  // payload that begins so, can grow to gigabytes on a few hundred damaged bytes.
  if (header == 0 && size >= 5 && std::memcmp(data, "<?xml", 5) == 0)
    return ReadResult::FILE_NOT_HANDLED;
  // The iterator starts behind the header, at the type word: of a payload of 100 bytes it gets the
  // 92 from offset 8 on.
  if (header != 0)
    return guarded(
        [&] { return readBinaryStream(data + 8, size - 8, header == 2, options, asNode); });
  // The native plug-in is looked up by its text extension, but it serves the library's other
  // native forms too.
  osgDB::ReaderWriter* native = readerWriterFor("osgt");
  if (!native) return ReadResult(noPlugin("osgt"));
  osg::ref_ptr<Options> local = copyOf(options);
  // The payload says what it is; the caller's choice of text or binary does not apply to it.
  local->setPluginStringData("fileType", "");
  MemoryIstream in(data, size);
  return asNode ? native->readNode(in, local.get()) : native->readObject(in, local.get());
}

// Only announces the two extensions to the model registry; the reading and writing are done by
// KVTReaderWriter.
class KVTModelFormat : public ModelReaderWriter {
 public:
  std::vector<std::pair<std::string, std::string>> supportedExtensions() const override {
    return {{"kvt", "3D model intermediate file format"}, {"lvx", "3D model file format"}};
  }
};

// Adds the plug-in to the scene library's registry and the format to the model registry. The
// members keep both registered objects alive, and are built in the order of their declaration,
// before the constructor's body runs.
struct ModelFormatsRegistration {
  ModelFormatsRegistration()
      : readerWriter(new KVTReaderWriter), model(std::make_shared<KVTModelFormat>()) {
    osgDB::Registry::instance()->addReaderWriter(readerWriter.get());
    // The LOD tree export writes its nodes as COLLADA files.
    registerColladaWriter();
  }
  osg::ref_ptr<KVTReaderWriter> readerWriter;
  ModelReaderWriterRegistration model;
};

}  // namespace

// The extensions listed here are what other code can query, and the serializers are installed here
// so that they are in place before the plug-in handles a compressed mesh.
KVTReaderWriter::KVTReaderWriter() {
  supportsExtension("kvt", "3D model intermediate file format");
  supportsExtension("lvx", "3D model file format");
  installOctmGeometrySerializers();
}

// Case does not matter, so "LVX" and "lvx" are both accepted.
bool KVTReaderWriter::acceptsExtension(const std::string& extension) const {
  const std::string lower = osgDB::convertToLowerCase(extension);
  return lower == "kvt" || lower == "lvx";
}

// The container's type is checked before the payload is loaded, so an unsupported file costs no
// large read.
osgDB::ReaderWriter::ReadResult KVTReaderWriter::readNode(std::istream& in,
                                                          const Options* options) const {
  KVTInfo info;
  KVTIstream container(in, info, "");
  if (container.fail()) return ReadResult::ERROR_IN_READING_FILE;
  // A container without a recorded type gives an empty string, which matches none of the supported
  // types.
  const std::string type = info.FileType.value_or("");
  if (type != "osgb" && type != "ply" && type != "octm") {
    std::cerr << "Unsupported 3D model node" << std::endl;
    return ReadResult::FILE_NOT_HANDLED;
  }
  Payload payload;
  if (!readPayload(container, info, payload)) return ReadResult(kDamaged);
  return guarded([&]() -> ReadResult {
    if (type == "osgb") return readNativePayload(payload, options, true);
    if (type == "octm") return readOctmPayload(payload.bytes.data(), payload.bytes.size(), options);
    Mesh mesh;
    MemoryIstream body(payload.bytes.data(), payload.bytes.size());
    // The indices are checked before a scene is made of them: a face 0 1 7 over three vertices is
    // refused here, where it would otherwise point outside the vertex array.
    if (!mesh.readPly(body) || !mesh.checkConsistency(&std::cerr))
      return ReadResult("Access denied");
    // Set by the overload that takes a file name. A caller with only a stream has no such entry,
    // and the mesh then gets an empty path.
    const void* data = options ? options->getPluginData("fileName") : nullptr;
    const auto* path = static_cast<const std::string*>(data);
    osg::ref_ptr<osg::Node> node =
        toNode(mesh, path ? std::filesystem::u8path(*path) : std::filesystem::path());
    if (!node) return ReadResult("Cannot make a scene of the mesh");
    return ReadResult(node.get());
  });
}

// Takes the same steps as readNode() but does not accept "octm", whose streams are read only as
// nodes. An "osgb" payload may hold any object here, and a "ply" payload becomes a geode.
osgDB::ReaderWriter::ReadResult KVTReaderWriter::readObject(std::istream& in,
                                                            const Options* options) const {
  KVTInfo info;
  KVTIstream container(in, info, "");
  if (container.fail()) return ReadResult::ERROR_IN_READING_FILE;
  const std::string type = info.FileType.value_or("");
  if (type != "osgb" && type != "ply") {
    std::cerr << "Unsupported 3D model object" << std::endl;
    return ReadResult::FILE_NOT_HANDLED;
  }
  Payload payload;
  if (!readPayload(container, info, payload)) return ReadResult(kDamaged);
  return guarded([&]() -> ReadResult {
    if (type == "osgb") return readNativePayload(payload, options, false);
    MemoryIstream body(payload.bytes.data(), payload.bytes.size());
    return readPlyGeode(body);
  });
}

osgDB::ReaderWriter::ReadResult KVTReaderWriter::readImage(std::istream& in,
                                                           const Options* options) const {
  KVTInfo info;
  KVTIstream container(in, info, "");
  if (container.fail()) return ReadResult::ERROR_IN_READING_FILE;
  const std::string type = info.FileType.value_or("");
  // The recorded type doubles as the extension by which the image plug-in is looked up below.
  if (type != "png" && type != "jpg") {
    std::cerr << "Unsupported 3D model image" << std::endl;
    return ReadResult::FILE_NOT_HANDLED;
  }
  Payload payload;
  if (!readPayload(container, info, payload)) return ReadResult(kDamaged);
  osgDB::ReaderWriter* images = readerWriterFor(type.c_str());
  if (!images) return ReadResult(noPlugin(type.c_str()));
  MemoryIstream body(payload.bytes.data(), payload.bytes.size());
  return guarded([&] { return images->readImage(body, options); });
}

// For a bare compressed stream with no container around it, so there is no recorded type or check
// to test before parsing.
osgDB::ReaderWriter::ReadResult KVTReaderWriter::readOctmNode(std::istream& in,
                                                              const Options* options) const {
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return guarded([&] { return readOctmPayload(bytes.data(), bytes.size(), options); });
}

osgDB::ReaderWriter::ReadResult KVTReaderWriter::readOctmPayload(const char* data, std::size_t size,
                                                                 const Options* options) const {
  const int header = binaryHeaderOf(data, size);
  // This form exists only as a binary stream, so there is no fallback to a text reader.
  if (header == 0) return ReadResult::FILE_NOT_HANDLED;
  if (header == 1) {
    OSG_INFO << "Reading OpenSceneGraph binary file with the same endian as this computer."
             << std::endl;
  } else {
    OSG_INFO << "Reading OpenSceneGraph binary file with the different endian to this computer, "
                "doing byte swap."
             << std::endl;
  }
  // Takes the place of the plain InputStream in readBinaryStream(); the steps and their order are
  // otherwise the same.
  InputStreamOCTM is(options);
  const NodeCycleBreaker cycles(is);
  osg::ref_ptr<MemoryInputIterator> iterator =
      new MemoryInputIterator(data + 8, size - 8, header == 2);
  // Only whole scenes are accepted; an object stream, which readBinaryStream() would take, is not
  // handled here.
  if (is.start(iterator.get()) != osgDB::InputStream::READ_SCENE) {
    if (is.getException()) return ReadResult(exceptionText(is.getException()));
    return ReadResult::FILE_NOT_HANDLED;
  }
  is.decompress();
  if (is.getException()) return ReadResult(exceptionText(is.getException()));
  osg::ref_ptr<osg::Object> object = is.readObject();
  if (is.getException()) return ReadResult(exceptionText(is.getException()));
  if (breakNodeCycles(is)) throw StreamDamage(kNodeInItself);
  return ReadResult(dynamic_cast<osg::Node*>(object.get()));
}

// The scene is first written completely into memory. A failure up to that point leaves the output
// stream untouched.
osgDB::ReaderWriter::WriteResult KVTReaderWriter::writeNode(const osg::Node& node,
                                                            std::ostream& out,
                                                            const Options* options) const {
  if (out.fail()) return WriteResult::ERROR_IN_WRITING_FILE;
  const std::string method = pluginString(options, "compression_method");
  // A missing method and "none" both mean the native stream; any other text selects the compressed
  // form.
  const bool compressed = !method.empty() && method != "none";
  StringOstream payload;
  WriteResult result = WriteResult::ERROR_IN_WRITING_FILE;
  if (compressed) {
    result = writeOctmNode(node, payload, options);
  } else {
    osgDB::ReaderWriter* native = readerWriterFor("osgt");
    if (!native) return WriteResult(noPlugin("osgt"));
    osg::ref_ptr<Options> local = copyOf(options);
    // Set on the copy, and overrides a version the caller may have chosen, because the payload has
    // to be written without seeking back.
    local->setPluginStringData("TargetFileVersion", kPayloadStreamVersion);
    result = native->writeNode(node, payload, local.get());
  }
  if (result.status() != WriteResult::FILE_SAVED) return result;
  // The type recorded here is what readNode() later uses to pick the parser, so it must agree with
  // the branch taken above.
  if (payload.fail() ||
      !writeCheckedContainer(out, compressed ? "octm" : "osgb", payload.data(), payload.size()))
    return WriteResult::ERROR_IN_WRITING_FILE;
  return result;
}

osgDB::ReaderWriter::WriteResult KVTReaderWriter::writeOctmNode(const osg::Node& node,
                                                                std::ostream& out,
                                                                const Options* options) const {
  // A geometry without triangles has no mesh to store, and a stream cannot skip a record.
  const osg::ref_ptr<const osg::Node> scene = withoutEmptyGeometries(node);
  // Written in this machine's byte order. A reader of the other order finds both words swapped,
  // and binaryHeaderOf() returns 2.
  const std::uint32_t header[2] = {kBinaryHeaderLow, kBinaryHeaderHigh};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  osg::ref_ptr<BinaryOutputIterator> iterator = new BinaryOutputIterator(&out);
  osg::ref_ptr<Options> local = copyOf(options);
  local->setPluginStringData("TargetFileVersion", kPayloadStreamVersion);
  OutputStreamOCTM os(local.get());
  // The order is fixed: start() writes the type word, writeObject() the scene, and compress()
  // passes on what was held back when a compressor is in use. As in reading, failures are kept on
  // the stream and asked for after each step.
  os.start(iterator.get(), osgDB::OutputStream::WRITE_SCENE);
  if (os.getException()) return WriteResult(exceptionText(os.getException()));
  os.writeObject(scene.get());
  if (os.getException()) return WriteResult(exceptionText(os.getException()));
  os.compress(&out);
  if (os.getException()) return WriteResult(exceptionText(os.getException()));
  // Flushed before the last look at the output stream, so that a failure in these final bytes
  // still counts.
  iterator->flush();
  // The schema is an extra file, written only when the options name one; if it cannot be opened,
  // the result of the write is not affected.
  if (!os.getSchemaName().empty()) {
    osgDB::ofstream schema(os.getSchemaName().c_str(), std::ios::out);
    if (!schema.fail()) os.writeSchema(schema);
  }
  return out.fail() ? WriteResult::ERROR_IN_WRITING_FILE : WriteResult::FILE_SAVED;
}

// Stores the image as JPEG whatever it was before, so pixels may change slightly. As with scenes,
// nothing reaches the output until the encoding has succeeded.
osgDB::ReaderWriter::WriteResult KVTReaderWriter::writeImage(const osg::Image& image,
                                                             std::ostream& out,
                                                             const Options* options) const {
  if (out.fail()) return WriteResult::ERROR_IN_WRITING_FILE;
  osgDB::ReaderWriter* jpeg = readerWriterFor("jpg");
  if (!jpeg) return WriteResult(noPlugin("jpg"));
  StringOstream payload;
  WriteResult result = jpeg->writeImage(image, payload, options);
  if (result.status() != WriteResult::FILE_SAVED) return result;
  if (payload.fail() || !writeCheckedContainer(out, "jpg", payload.data(), payload.size()))
    return WriteResult::ERROR_IN_WRITING_FILE;
  return result;
}

namespace {

// The stream form of a write into the file through its ".part" file.
template <class WriteStream>
osgDB::ReaderWriter::WriteResult writeFile(const std::string& fileName, WriteStream&& write) {
  // Starts as a failure, so the answer is still right when the file cannot be opened and the
  // callable never runs.
  WriteResult result = WriteResult::ERROR_IN_WRITING_FILE;
  const FileWrite written =
      writePlainFile(std::filesystem::u8path(fileName), [&](std::ostream& out) {
        result = write(out);
        // Tells writePlainFile whether the contents are complete.
        return result.status() == WriteResult::FILE_SAVED;
      });
  if (written == FileWrite::Done) return result;
  // If the scene or image was written but the file was not finished, the success must not be
  // returned and becomes a write error. Otherwise the writer's own result goes back, with its
  // message.
  return result.status() == WriteResult::FILE_SAVED
             ? WriteResult(WriteResult::ERROR_IN_WRITING_FILE)
             : result;
}

}  // namespace

// The extension only decides whether the name is accepted; ".kvt" and ".lvx" files get the same
// contents.
osgDB::ReaderWriter::WriteResult KVTReaderWriter::writeNode(const osg::Node& node,
                                                            const std::string& fileName,
                                                            const Options* options) const {
  if (!acceptsExtension(osgDB::getFileExtension(fileName))) return WriteResult::FILE_NOT_HANDLED;
  return writeFile(fileName, [&](std::ostream& out) { return writeNode(node, out, options); });
}

osgDB::ReaderWriter::WriteResult KVTReaderWriter::writeImage(const osg::Image& image,
                                                             const std::string& fileName,
                                                             const Options* options) const {
  if (!acceptsExtension(osgDB::getFileExtension(fileName))) return WriteResult::FILE_NOT_HANDLED;
  return writeFile(fileName, [&](std::ostream& out) { return writeImage(image, out, options); });
}

osgDB::ReaderWriter::ReadResult KVTReaderWriter::readNode(const std::string& fileName,
                                                          const Options* options) const {
  // An address whose protocol is registered is left to the plug-in for that protocol; with an
  // unregistered one the text is treated as an ordinary file name.
  if (osgDB::containsServerAddress(fileName) &&
      osgDB::Registry::instance()->isProtocolRegistered(osgDB::getServerProtocol(fileName)))
    return ReadResult::FILE_NOT_HANDLED;
  if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
    return ReadResult::FILE_NOT_HANDLED;
  const std::string found = osgDB::findDataFile(fileName, options);
  if (found.empty()) return ReadResult::FILE_NOT_FOUND;

  osg::ref_ptr<Options> local = copyOf(options);
  // The search list is replaced by the folder of the file found, so names inside
  // "/data/a/tile.lvx" are looked up in "/data/a" and not in the caller's folders.
  local->getDatabasePathList().clear();
  local->getDatabasePathList().push_back(osgDB::getFilePath(found));
  osgDB::ifstream in(found.c_str(), std::ios::in | std::ios::binary);
  if (!in) return ReadResult::FILE_NOT_FOUND;
  // Passes the address of a local string, without ownership. The stream overload reads it for
  // "ply" payloads.
  local->setPluginData("fileName", const_cast<std::string*>(&found));
  ReadResult result = readNode(in, local.get());
  // The text lives only as long as this call: the options outlive it on the paged nodes.
  local->removePluginData("fileName");
  if (result.status() == ReadResult::ERROR_IN_READING_FILE) return result;
  // Runs after the file name has been removed from the options, because the visitor hands these
  // same options to the paged nodes, which keep them for loading their children.
  if (osg::Node* node = result.getNode()) {
    KVTNodeVisitor visitor(local.get());
    node->accept(visitor);
  }
  return result;
}

osgDB::ReaderWriter::ReadResult KVTReaderWriter::readObject(const std::string& fileName,
                                                            const Options* options) const {
  if (osgDB::containsServerAddress(fileName) &&
      osgDB::Registry::instance()->isProtocolRegistered(osgDB::getServerProtocol(fileName)))
    return ReadResult::FILE_NOT_HANDLED;
  if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
    return ReadResult::FILE_NOT_HANDLED;
  const std::string found = osgDB::findDataFile(fileName, options);
  if (found.empty()) return ReadResult::FILE_NOT_FOUND;
  osg::ref_ptr<Options> local = copyOf(options);
  // Unlike readNode(), this keeps the caller's folders and only puts the file's own folder before
  // them.
  local->getDatabasePathList().push_front(osgDB::getFilePath(found));
  osgDB::ifstream in(found.c_str(), std::ios::in | std::ios::binary);
  if (!in) return ReadResult::FILE_NOT_FOUND;
  return readObject(in, local.get());
}

osgDB::ReaderWriter::ReadResult KVTReaderWriter::readImage(const std::string& fileName,
                                                           const Options* options) const {
  // Images are read from ".kvt" files only, although writeImage() accepts both extensions.
  if (osgDB::getLowerCaseFileExtension(fileName) != "kvt") return ReadResult::FILE_NOT_HANDLED;
  const std::string found = osgDB::findDataFile(fileName, options);
  if (found.empty()) return ReadResult::FILE_NOT_FOUND;
  osgDB::ifstream in(found.c_str(), std::ios::in | std::ios::binary);
  if (!in) return ReadResult::FILE_NOT_FOUND;
  return readImage(in, options);
}

KVTNodeVisitor::KVTNodeVisitor(const osgDB::Options* options)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), options_(options) {}

// Gives the node the options its children will be loaded with. The walk goes below it only when
// range conversion was asked for; otherwise it stops here.
void KVTNodeVisitor::apply(osg::PagedLOD& node) {
  node.setDatabaseOptions(const_cast<osgDB::Options*>(options_.get()));
  if (convertPixelSizeRanges(node, *options_)) traverse(node);
}

// Returns whether conversion was asked for, not whether this node changed: a node already in
// distance mode is left alone and still gives true.
bool convertPixelSizeRanges(osg::PagedLOD& node, const osgDB::Options& options) {
  const std::string text = options.getPluginStringData("LODRangeConversion");
  if (text.empty()) return false;
  if (node.getRangeMode() == osg::LOD::PIXEL_SIZE_ON_SCREEN) {
    // A leading decimal number in the "C" form, 0 when there is none.
    std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    // std::from_chars accepts neither leading white space nor a plus sign, so both are skipped
    // first: " +2.5" gives 2.5. It also ignores the locale, so the decimal point is always a dot.
    if (start != std::string::npos && text[start] == '+') ++start;
    double value = 0;
    if (start != std::string::npos)
      std::from_chars(text.data() + start, text.data() + text.size(), value);
    const float factor = static_cast<float>(value * node.getRadius());
    for (unsigned int i = 0; i < node.getNumRanges(); ++i) {
      const float minimum = node.getMinRange(i);
      const float maximum = node.getMaxRange(i);
      // Size on screen falls with distance, so the bounds change places. With a value of 1000 and
      // a radius of 10 the factor is 10000: pixels from 100 to 1e30 become distances from 0 to
      // 100, and pixels from 0 to 100 become 100 to 1e30. The two tests keep an open end open and
      // avoid dividing by zero.
      const float newMinimum = maximum > 1e20f ? 0.0f : factor / maximum;
      const float newMaximum = minimum == 0.0f ? 1e30f : factor / minimum;
      node.setRange(i, newMinimum, newMaximum);
    }
    // Changing the mode also keeps a second call from converting the same ranges again.
    node.setRangeMode(osg::LOD::DISTANCE_FROM_EYE_POINT);
  }
  return true;
}

// The static local is built on the first call, once even with several threads; later calls do
// nothing.
void registerModelFormats() { static const ModelFormatsRegistration registration; }

}  // namespace KVT
