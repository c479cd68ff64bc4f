/*
 * Turns polyhedron records into a PLY stream and saves them inside a container file. A writer is
 * used in one order: writeHeader, the vertices, the uv records of the textured form, the facets,
 * then finish. The header fixes the properties, and each record method tests the same format flags
 * again, so both must agree on order and width. Binary records gather in block_ and reach the
 * stream in large writes, while ASCII records go straight through ply_. savePolyhedronFile wraps
 * such a body in a container and turns the outcome into a message.
 */
#include "data/polyhedron_ply.h"

#include <locale>

#include "core/container_file.h"
#include "core/identity.h"
#include "core/path_utils.h"

namespace KVT {

namespace {
// Binary records are gathered into blocks of about this size before each write.
constexpr std::size_t kBlockSize = 1 << 20;
}  // namespace

PolyhedronPlyWriter::PolyhedronPlyWriter(std::ostream& out, const PolyhedronPlyFormat& format)
    : out_(out), format_(format) {
  // Binary records are copied from memory as they are, so the byte order comes from the host and
  // not from a conversion.
  ply_.setNativeLittleEndian();
}

bool PolyhedronPlyWriter::writeHeader(std::uint64_t vertexCount, std::uint64_t facetCount,
                                      std::uint64_t uvCount) {
  PlyElement vertex{"vertex", vertexCount, {}};
  // In binary this choice must match the casts in vertex(): 24 bytes of coordinates with double
  // precision, 12 without.
  const int32_t coordinate = format_.doublePrecision ? PlyDouble : PlyFloat;
  for (const char* name : {"x", "y", "z"})
    vertex.addProperty(PlyProperty::scalar(name, coordinate));
  if (format_.accuracy) vertex.addProperty(PlyProperty::scalar("accuracy", PlyFloat));
  if (format_.type) vertex.addProperty(PlyProperty::scalar("type", PlyUChar));
  PlyElement uv{"uv", uvCount, {}};
  uv.addProperty(PlyProperty::scalar("u", PlyFloat));
  uv.addProperty(PlyProperty::scalar("v", PlyFloat));
  PlyElement face{"face", facetCount, {}};
  face.addProperty(PlyProperty::list("vertex_indices", PlyUChar, PlyInt));
  if (format_.textured) {
    face.addProperty(PlyProperty::scalar("material", format_.wideMaterial ? PlyInt : PlyChar));
    face.addProperty(PlyProperty::list("uv_indices", PlyUChar, PlyInt));
  }
  // The record methods find their element by position: vertex is first, uv second when present,
  // and face last in both layouts.
  std::vector<PlyElement> elements = {vertex, face};
  if (format_.textured) elements = {vertex, uv, face};
  // A global locale with a decimal comma or digit grouping would otherwise change the numbers of
  // an ASCII file.
  out_.imbue(std::locale::classic());
  // Enough digits to read back the same float or double.
  out_.precision(format_.doublePrecision ? 17 : 9);
  if (!ply_.writeHeader(out_, elements, format_.binary ? PlyUnknownFormat : PlyAscii)) {
    std::cerr << "Output error" << std::endl;
    return false;
  }
  // A block is flushed after the record that fills it, so it can overshoot by one record. The
  // longest, a textured facet with 255 corners and 255 uv indices, takes 1 + 1020 + 4 + 1 + 1020 =
  // 2046 bytes, so the reserve is never outgrown.
  if (format_.binary) block_.reserve(kBlockSize + 4096);
  return true;
}

void PolyhedronPlyWriter::vertex(double x, double y, double z,
                                 const PolyhedronPlyVertexFields& fields) {
  if (format_.binary) {
    if (format_.doublePrecision) {
      append(x);
      append(y);
      append(z);
    } else {
      append(static_cast<float>(x));
      append(static_cast<float>(y));
      append(static_cast<float>(z));
    }
    if (format_.accuracy) append(fields.accuracy);
    if (format_.type) append(fields.type);
    flushBlock(kBlockSize);
    return;
  }
  const PlyElement& v = ply_.elements()[0];
  ply_.beginElement(v);
  ply_.writeValue(v.properties[0], x);
  ply_.writeValue(v.properties[1], y);
  ply_.writeValue(v.properties[2], z);
  // The place of "type" depends on "accuracy": property 4 when both are present, 3 when it stands
  // alone.
  std::size_t next = 3;
  if (format_.accuracy) ply_.writeValue(v.properties[next++], fields.accuracy);
  // std::uint8_t is a character type to the standard streams; the cast hands it over as a number.
  if (format_.type) ply_.writeValue(v.properties[next], static_cast<unsigned>(fields.type));
  ply_.endWrittenElement();
}

void PolyhedronPlyWriter::uv(float u, float v) {
  if (format_.binary) {
    append(u);
    append(v);
    flushBlock(kBlockSize);
    return;
  }
  // Index 1 is the uv element in the textured form alone; in the plain form it is the face
  // element.
  const PlyElement& element = ply_.elements()[1];
  ply_.beginElement(element);
  ply_.writeValue(element.properties[0], u);
  ply_.writeValue(element.properties[1], v);
  ply_.endWrittenElement();
}

void PolyhedronPlyWriter::texturedFacet(const std::int32_t* corners, std::size_t count,
                                        std::int32_t material, const std::int32_t* uvs,
                                        std::size_t uvCount) {
  if (format_.binary) {
    // The count is stored in one byte, so callers must keep it at 255 or less. writePolyhedronPly
    // checks this for all facets before it writes the header.
    append(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) append(corners[i]);
    if (format_.textured) {
      // Without wideMaterial the number must fit a signed byte, -128 to 127.
      if (format_.wideMaterial)
        append(material);
      else
        append(static_cast<std::int8_t>(material));
      append(static_cast<std::uint8_t>(uvCount));
      for (std::size_t i = 0; i < uvCount; ++i) append(uvs[i]);
    }
    flushBlock(kBlockSize);
    return;
  }
  const PlyElement& f = ply_.elements().back();
  ply_.beginElement(f);
  ply_.writeListCount(f.properties[0], count);
  for (std::size_t i = 0; i < count; ++i) ply_.writeListValue(f.properties[0], corners[i]);
  if (format_.textured) {
    ply_.writeValue(f.properties[1], material);
    ply_.writeListCount(f.properties[2], uvCount);
    for (std::size_t i = 0; i < uvCount; ++i) ply_.writeListValue(f.properties[2], uvs[i]);
  }
  ply_.endWrittenElement();
}

void PolyhedronPlyWriter::facet(const std::int32_t* corners, std::size_t count) {
  // In the plain form the last three arguments are ignored; in the textured form the face gets
  // material -1 and an empty uv list.
  texturedFacet(corners, count, -1, nullptr, 0);
}

void PolyhedronPlyWriter::flushBlock(std::size_t limit) {
  // With limit 0 the size test never holds, so the second test is what spares finish() a write of
  // nothing.
  if (block_.size() < limit || block_.empty()) return;
  out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
  block_.clear();
}

bool PolyhedronPlyWriter::finish() {
  flushBlock(0);
  // Stream errors stick, so a block write that failed earlier is still seen here, though the
  // record methods return nothing.
  return !out_.fail();
}

bool savePolyhedronFile(const std::filesystem::path& path,
                        const std::function<bool(std::ostream&)>& writePly) {
  std::cout << "Saving polyhedron to \"" << path.string() << "\"... " << std::flush;
  // Tested before the container is opened, so a wrong extension touches no file.
  if (lowerCaseExtension(path) != kvtExtension()) {
    std::cerr << "Bad file extension" << std::endl;
    return false;
  }
  // The flush brings a late write error, such as a full disk, into the result while the container
  // writer can still act on it.
  const FileWrite result = writeContainerFile(
      path, "ply", [&](std::ostream& out) { return writePly(out) && out.flush().good(); });
  switch (result) {
    case FileWrite::Done:
      return true;
    case FileWrite::CannotOpen:
      std::cerr << "Cannot open \"" << path.string() << "\"" << std::endl;
      break;
    case FileWrite::BadHeader:
      std::cerr << "Output error" << std::endl;
      break;
    case FileWrite::NotWritten:
      std::cerr << "Cannot write \"" << path.string() << "\"" << std::endl;
      break;
    case FileWrite::NotReplaced:
      std::cerr << "Cannot replace \"" << path.string() << "\"" << std::endl;
      break;
  }
  return false;
}

}  // namespace KVT
