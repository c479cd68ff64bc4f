/*
 * Converts lists of tracks to PLY payloads in a container file and back, and relates tracks to
 * views. For saving, one description built from the options gives the header and then steers the
 * writing of every track, so both must list properties in the same order; loading matches values
 * by property name, so order is free there. The remaining operations work in memory: two prune
 * visibility lists, one fills normals and samplings from the cameras, and one derives depth ranges
 * of views from the tracks, using a grid to pick candidates before an exact image test.
 */
#include "data/tracks.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>

#include "core/container_file.h"
#include "core/identity.h"
#include "core/path_utils.h"
#include "data/ply_stream.h"
#include "data/quantile.h"
#include "data/track_grid.h"
#include "data/views.h"

namespace KVT {

// Handed to the reader in load. While it is false, a plain .ply file is refused with "Bad file
// extension".
std::atomic<bool> plainTracksReadable{false};

namespace {

// A damaged header may claim any number of vertices: storage grows with what is actually read
// beyond this.
constexpr uint64_t kMaxReserve = uint64_t{1} << 20;

// Narrowest count type that holds every visibility list.
int32_t visibilityCountType(const Tracks& tracks) {
  // A PLY list property has one count type for the whole element, so the longest list decides for
  // all tracks. Lists of up to 254 ids give uchar, 255 to 65535 give ushort, and longer ones uint.
  size_t longest = 0;
  for (const Track& t : tracks) longest = std::max(longest, t.visibility.size());
  if (longest <= 254) return PlyUChar;
  if (longest <= std::numeric_limits<uint16_t>::max()) return PlyUShort;
  return PlyUInt;
}

// The order in which properties are added here is the order in which writeTrack takes them. An
// option added or moved in one function has to be added or moved in the other.
std::vector<PlyElement> trackElements(const Tracks& tracks, const Tracks::SaveOptions& o) {
  PlyElement vertex;
  vertex.name = "vertex";
  vertex.count = tracks.size();
  const int32_t coordinate = o.doublePrecision ? PlyDouble : PlyFloat;
  for (const char* name : {"x", "y", "z"})
    vertex.addProperty(PlyProperty::scalar(name, coordinate));
  if (o.normals)
    for (const char* name : {"nx", "ny", "nz"})
      vertex.addProperty(PlyProperty::scalar(name, PlyFloat));
  if (o.weight) vertex.addProperty(PlyProperty::scalar("weight", PlyFloat));
  if (o.accuracy) vertex.addProperty(PlyProperty::scalar("accuracy", PlyFloat));
  if (o.sampling) vertex.addProperty(PlyProperty::scalar("sampling", PlyFloat));
  if (o.type) vertex.addProperty(PlyProperty::scalar("type", PlyUChar));
  if (o.visibility)
    vertex.addProperty(PlyProperty::list("visibility", visibilityCountType(tracks), PlyInt));
  // The face element keeps a count of zero: it appears in the header, and no data follows for it.
  PlyElement face;
  face.name = "face";
  face.addProperty(PlyProperty::list("vertex_indices", PlyUShort, PlyInt));
  return {vertex, face};
}

// Normals are directions, so only the rotation applies and the centre of the transform is left
// out. Without a transform the components are just widened to double.
Vec3 rotate(const RigidTransform* transform, const std::array<float, 3>& n) {
  const Vec3 v{n[0], n[1], n[2]};
  return transform ? transform->rotation * v : v;
}

bool writeTrack(PlyStream& ply, const PlyElement& vertex, const Track& track,
                const Tracks::SaveOptions& o, const RigidTransform* transform) {
  if (!ply.beginElement(vertex)) return false;
  const auto& props = vertex.properties;
  // p steps through the properties along with the options below. It may advance only when a value
  // is written, otherwise later values would go out under the wrong property and type.
  size_t p = 0;
  const Vec3 position = transform ? transform->apply(track.position) : track.position;
  for (double c : position)
    if (!ply.writeValue(props[p++], c)) return false;
  if (o.normals) {
    for (double c : rotate(transform, track.normal))
      if (!ply.writeValue(props[p++], c)) return false;
  }
  if (o.weight && !ply.writeValue(props[p++], track.weight)) return false;
  if (o.accuracy && !ply.writeValue(props[p++], track.accuracy)) return false;
  if (o.sampling && !ply.writeValue(props[p++], track.sampling)) return false;
  if (o.type && !ply.writeValue(props[p++], track.type)) return false;
  if (o.visibility) {
    const PlyProperty& list = props[p++];
    if (!ply.writeListCount(list, track.visibility.size())) return false;
    for (int32_t id : track.visibility)
      if (!ply.writeListValue(list, id)) return false;
  }
  return ply.endWrittenElement();
}

// Fields whose property is absent from the file keep the value the caller gave them. If a file has
// both "weight" and "confidence", the one that comes later in the header wins.
bool readTrack(PlyStream& ply, const PlyElement& vertex, Track& track) {
  if (!ply.beginElement(vertex)) return false;
  for (const PlyProperty& property : vertex.properties) {
    const std::string& name = property.name;
    bool ok = true;
    if (name == "x") {
      ok = ply.readValue(property, track.position[0]);
    } else if (name == "y") {
      ok = ply.readValue(property, track.position[1]);
    } else if (name == "z") {
      ok = ply.readValue(property, track.position[2]);
    } else if (name == "nx") {
      ok = ply.readValue(property, track.normal[0]);
    } else if (name == "ny") {
      ok = ply.readValue(property, track.normal[1]);
    } else if (name == "nz") {
      ok = ply.readValue(property, track.normal[2]);
    } else if (name == "weight" || name == "confidence") {
      ok = ply.readValue(property, track.weight);
    } else if (name == "accuracy") {
      ok = ply.readValue(property, track.accuracy);
    } else if (name == "sampling") {
      ok = ply.readValue(property, track.sampling);
    } else if (name == "type") {
      ok = ply.readValue(property, track.type);
    } else if (name == "visibility") {
      uint64_t count = 0;
      ok = ply.readListCount(property, count);
      // The count comes from the file, so nothing is reserved for it: the list grows by one id per
      // successful read, and the first failed read ends the loop.
      for (uint64_t i = 0; ok && i < count; ++i) {
        int32_t id = 0;
        ok = ply.readListValue(property, id);
        if (ok) track.visibility.push_back(id);
      }
    } else if (!ply.skipProperty(property)) {
      std::cerr << "Cannot skip property \"" << name << "\"" << std::endl;
      return false;
    }
    if (!ok) return false;
  }
  return ply.finishElement();
}

}  // namespace

bool Tracks::save(const std::filesystem::path& path, const SaveOptions& options,
                  const RigidTransform* transform) const {
  std::cout << "Saving tracks to \"" << path.string() << "\"... " << std::flush;
  // The extension is tested before anything is opened, so a refused name leaves the disk
  // untouched.
  if (lowerCaseExtension(path) != kvtExtension()) {
    std::cerr << "Bad file extension" << std::endl;
    return false;
  }
  // Returning false from the callback makes the result differ from Done, and save then reports
  // failure.
  const FileWrite result = writeContainerFile(path, "ply", [&](std::ostream& out) {
    PlyStream ply;
    if (!ply.writeHeader(out, trackElements(*this, options), options.comments, {},
                         options.binary ? PlyUnknownFormat : PlyAscii)) {
      std::cerr << "Output error" << std::endl;
      return false;
    }
    // Ascii numbers keep every bit of what the binary form would hold.
    out.precision(options.doublePrecision ? std::numeric_limits<double>::max_digits10
                                          : std::numeric_limits<float>::max_digits10);
    // trackElements puts the vertex element first, and save relies on that position. The stream's
    // own copy of the description is used from here on.
    const PlyElement& vertex = ply.elements()[0];
    for (const Track& track : *this)
      if (!writeTrack(ply, vertex, track, options, transform)) return false;
    return true;
  });
  if (result == FileWrite::CannotOpen)
    std::cerr << "Cannot open \"" << path.string() << "\"" << std::endl;
  if (result != FileWrite::Done) return false;
  std::cout << size() << " tracks saved" << std::endl;
  return true;
}

// Tracks are appended one at a time, so after a failure the object still holds its earlier tracks
// and those read completely before the fault.
bool Tracks::load(const std::filesystem::path& path, const RigidTransform* transform,
                  std::vector<std::string>* comments) {
  std::cout << "Loading tracks from \"" << path.string() << "\"... " << std::flush;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "Cannot open \"" << path.string() << "\"" << std::endl;
    return false;
  }
  DataFileReader content(file, path, kvtExtension(), "ply", plainTracksReadable);
  std::istream* in = content.stream();
  if (!in) return false;
  // Ascii numbers must be parsed with a decimal point whatever the global locale of the program
  // is.
  in->imbue(std::locale::classic());

  PlyStream ply;
  if (!ply.readHeader(*in)) return false;
  // The caller's list is replaced, not extended, and this happens before the vertices are read, so
  // it is set even when the load fails later.
  if (comments) *comments = ply.comments();
  const double infinity = std::numeric_limits<double>::infinity();
  for (const PlyElement& element : ply.elements()) {
    if (element.name == "vertex") {
      // For a header that claims 10^15 vertices this reserves room for 1048576 more tracks; beyond
      // that the vector grows as tracks arrive.
      reserve(size() + std::min(element.count, kMaxReserve));
      for (uint64_t i = 0; i < element.count; ++i) {
        Track track;
        // Starting from infinity instead of the default zero makes a missing coordinate visible: a
        // file without "x" leaves infinity there, and the check below drops the track.
        track.position = {infinity, infinity, infinity};
        if (!readTrack(ply, element, track)) return false;
        const Vec3& p = track.position;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
          std::cerr << "Warning: discarding a track with NaN or infinite position" << std::endl;
          continue;
        }
        // The finite check comes first, on the values as stored in the file.
        if (transform) {
          track.position = transform->apply(p);
          const Vec3 n = rotate(transform, track.normal);
          track.normal = {float(n[0]), float(n[1]), float(n[2])};
        }
        push_back(std::move(track));
      }
    } else if (element.count > 0 && !ply.skipElement(element)) {
      std::cerr << "Cannot skip element \"" << element.name << "\"" << std::endl;
      return false;
    }
  }
  if (in->fail()) return false;
  std::cout << size() << " tracks loaded" << std::endl;
  return true;
}

void Tracks::restrictToViews(const Views& views) {
  const int64_t n = static_cast<int64_t>(size());
#pragma omp parallel for schedule(static) if (n > 10000)
  // Each iteration changes only the list of its own track and the views are only read, so the loop
  // needs no locking.
  for (int64_t i = 0; i < n; ++i) {
    auto& ids = (*this)[static_cast<size_t>(i)].visibility;
    // remove_if keeps the order of the remaining ids, and repeated ids stay repeated: with views 1
    // and 2, the list 2, 7, 1, 1 becomes 2, 1, 1.
    ids.erase(
        std::remove_if(ids.begin(), ids.end(), [&](int32_t id) { return !views.contains(id); }),
        ids.end());
  }
}

void Tracks::restrictToFrustums(const Views& views) {
  const int64_t n = static_cast<int64_t>(size());
  // Thread start-up costs more than small inputs take.
#pragma omp parallel for schedule(dynamic, 1024) if (n > 10000)
  for (int64_t i = 0; i < n; ++i) {
    Track& track = (*this)[static_cast<size_t>(i)];
    auto& ids = track.visibility;
    // An id that names no view is dropped as well, so restrictToViews need not run first.
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](int32_t id) {
                               const auto view = views.find(id);
                               return view == views.end() || !view->isVisible(track.position);
                             }),
              ids.end());
  }
}

void Tracks::estimateMissingNormals(const Views& views, float spacing) {
  for (Track& track : *this) {
    const bool unknownNormal = track.normal == std::array<float, 3>{0, 0, 0};
    // A track is skipped when both values are known or when no view is listed. Otherwise only the
    // unknown one of the two is filled below.
    if ((!unknownNormal && track.sampling != 0) || track.visibility.empty()) continue;
    Vec3 sum{0, 0, 0};
    double largest = 0;  // pixels per world unit at the point
    size_t directions = 0;
    for (int32_t id : track.visibility) {
      const auto view = views.find(id);
      if (view == views.end()) continue;
      const Vec3 ray = track.position - view->camera.center;
      const double length = norm(ray);
      if (length > 0) {
        // Rays are summed as unit vectors, so a distant camera counts as much as a near one. A
        // camera exactly at the point has no direction and is left out.
        sum = sum + (1.0 / length) * ray;
        ++directions;
      }
      const double depth = view->camera.projection.applyRow(2, track.position);
      // A focal length of 100 pixels at depth 10 gives 10 pixels per world unit. For a point
      // behind the camera the value is negative and never exceeds the initial zero, though its ray
      // has already entered the sum.
      const double r = std::max(view->camera.fx, view->camera.fy) / depth;
      if (r > largest) largest = r;
    }
    // Without a listed view that has the point in front of it, both the normal and the sampling
    // stay as they are.
    if (!(largest > 0)) continue;
    // Directions that cancel out (views on opposite sides) give no usable normal.
    const double length = norm(sum);
    if (unknownNormal && length > 1e-9 * static_cast<double>(directions)) {
      track.normal = {float(sum[0] / length), float(sum[1] / length), float(sum[2] / length)};
    }
    // With a spacing of 8 pixels and 10 pixels per unit the sampling becomes 0.8. The largest
    // resolution gives the smallest size, that of the view that resolves the point best.
    if (track.sampling == 0) track.sampling = static_cast<float>(spacing / largest);
  }
}

void Views::computeDepthRanges(const Tracks& tracks, double factor, double q) {
  const int64_t n = static_cast<int64_t>(size());
  // Each view looks only at the tracks of the cells its image pyramid can reach: with many views
  // over a large scene, testing every track in every view would dominate.
  const TrackGrid grid(tracks.size(), [&](size_t k) -> const Vec3& { return tracks[k].position; });
  // Thread start-up costs more than small inputs take.
  const bool parallel = static_cast<double>(n) * static_cast<double>(tracks.size()) > 1e6;
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (int64_t i = 0; i < n; ++i) {
    View& view = (*this)[static_cast<size_t>(i)];
    // A far depth other than zero marks a range that is already set; reset it to zero to have it
    // estimated again.
    if (view.farDepth != 0) continue;
    const KVT::Affine_3& p = view.camera.projection;
    const double width = view.imageWidth();
    const double height = view.imageHeight();
    // 0 <= u <= width - 1, 0 <= v <= height - 1 and d > 0, as half-spaces of the world.
    const auto row = [&](int r) { return HalfSpace{p(r, 0), p(r, 1), p(r, 2), p(r, 3)}; };
    // For d > 0, u <= width - 1 is the same as (width - 1) * d - u * d >= 0, which is linear in
    // the position. With a width of 200 that is 199 times row 2 minus row 0.
    const auto combine = [](double s, const HalfSpace& a, const HalfSpace& b) {
      return HalfSpace{s * a[0] - b[0], s * a[1] - b[1], s * a[2] - b[2], s * a[3] - b[3]};
    };
    const std::vector<HalfSpace> pyramid = {row(0), combine(width - 1, row(2), row(0)), row(1),
                                            combine(height - 1, row(2), row(1)), row(2)};
    std::vector<double> inImage, seen;
    // The grid may also deliver tracks outside the pyramid, so the bounds are tested again here on
    // the projected values.
    grid.forEachNear(pyramid, [&](uint32_t index) {
      const Track& track = tracks[index];
      const double d = p.applyRow(2, track.position);
      const double u = p.applyRow(0, track.position) / d;
      const double v = p.applyRow(1, track.position) / d;
      // Written as a negated conjunction so that a NaN, as from 0 / 0 at depth zero, is rejected
      // too.
      if (!(u >= 0 && u <= width - 1 && v >= 0 && v <= height - 1 && d > 0)) return;
      inImage.push_back(d);
      if (std::find(track.visibility.begin(), track.visibility.end(), view.id) !=
          track.visibility.end())
        seen.push_back(d);
    });
    // A view that sees none of its projected tracks keeps its range unset.
    if (seen.empty()) continue;
    // Tracks that fall into the image without listing the view can only pull the near depth
    // closer; the far depth rests on the seen ones alone. For seen depths 1 to 100, q = 0.01 and
    // factor 1.1, the range is 1 / 1.1 to 99 * 1.1.
    view.nearDepth = std::min(quantile(inImage, q), quantile(seen, q)) / factor;
    view.farDepth = quantile(seen, 1 - q) * factor;
  }
}

}  // namespace KVT
