/*
 * Reads an OBJ text into a halfedge polyhedron, checks it, and writes polyhedrons as PLY. The
 * import hands a reader object to the polyhedron's delegate(), which lets it fill the halfedge
 * structure through CGAL's builder. Facets that would spoil the mesh are dropped and counted,
 * while unreadable statements and references out of range fail the whole import. Only a structure
 * that passes the checks afterwards gets its border normalized and its vertices numbered.
 */
#include "kernel/reconstruction/touchup_polyhedron.h"

#include <CGAL/HalfedgeDS_const_decorator.h>
#include <CGAL/Polyhedron_incremental_builder_3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "core/path_utils.h"
#include "data/ply_stream.h"
#include "data/polyhedron_ply.h"

namespace KVT {

namespace {

using HDS = TouchupPolyhedron::HalfedgeDS;

// The carriage return counts as a blank because getline leaves it at the end of lines written with
// CRLF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

const char* skipBlanks(const char* at, const char* end) {
  while (at != end && isBlank(*at)) ++at;
  return at;
}

const char* skipWord(const char* at, const char* end) {
  while (at != end && !isBlank(*at)) ++at;
  return at;
}
using Point = TouchupKernel::Point_3;

// Reads the OBJ statements "v" and "f" into a halfedge structure through CGAL's incremental
// builder; see importPolyhedron for what is dropped and what fails.
class ReadPolyhedronOBJ : public CGAL::Modifier_base<HDS> {
 public:
  explicit ReadPolyhedronOBJ(std::istream& input) : input_(input) {}

  void operator()(HDS& hds) override;
  void printWarnings() const;
  bool failed() const { return error_; }

 private:
  using Builder = CGAL::Polyhedron_incremental_builder_3<HDS>;
  using Triple = std::array<std::uint64_t, 3>;

  void addTriangle(Builder& builder, std::set<Triple>& triples, std::uint64_t a, std::uint64_t b,
                   std::uint64_t c);
  bool readVertex(const char* at, const char* end, Builder& builder);
  bool readFacet(const char* at, const char* end, Builder& builder, std::set<Triple>& triples);

  std::istream& input_;
  // Vertices read so far. Facets are checked against it as they come, so a facet can only use
  // vertices that stand above it in the file.
  std::uint64_t vertexCount_ = 0;
  int repeatedVertex_ = 0;
  int duplicates_ = 0;
  int manifoldness_ = 0;
  int notTriangleOrQuad_ = 0;
  bool error_ = false;
  std::string failure_;  // a statement that cannot be read
};

void ReadPolyhedronOBJ::operator()(HDS& hds) {
  hds.clear();
  // The flag makes the builder print its own errors.
  Builder builder(hds, true);
  // The sizes are only hints for reserving memory, and they are not known before the file is read.
  builder.begin_surface(0, 0, 0, Builder::RELATIVE_INDEXING);
  std::set<Triple> triples;
  std::string line;
  std::uint64_t number = 0;
  while (std::getline(input_, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const char* at = line.data();
    const char* end = at + line.size();
    at = skipBlanks(at, end);
    const char* word = at;
    at = skipWord(at, end);
    const std::size_t length = static_cast<std::size_t>(at - word);
    // Only the one-letter words "v" and "f" are read. Blank lines, "vn", "vt", "usemtl" and the
    // like count as read and are skipped.
    const bool read = length != 1      ? true
                      : word[0] == 'v' ? readVertex(at, end, builder)
                      : word[0] == 'f' ? readFacet(at, end, builder, triples)
                                       : true;
    if (!read) {
      std::cerr << "Error: line " << number << " of the OBJ file: " << failure_ << std::endl;
      error_ = true;
      break;
    }
  }
  // Removes vertices that no kept facet uses, including those left alone by dropped facets. Vertex
  // positions in the polyhedron can therefore differ from the OBJ numbers.
  if (!error_ && !builder.error()) builder.remove_unconnected_vertices();
  if (error_ || builder.error()) {
    // The old content was cleared at the start, so a failed read leaves the polyhedron empty.
    builder.rollback();
    error_ = true;
  }
  builder.end_surface();
}

bool ReadPolyhedronOBJ::readVertex(const char* at, const char* end, Builder& builder) {
  double xyz[3] = {0, 0, 0};
  for (double& value : xyz) {
    at = skipBlanks(at, end);
    // from_chars does not accept a leading plus sign.
    if (at != end && *at == '+') ++at;
    const auto result = std::from_chars(at, end, value);
    // from_chars accepts "inf" and "nan", hence the finite test. The last condition refuses a
    // number with text stuck to it, such as "1.5abc". Anything after the third coordinate is
    // ignored.
    if (result.ec != std::errc() || !std::isfinite(value) ||
        (result.ptr != end && !isBlank(*result.ptr))) {
      failure_ = "a vertex needs three finite coordinates";
      return false;
    }
    at = result.ptr;
  }
  builder.add_vertex(Point(xyz[0], xyz[1], xyz[2]));
  ++vertexCount_;
  return true;
}

bool ReadPolyhedronOBJ::readFacet(const char* at, const char* end, Builder& builder,
                                  std::set<Triple>& triples) {
  std::array<std::uint64_t, 4> refs{};
  std::size_t count = 0;
  while ((at = skipBlanks(at, end)) != end) {
    const char* token = at;
    at = skipWord(at, end);
    if (*token == '#') break;  // the rest of the line is a comment
    // Relative references such as "-1" are refused here, as they do not start with a digit.
    if (*token < '0' || *token > '9') {
      failure_ = "the facet reference \"" +
                 std::string(token, std::min<std::size_t>(32, std::size_t(at - token))) +
                 "\" is not a vertex number";
      return false;
    }
    std::uint64_t value = 0;
    for (const char* c = token; c != at; ++c) {
      // Stops at the slash, so "12/5/7" gives 12, stored as index 11; texture and normal numbers
      // are not used.
      if (*c < '0' || *c > '9') break;
      // Beyond any vertex count: clamp, the range check refuses it.
      value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + std::uint64_t(*c - '0');
    }
    if (count < refs.size()) refs[count] = value - 1;  // 0 wraps, out of every range
    // Counts past the four stored references, so that a pentagon is not taken for a quad.
    ++count;
  }
  if (count == 3) {
    addTriangle(builder, triples, refs[0], refs[1], refs[2]);
  } else if (count == 4) {
    // Splits the quad along its first diagonal: "f 1 2 3 4" becomes (0, 1, 2) and (0, 2, 3), both
    // keeping the quad's orientation. Each half is then kept or dropped on its own.
    addTriangle(builder, triples, refs[0], refs[1], refs[2]);
    addTriangle(builder, triples, refs[0], refs[2], refs[3]);
  } else {
    ++notTriangleOrQuad_;
  }
  return true;
}

void ReadPolyhedronOBJ::addTriangle(Builder& builder, std::set<Triple>& triples, std::uint64_t a,
                                    std::uint64_t b, std::uint64_t c) {
  // The sorted copy serves only as a key; the builder gets a, b, c in file order, which carries
  // the orientation. Facets (0, 1, 2) and (2, 1, 0) share a key, so the second is a duplicate even
  // though it faces the other way.
  Triple triple{a, b, c};
  std::sort(triple.begin(), triple.end());
  if (triple[0] == triple[1] || triple[1] == triple[2]) {
    ++repeatedVertex_;
    return;
  }
  // The key is recorded before the manifold test, so a repeat of a facet dropped there counts as a
  // duplicate.
  if (!triples.insert(triple).second) {
    ++duplicates_;
    return;
  }
  // The builder's error is turned into a failed import once the reading loop ends.
  if (builder.error()) return;
  const bool inRange = a < vertexCount_ && b < vertexCount_ && c < vertexCount_;
  if (inRange) {
    const std::size_t facet[3] = {std::size_t(a), std::size_t(b), std::size_t(c)};
    // Asks first whether the facet fits, because adding one that does not would put the builder in
    // error and lose the whole model. Earlier facets win, so the result depends on the file's
    // order.
    if (!builder.test_facet(facet, facet + 3)) {
      ++manifoldness_;
      return;
    }
  }
  builder.begin_facet();
  for (const std::uint64_t v : {a, b, c}) {
    // An index beyond size_t would wrap; give the builder one it refuses.
    builder.add_vertex_to_facet(v < vertexCount_ ? std::size_t(v) : std::size_t(vertexCount_));
    if (builder.error()) break;
  }
  if (!builder.error()) builder.end_facet();
}

void ReadPolyhedronOBJ::printWarnings() const {
  if (repeatedVertex_)
    std::cerr << "Warning: ignoring " << repeatedVertex_ << " facets with twice the same vertex"
              << std::endl;
  if (duplicates_)
    std::cerr << "Warning: ignoring " << duplicates_ << " duplicate facets" << std::endl;
  if (manifoldness_)
    std::cerr << "Warning: ignoring " << manifoldness_ << " facets to ensure manifoldness"
              << std::endl;
  if (notTriangleOrQuad_)
    std::cerr << "Warning: ignoring " << notTriangleOrQuad_
              << " facets that are neither a triangle nor a quad" << std::endl;
  if (error_) std::cerr << "Error: polyhedron not loaded because of unknown error" << std::endl;
}

// Every facet and hole has three sides or more, no edge is a loop, no facet lies on both sides
// of an edge, and the walk sees every halfedge once.
bool hasSoundHalfedges(const TouchupPolyhedron& polyhedron) {
  std::size_t walked = 0;
  for (auto h = polyhedron.halfedges_begin(); h != polyhedron.halfedges_end(); ++h, ++walked) {
    const auto n = h->next();
    const auto o = h->opposite();
    // Refuses cycles of one or two halfedges.
    if (n == h || n->next() == h) return false;
    if (h->vertex() == o->vertex() || h->vertex() == n->vertex() ||
        h->vertex() == n->next()->vertex())
      return false;
    // Border halfedges have no facet, so an edge with a hole on both sides compares equal and is
    // refused too.
    if (h->facet() == o->facet()) return false;
  }
  return walked == polyhedron.size_of_halfedges();
}

}  // namespace

bool importPolyhedron(TouchupPolyhedron& polyhedron, const std::filesystem::path& path) {
  std::cout << "Importing polyhedron from \"" << path.string() << "\"... " << std::flush;
  // The extension is compared in lower case, so "Model.OBJ" is accepted.
  if (lowerCaseExtension(path) != "obj") {
    std::cerr << "Bad file extension" << std::endl;
    return false;
  }
  std::ifstream input(path);
  if (!input) {
    std::cerr << "Cannot open \"" << path.string() << "\"" << std::endl;
    return false;
  }
  return importPolyhedron(polyhedron, input);
}

bool importPolyhedron(TouchupPolyhedron& polyhedron, std::istream& input) {
  ReadPolyhedronOBJ reader(input);
  polyhedron.delegate(reader);
  reader.printWarnings();
  // Must come before the checks below: the structure is empty after a rollback, and an empty one
  // passes hasSoundHalfedges.
  if (reader.failed()) {
    std::cerr << "Invalid polyhedron" << std::endl;
    return false;
  }
  CGAL::HalfedgeDS_const_decorator<HDS> decorator(polyhedron.hds());
  // A refusal here does not empty the polyhedron, so callers must go by the result and not by the
  // content.
  if (!decorator.is_valid(false, 3) || !hasSoundHalfedges(polyhedron)) {
    std::cerr << "Invalid polyhedron" << std::endl;
    return false;
  }
  // Reorders the edges so that those on a border come last.
  polyhedron.normalize_border();
  // Numbered after the unused vertices are gone, so the ids run from 0 without gaps.
  std::size_t id = 0;
  for (auto it = polyhedron.vertices_begin(); it != polyhedron.vertices_end(); ++it)
    it->id() = id++;
  std::cout << polyhedron.size_of_vertices() << " vertices, " << polyhedron.size_of_facets()
            << " facets" << std::endl;
  return true;
}

bool writePolyhedronPly(const TouchupPolyhedron& polyhedron, std::ostream& out, bool withAccuracy,
                        bool withType, bool binary, bool doublePrecision) {
  // A touch-up model carries no accuracy or type: written as 0.
  return writePolyhedronPly(polyhedron, out, {withAccuracy, withType, binary, doublePrecision},
                            [](const auto&) { return PolyhedronPlyVertexFields{}; });
}

bool savePolyhedron(const TouchupPolyhedron& polyhedron, const std::filesystem::path& path,
                    bool binary, bool doublePrecision) {
  return savePolyhedronFile(path, [&](std::ostream& out) {
    return writePolyhedronPly(polyhedron, out, false, false, binary, doublePrecision);
  });
}

}  // namespace KVT
