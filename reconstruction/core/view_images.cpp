/*
 * Produces the working image or mask of a view on first use and reads the view's window from it. A
 * load call first runs ensure, which checks for the target, takes a lock, checks again and calls
 * generate; generate copies the source or decodes, corrects and writes it. Only then does
 * readWindow fetch the pixels, from a pyramid or a plain file. Images and masks share these
 * templates and differ in the pixel type, the decoder and the corrections applied. Processes
 * coordinate through the file system alone: the lock, the pyramid marker and the final rename.
 */
#include "reconstruction/core/view_images.h"

#include <iostream>
#include <system_error>

#include "core/file_ops.h"
#include "core/path_utils.h"
#include "core/semaphore_file.h"
#include "data/grey_image.h"
#include "data/image_file.h"
#include "reconstruction/core/image_ops.h"
#include "reconstruction/core/image_pyramid.h"

namespace fs = std::filesystem;

namespace KVT {
namespace {

// Writing and the existence test both ask this, so they agree on the form of a target: "work/p" is
// a pyramid, "work/p.jpg" a plain file unless isImagePyramidPath claims it.
bool writtenAsPyramid(const fs::path& target) {
  return isImagePyramidPath(target) || !target.has_extension();
}

// A pyramid counts once its marker exists (also for a target without extension, which is
// written as one); a plain file as soon as something is at its path.
bool targetExists(const fs::path& target) {
  if (writtenAsPyramid(target)) return isImagePyramidComplete(target);
  // The overload with an error code does not throw on a file system error; the target then counts
  // as missing.
  std::error_code error;
  return fs::exists(target, error);
}

// Decides whether the bytes of a can stand under the name b. Extensions are compared in lower
// case, so IMG.JPG and x.jpeg match.
bool sameFormat(const fs::path& a, const fs::path& b) {
  const std::string x = lowerCaseExtension(a), y = lowerCaseExtension(b);
  auto jpeg = [](const std::string& e) { return e == "jpg" || e == "jpeg"; };
  return x == y || (jpeg(x) && jpeg(y)) || (isTiffExtension(x) && isTiffExtension(y));
}

// Compares the names as text after making them absolute and removing "." and "..", so
// "dir/./p.png" equals "dir/p.png" and neither file has to exist.
bool samePath(const fs::path& a, const fs::path& b) {
  return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

// Written beside the target and renamed onto it, so that the target never holds a partial image.
template <typename Pixel>
bool savePlain(const Image<Pixel>& image, const fs::path& target, int quality) {
  fs::path part = target;
  part += ".part";
  // The format is passed explicitly, since the temporary name ends in ".part" and no longer shows
  // it.
  if (!saveImage(image, part, quality, lowerCaseExtension(target))) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return false;
  }
  std::error_code error;
  fs::rename(part, target, error);
  if (!error) return true;
  std::cerr << "Error: Cannot write " << target << ": " << error.message() << std::endl;
  // Comes after the message, because this call overwrites the error being reported.
  fs::remove(part, error);
  return false;
}

// Steps 2 to 7 of generating a working file, common to images and masks.
template <typename Pixel, typename Load>
bool generate(const fs::path& source, const fs::path& target, bool identity, bool copyAnyFormat,
              int quality, bool onlyIfMissing, Load load) {
  const bool asPyramid = writtenAsPyramid(target);
  // Source and target are one file here, so writing would destroy the source. It succeeds only if
  // the file can serve as it is.
  if (samePath(source, target)) return identity && !asPyramid;
  if (onlyIfMissing && targetExists(target)) return true;
  if (target.has_parent_path() && !makeDirectories(target.parent_path())) return false;
  // A copy keeps the source's exact bytes and spares a JPEG a second lossy encoding. Masks pass
  // copyAnyFormat, so their extensions are not compared.
  if (identity && !asPyramid && (copyAnyFormat || sameFormat(source, target)))
    return copyFileRetry(source, target, true, kFileTimeout);
  Image<Pixel> image;
  if (!load(image)) return false;
  if (asPyramid) return writeImagePyramid(image, target, quality);
  return savePlain(image, target, quality);
}

// The size rule shared by images and masks: resample when both ratios exceed 1 and agree
// within 10 %.
template <typename Pixel>
bool fitToCamera(Image<Pixel>& image, const CameraIntrinsics& camera, const fs::path& source) {
  // Must come first: equal sizes give ratios of 1, which the test below refuses.
  if (image.width() == camera.width && image.height() == camera.height) return true;
  const double rw = double(image.width()) / camera.width;
  const double rh = double(image.height()) / camera.height;
  // Only shrinks. A 600 x 400 photo fits a 300 x 200 camera with both ratios 2; for 300 x 250 they
  // are 2 and 1.6, a quotient of 1.25, and it is refused. Both quotients are tested because either
  // ratio may be the larger.
  if (rw > 1 && rh > 1 && rw / rh < 1.1 && rh / rw < 1.1) {
    image = resized(image, camera.width, camera.height, false);
    return true;
  }
  std::cout << "Image " << source.string() << " has incorrect dimensions" << std::endl;
  return false;
}

// The window must be non-empty and inside the image: the row copies check nothing, and readWindow
// tests it beforehand. Bounds are inclusive, so columns 10..19 make a part 10 wide.
template <typename Pixel>
Image<Pixel> cropWindow(const Image<Pixel>& image, const Box2i& window) {
  Image<Pixel> part(int(window.width()), int(window.height()));
  for (int y = 0; y < part.height(); ++y)
    std::copy(image.row(window.ymin + y) + window.xmin,
              image.row(window.ymin + y) + window.xmin + part.width(), part.row(y));
  return part;
}

// The two decode overloads let readWindow pick the decoder from its pixel type alone.
bool decode(Image<RGB<unsigned char>>& image, const fs::path& path) {
  return loadImage(image, path);
}
bool decode(Image<unsigned char>& image, const fs::path& path) {
  return loadImageAsGrey(image, path);
}

// Looks for a pyramid at the path itself, then for a folder named like the path without its
// extension, and last decodes a plain file. The window is in pixels of the view's level in all
// three cases.
template <typename Pixel>
bool readWindow(const View& view, Image<Pixel>& out, const fs::path& path) {
  const Box2i& window = view.imageRectangle;
  if (isImagePyramidPath(path))
    return readImagePyramidLevel(out, path, view.level, window.xmin, window.ymin,
                                 int(window.width()), int(window.height()));
  // The pyramid of the name without its extension; a name without one is written as a pyramid
  // under that very name.
  fs::path folder = path;
  folder.replace_extension();
  if (isDirectory(folder))
    return readImagePyramidLevel(out, folder, view.level, window.xmin, window.ymin,
                                 int(window.width()), int(window.height()));
  Image<Pixel> image;
  if (!decode(image, path)) return false;
  if (view.level > 0) {
    // The limit of 30 is tested first, so the shifts here and 1 << level below stay within int. An
    // image 400 wide has 100 columns at level 2 and none at level 9, which is refused.
    if (view.level > 30 || (image.width() >> view.level) == 0 ||
        (image.height() >> view.level) == 0) {
      std::cerr << "Error: Level " << view.level << " is too deep for image " << path.string()
                << std::endl;
      return false;
    }
    image = reduceImage(image, 1 << view.level);
  }
  // Taken after the reduction, since the window is compared with the image of the level.
  const Box2i whole(0, 0, image.width() - 1, image.height() - 1);
  Box2i inside = window;
  inside.intersect(whole);
  // A window that clipping changes reaches outside: 90..100 in an image 100 wide becomes 90..99.
  if (window.isEmpty() || inside != window) {
    std::cerr << "Error: The window of view " << view.id << " lies outside image " << path.string()
              << std::endl;
    return false;
  }
  // The output is assigned only once every check has passed, so in this plain-file branch a
  // failure leaves the caller's image as it was.
  out = window == whole ? image : cropWindow(image, window);
  return true;
}

// Returns at once without a source or with a finished target, so the lock is taken only when there
// may be work. The lock object lives until the return, which keeps generateFile under it.
template <typename Generate>
bool ensure(const fs::path& source, const fs::path& target, Generate generateFile) {
  if (source.empty()) return true;
  if (targetExists(target)) return true;
  // The folder has to exist before a lock is taken for a target inside it.
  if (target.has_parent_path() && !makeDirectories(target.parent_path())) return false;
  SemaphoreFile lock(target);
  if (!lock.lock(false, kInfiniteTimeout)) {
    std::cerr << "Error: Failed to lock semaphore file before generating image from source photo"
              << std::endl;
    return false;
  }
  // Another process may have finished the file while this one waited; without this second test
  // each waiter would generate it again.
  if (targetExists(target)) return true;
  return generateFile();
}

}  // namespace

fs::path imagePath(const View& view) {
  // Joining with an absolute name drops the base directory, so such a name is used as it stands.
  return view.imageName.empty() ? fs::path() : fs::absolute(view.baseDirectory / view.imageName);
}

fs::path maskPath(const View& view) {
  return view.maskName.empty() ? fs::path() : fs::absolute(view.baseDirectory / view.maskName);
}

bool ensureImage(const View& view) {
  const fs::path target = imagePath(view);
  // ensure has already tested for the target under the lock, hence onlyIfMissing is false.
  return ensure(view.source.sourcePhotoPath, target,
                [&] { return generateImage(view.source, target, 90, false); });
}

bool ensureMask(const View& view) {
  const fs::path target = maskPath(view);
  // Without a mask name there is nowhere to write, which is a failure only if a source mask is
  // given.
  if (target.empty()) return view.source.sourceMaskPath.empty();
  return ensure(view.source.sourceMaskPath, target,
                [&] { return generateMask(view.source, target, 90, false); });
}

bool generateImage(const PhotoCorrection& correction, const fs::path& target, int quality,
                   bool onlyIfMissing) {
  // Any distortion, gain other than 1 or level stretch means the pixels change, and rules out a
  // plain copy.
  const bool identity = correction.camera.distortion.isNull() &&
                        correction.factors == std::array<double, 3>{1, 1, 1} &&
                        !correction.autoLevels;
  return generate<RGB<unsigned char>>(
      correction.sourcePhotoPath, target, identity, false, quality, onlyIfMissing,
      [&](Image<RGB<unsigned char>>& image) { return loadCorrectedImage(correction, image); });
}

bool generateMask(const PhotoCorrection& correction, const fs::path& target, int quality,
                  bool onlyIfMissing) {
  // Only the distortion matters for a mask; gains and levels are not applied to it.
  return generate<unsigned char>(
      correction.sourceMaskPath, target, correction.camera.distortion.isNull(), true, quality,
      onlyIfMissing,
      [&](Image<unsigned char>& mask) { return loadCorrectedMask(correction, mask); });
}

bool loadCorrectedImage(const PhotoCorrection& correction, Image<RGB<unsigned char>>& image) {
  Image<RGB<unsigned char>> decoded;
  if (!loadImage(decoded, correction.sourcePhotoPath, true)) {
    std::cout << "Cannot load " << correction.sourcePhotoPath.string() << std::endl;
    return false;
  }
  // The size is settled first, because undistortImage works with the camera's intrinsics.
  if (!fitToCamera(decoded, correction.camera, correction.sourcePhotoPath)) return false;
  decoded = applyColorGains(correction.factors, decoded);
  // Stretching before the undistortion keeps the black fill added there out of the contrast range.
  if (correction.autoLevels) stretchContrast(decoded);
  image = undistortImage(correction.camera, decoded, RGB<unsigned char>{0, 0, 0});
  return true;
}

bool loadCorrectedMask(const PhotoCorrection& correction, Image<unsigned char>& mask) {
  Image<unsigned char> decoded;
  if (!loadImageAsGrey(decoded, correction.sourceMaskPath)) {
    std::cout << "Cannot load " << correction.sourceMaskPath.string() << std::endl;
    return false;
  }
  if (!fitToCamera(decoded, correction.camera, correction.sourceMaskPath)) return false;
  // Pixels with no counterpart in the source mask are filled with 0.
  mask = undistortImage(correction.camera, decoded, 0);
  return true;
}

bool readColorImage(const View& view, Image<RGB<unsigned char>>& out, const fs::path& path) {
  return readWindow(view, out, path);
}

bool readGreyImage(const View& view, Image<unsigned char>& out, const fs::path& path) {
  return readWindow(view, out, path);
}

bool loadColorImage(View& view) {
  // The read is tried only if the working file is known to exist or there was no source to make it
  // from.
  return ensureImage(view) && readColorImage(view, view.colorImage, imagePath(view));
}

bool loadGreyImage(View& view) {
  // Grey is decoded from the same working file as colour, so loading both generates it once.
  return ensureImage(view) && readGreyImage(view, view.greyImage, imagePath(view));
}

bool loadMask(View& view) {
  return ensureMask(view) && readGreyImage(view, view.maskImage, maskPath(view));
}

void releaseColorImage(View& view) { view.colorImage.release(); }
void releaseGreyImage(View& view) { view.greyImage.release(); }
void releaseMask(View& view) { view.maskImage.release(); }

}  // namespace KVT
