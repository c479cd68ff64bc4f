#pragma once

// Before the levels of a textured tile are re-textured, every view is rendered from the textured
// finest mesh and pasted over its photo where the mesh covers it; the views then show the mesh's
// own colours, so that coarse nodes keep the finest level's colour corrections and seams. Needs
// the GPU context current on the calling thread. Progress on the standard output, failures on the
// error stream.

#include <filesystem>
#include <vector>

#include "data/views.h"
#include "reconstruction/texture/export_mesh.h"

namespace lvx::reconstruction {

// Writes one JPEG image pyramid "tmp_<view id>.jpg_pyramid" (quality 100) per view into the
// folder and points the view at it: image name the pyramid's absolute path, crop window its
// whole image, level 0. A view's mask goes the same way, cut to the same window and level, as
// the pyramid "tmp_<view id>_mask.png_pyramid"; a mask that cannot be read leaves the view
// unmasked, with a warning on the error stream. Stops at the first view that has no pixel, whose
// photo cannot be read or whose pyramid cannot be written: that view and those after it stay as
// they were. False also when a program does not build or a framebuffer is incomplete.
bool synthesizeViews(KVT::Views& views, const KVT::TextureTable& table,
                     const std::vector<KVT::Image<KVT::RGB<unsigned char>>>& images,
                     const std::filesystem::path& folder);

}  // namespace lvx::reconstruction
