// A pair's file of the dense cloud cache, as another job or an older build left it: the points
// (tracks with their comments) mapped from the frame of the pair's first view, legacy and not.
#include <cstddef>
#include <cstdint>

#include "reconstruction/dense/dense_cloud_internal.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const KVT::View first = [] {
    KVT::View view;
    view.id = 0;
    view.imageRectangle = KVT::Box2i(0, 0, 99, 79);
    view.nearDepth = 1;
    view.farDepth = 10;
    const KVT::Matrix_3 r = KVT::Matrix_3::fromRows(0.6, 0, -0.8, 0, 1, 0, 0.8, 0, 0.6);
    view.setProjection(KVT::Matrix_3::fromRows(90, 0, 50, 0, 90, 40, 0, 0, 1) *
                       KVT::Affine_3(r, r * KVT::Vec3{-1, 0.5, -3}));
    return view;
  }();
  const auto path = lvx::testing::fuzzContainer(data, size, "ply", "pair.kvt");
  for (const bool legacy : {false, true}) {
    KVT::Tracks points;
    lvx::reconstruction::readPairCache(path, legacy, first, "fingerprint", "matching", points);
  }
  return 0;
}
