#pragma once

// The working images of views: generated once from the source photo (resampled to the camera
// size, colour gains, undistortion) under an inter-process lock, then read in the view's crop
// window at its level, from a plain image file or an image pyramid. Messages as each function
// says; "Cannot load" and size lines go to the standard output, everything else to the error
// stream.

#include <filesystem>

#include "core/image.h"
#include "data/photo_correction.h"
#include "data/view.h"

namespace KVT {

// The image (mask) name made absolute against the view's base directory; empty for no mask.
std::filesystem::path imagePath(const View& view);
std::filesystem::path maskPath(const View& view);

// Makes sure the working image (mask) exists, generating it from the source photo (mask) when
// it does not; true afterwards, or at once when there is no source. Waits without limit while
// another process generates the same file.
bool ensureImage(const View& view);
bool ensureMask(const View& view);

// Writes the working image (mask) to `target`: a pyramid when the target is a pyramid path or
// has no extension, else one plain file written under a temporary name and renamed. A target
// equal to the source succeeds only when nothing has to change; an identity correction with
// the same format copies the file.
bool generateImage(const PhotoCorrection& correction, const std::filesystem::path& target,
                   int quality, bool onlyIfMissing);
bool generateMask(const PhotoCorrection& correction, const std::filesystem::path& target,
                  int quality, bool onlyIfMissing);

// The source decoded and corrected in memory. A size that differs from the camera's is
// resampled when both ratios exceed 1 and agree within 10 %, else "Image <path> has incorrect
// dimensions" and false.
bool loadCorrectedImage(const PhotoCorrection& correction, Image<RGB<unsigned char>>& image);
bool loadCorrectedMask(const PhotoCorrection& correction, Image<unsigned char>& mask);

// The view's crop window at its level from the working file at `path` (or from the pyramid
// folder of the path without extension). A window that is empty or not inside the image of the
// level fails with a line on the error stream.
bool readColorImage(const View& view, Image<RGB<unsigned char>>& out,
                    const std::filesystem::path& path);
bool readGreyImage(const View& view, Image<unsigned char>& out, const std::filesystem::path& path);

// ensureImage (ensureMask) then the read into the view's colour, grey or mask image.
bool loadColorImage(View& view);
bool loadGreyImage(View& view);
bool loadMask(View& view);
void releaseColorImage(View& view);
void releaseGreyImage(View& view);
void releaseMask(View& view);

}  // namespace KVT
