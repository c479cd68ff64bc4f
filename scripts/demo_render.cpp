/*
 * Loads the views and tie points, picks one view and draws the tile meshes through it twice, as it
 * stands and turned. The files are read before the GPU context is made, so a missing one ends the
 * run early. While the context is current, exceptions are caught so that control still reaches its
 * release.
 */
#include "scripts/demo_render.h"

#include <cstdint>
#include <iostream>
#include <vector>

#include "core/gpu_context.h"
#include "data/png_file.h"
#include "data/tracks.h"
#include "data/views.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/turned_view.h"

namespace lvx::demo {

namespace {

bool render(const RenderRequest& request, const KVT::View& view, const std::filesystem::path& png) {
  const auto picture = KVT::renderTexturedMeshes(view, request.tileMeshes);
  if (!picture) return false;
  const int w = picture->width(), h = picture->height();
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t(w) * std::size_t(h) * 3);
  std::size_t covered = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto& p = (*picture)(x, y);
      rgb.insert(rgb.end(), {p.r, p.g, p.b});
      // A pixel with non-zero alpha counts as covered; the share printed below is a whole number,
      // rounded down.
      covered += p.a != 0;
    }
  std::cout << "Picture: " << w << " x " << h << " pixels, "
            << (100 * covered) / (std::size_t(w) * h) << " % covered by the model" << std::endl;
  return KVT::writePng(png, rgb.data(), w, h);
}

}  // namespace

bool renderModel(const RenderRequest& request) {
  KVT::Views views;
  KVT::Tracks tiePoints;
  if (!views.load(request.viewsFile, request.levelShift, {}) ||
      !tiePoints.load(request.tiePointsFile))
    return false;
  if (views.empty()) {
    std::cerr << "Error: no view in " << request.viewsFile << std::endl;
    return false;
  }
  // With 5 views this is index 2, and with 4 also index 2; the check above rules out an empty set.
  const KVT::View& view = *(views.begin() + std::ptrdiff_t(views.size() / 2));
  std::cout << "Rendered through the camera of photo "
            << view.source.sourcePhotoPath.filename().string() << std::endl;
  KVT::GPUContext& context = KVT::GPUContext::instance();
  if (!context.initialize() || !context.makeCurrent()) {
    std::cerr << "Error: no GPU context for the picture" << std::endl;
    return false;
  }
  bool done = false;
  try {
    constexpr double kDegree = 3.14159265358979323846 / 180;
    const KVT::View turned =
        KVT::turnedView(view, KVT::lookedAtPoint(view, tiePoints),
                        KVT::rotationAbout(KVT::upOfViews(views), request.turnDegrees * kDegree));
    done = render(request, view, request.png);
    if (done) std::cout << "From " << request.turnDegrees << " degrees beside it:" << std::endl;
    // Skipped when the first picture failed; if only this one fails, the first file remains
    // although the result is false.
    done = done && render(request, turned, request.turnedPng);
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << std::endl;
  }
  context.release();
  return done;
}

}  // namespace lvx::demo
