#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "core/rigid_transform.h"
#include "data/plain_forms.h"

namespace KVT {

class Views;

// A 3D point and the views that see it.
struct Track {
  Vec3 position{0, 0, 0};
  std::vector<int32_t> visibility;  // view ids; every operation keeps their order
  float weight = 1;
  float accuracy = 0;
  float sampling = 0;                    // size in world units the point stands for; 0 when unknown
  std::array<float, 3> normal{0, 0, 0};  // (0, 0, 0) when unknown
  int8_t type = 0;

  bool operator==(const Track& o) const {
    return position == o.position && visibility == o.visibility && weight == o.weight &&
           accuracy == o.accuracy && sampling == o.sampling && normal == o.normal && type == o.type;
  }
  bool operator!=(const Track& o) const { return !(*this == o); }
};

// The file operations print "Saving tracks to" or "Loading tracks from" with the path and the
// count on the standard output; failures and warnings go to the error stream, one line each.
class Tracks : public std::vector<Track> {
 public:
  using std::vector<Track>::vector;

  // Which optional vertex properties the file gets, and how it is encoded.
  struct SaveOptions {
    bool weight = false;
    bool accuracy = false;
    bool sampling = false;
    bool normals = false;
    bool type = false;
    bool visibility = false;
    // Ascii numbers get 9 significant digits, 17 with doublePrecision: they read back to the
    // values the binary form holds.
    bool binary = false;
    bool doublePrecision = false;       // positions as double rather than float
    std::vector<std::string> comments;  // header comment lines, read back by load
  };

  // Writes the tracks file: a PLY file inside an enciphered container of type "ply" (extension
  // "kvt"). With a transform, positions p are written as R (p - c) and normals n as R n. The
  // target is replaced only when everything was written. Both file operations print their
  // progress and count on the standard output and each failure as one line on the error stream.
  bool save(const std::filesystem::path& path, const SaveOptions& options,
            const RigidTransform* transform = nullptr) const;
  // Appends the tracks of the file. Tracks without a finite position are dropped after a
  // "Warning: " line on the error stream.
  // With a transform, positions and normals are mapped as by save. The header's comment lines go
  // to `comments` when given.
  bool load(const std::filesystem::path& path, const RigidTransform* transform = nullptr,
            std::vector<std::string>* comments = nullptr);

  // Keeps in each visibility list only the ids that name a view.
  void restrictToViews(const Views& views);
  // Keeps in each visibility list only the views that see the track's position.
  void restrictToFrustums(const Views& views);
  // Fills unknown normals (mean direction from the cameras to the point) and unknown samplings
  // (`spacing` pixels of the closest-sampling view) from the views that see each track. A track
  // seen from opposite sides keeps its unknown normal.
  void estimateMissingNormals(const Views& views, float spacing);

  // Appends to `out` the tracks of `in`, where tracks closer together than their smallest
  // sampling are merged into one (data/track_clustering.h).
  static void cluster(const Tracks& in, Tracks& out);
};

}  // namespace KVT
