#pragma once

// The reference of the reconstruction benchmarks: the dense matching, meshing, refinement and
// texturing programs of an open multi-view stereo package, run as child processes (never linked).
// They are found in $OPENMVS_BIN, else in ~/.cache/lvx-references/openmvs/bin, where
// ../shared/references/openmvs/build.sh puts them. The scene reaches them as a text SfM model
// that their importer reads.

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "data/tracks.h"
#include "data/views.h"
#include "testing/measured_run.h"

namespace lvx::testing {

// The folder holding every one of `programs`, executable; nullopt when one is missing.
inline std::optional<std::filesystem::path> openMvsFolder(
    std::initializer_list<const char*> programs) {
  std::filesystem::path folder;
  if (const char* given = std::getenv("OPENMVS_BIN")) {
    folder = given;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::filesystem::path(home ? home : "/root") / ".cache/lvx-references/openmvs/bin";
  }
  for (const char* program : programs)
    if (::access((folder / program).c_str(), X_OK) != 0) return std::nullopt;
  return folder;
}

// A rotation (world to camera) as a unit quaternion w, x, y, z.
inline std::array<double, 4> rotationQuaternion(const KVT::Matrix_3& r) {
  std::array<double, 4> q{};
  const double trace = r(0, 0) + r(1, 1) + r(2, 2);
  if (trace > 0) {
    const double s = std::sqrt(trace + 1) * 2;
    q = {s / 4, (r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s};
  } else {
    int i = 0;
    if (r(1, 1) > r(i, i)) i = 1;
    if (r(2, 2) > r(i, i)) i = 2;
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double s = std::sqrt(1 + r(i, i) - r(j, j) - r(k, k)) * 2;
    q[0] = (r(k, j) - r(j, k)) / s;
    q[1 + i] = s / 4, q[1 + j] = (r(j, i) + r(i, j)) / s, q[1 + k] = (r(k, i) + r(i, k)) / s;
  }
  return q;
}

// Writes <folder>/sparse/{cameras,images,points3D}.txt: one pinhole camera per view (the model's
// pixel centres are at half pixels, ours at integers), the views' poses and names, and, when
// `tracks` is given, every track as a point observed where it projects into the views that see
// it. Camera and image ids are the view ids plus one. False when a file cannot be written or a
// track names a view the collection lacks.
inline bool writeColmapModel(const KVT::Views& views, const KVT::Tracks* tracks,
                             const std::filesystem::path& folder) {
  const std::filesystem::path sparse = folder / "sparse";
  std::error_code error;
  std::filesystem::create_directories(sparse, error);
  if (error) return false;
  std::ofstream cameras(sparse / "cameras.txt"), images(sparse / "images.txt"),
      points(sparse / "points3D.txt");
  for (std::ofstream* out : {&cameras, &images, &points}) {
    out->imbue(std::locale::classic());
    out->precision(17);
  }
  struct Observation {
    double u, v;
    std::size_t point;
  };
  std::vector<std::vector<Observation>> seen(views.size());
  if (tracks) {
    for (std::size_t t = 0; t < tracks->size(); ++t) {
      const KVT::Track& track = (*tracks)[t];
      points << t + 1 << " " << track.position[0] << " " << track.position[1] << " "
             << track.position[2] << " 128 128 128 0";
      for (const std::int32_t id : track.visibility) {
        const std::int64_t position = views.positionOf(id);
        if (position < 0) return false;
        const KVT::Vec3 p = views[std::size_t(position)].camera.projection.apply(track.position);
        std::vector<Observation>& list = seen[std::size_t(position)];
        points << " " << id + 1 << " " << list.size();
        list.push_back({p[0] / p[2] + 0.5, p[1] / p[2] + 0.5, t + 1});
      }
      points << "\n";
    }
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    const KVT::View& v = views[i];
    const KVT::ViewCamera& c = v.camera;
    cameras << v.id + 1 << " PINHOLE " << v.imageWidth() << " " << v.imageHeight() << " " << c.fx
            << " " << c.fy << " " << c.cx + 0.5 << " " << c.cy + 0.5 << "\n";
    const std::array<double, 4> q = rotationQuaternion(c.rotation);
    const KVT::Vec3 rc = c.rotation * c.center;
    const KVT::Vec3 t{-rc[0], -rc[1], -rc[2]};
    images << v.id + 1 << " " << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " " << t[0]
           << " " << t[1] << " " << t[2] << " " << v.id + 1 << " " << v.imageName.string() << "\n";
    for (const Observation& o : seen[i]) images << o.u << " " << o.v << " " << o.point << " ";
    images << "\n";
  }
  cameras.close(), images.close(), points.close();
  return !cameras.fail() && !images.fail() && !points.fail();
}

}  // namespace lvx::testing
