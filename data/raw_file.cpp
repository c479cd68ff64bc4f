/*
 * Decodes camera raw photos with LibRaw into 8-bit RGB pixels, cut to the window the camera
 * recorded. readRawImage opens the file, works out the crop from tags, unpacks, optionally cleans
 * the mosaic, and lets LibRaw interpolate into a buffer of the cropped size. The size-only path
 * uses the same crop rules, so both paths report the same dimensions. Progress runs through a
 * RawProgressState that LibRaw hands to the hook; it also carries an exception of the callback
 * past LibRaw until reportFailure raises it again.
 */
#include "data/raw_file.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/path_utils.h"

namespace KVT {
namespace {

int rawProgressHook(void* data, LibRaw_progress, int iteration, int expected) {
  auto* state = static_cast<RawProgressState*>(data);
  // Once the callback has thrown it is not called again; LibRaw is just told to stop.
  if (state->pending) return 1;
  // A stage is recognised by its iteration 0, so the counter depends on each stage reporting that
  // step once.
  if (iteration == 0) ++state->stage;
  const int percent = rawProgressPercent(state->highQuality, state->stage, iteration, expected);
  try {
    return pollImageProgress(state->callback, state->userData, percent) ? 0 : 1;
  } catch (...) {
    // Exceptions must not cross LibRaw; the decode is cancelled and the exception raised again.
    state->pending = std::current_exception();
    return 1;
  }
}

// A tag value as the crop rules use it: the first component, truncated toward zero.
std::optional<int> integerTag(const TagLookup& tags, const std::string& key) {
  const std::optional<double> value = tags.number(key);
  // The bound keeps the cast to int defined, since 1e9 is below 2^31 - 1.
  if (!value || !std::isfinite(*value) || std::fabs(*value) > 1e9) return std::nullopt;
  return static_cast<int>(std::trunc(*value));
}

// A cancel through the progress callback prints nothing; an exception it raised comes back here.
bool reportFailure(const RawProgressState& state, int code, const char* what,
                   const std::filesystem::path& path) {
  // Comes before the code test, because a callback that threw also ends the decode as a cancel.
  if (state.pending) std::rethrow_exception(state.pending);
  if (code != LIBRAW_CANCELLED_BY_CALLBACK)
    std::cerr << what << path.string() << ": " << libraw_strerror(code) << std::endl;
  return false;
}

// Owns the image LibRaw allocates, so that each return path of readRawImage frees it.
struct ProcessedImage {
  libraw_processed_image_t* image = nullptr;
  ~ProcessedImage() {
    if (image) LibRaw::dcraw_clear_mem(image);
  }
};

}  // namespace

int rawProgressPercent(bool highQuality, int stage, int iteration, int expected) {
  const int e = expected > 0 ? expected : 1;
  const int i = std::clamp(iteration, 0, e);
  // Five stages of 20 percent each: stage 3 at 10 of 10 gives 20 + 60 - 20 = 60.
  if (!highQuality) return stage <= 5 ? 20 * i / e + 20 * stage - 20 : 100;
  // Stage 1 ends at 5 and stage 2 starts at 10; the gap is the range removeRawHotPixels reports.
  // Stage 5 takes the largest share, 25 to 95.
  if (stage == 1) return 5 * i / e;
  if (stage <= 4) return 5 * i / e + 5 * stage;
  if (stage == 5) return 70 * i / e + 25;
  if (stage == 6) return 5 * i / e + 95;
  return 100;
}

bool isRawExtension(const std::string& extension) {
  static const char* const kRaw[] = {"cr2", "crw", "nef", "nrw", "3fr", "dng", "rw2", "arw"};
  return std::find(std::begin(kRaw), std::end(kRaw), extension) != std::end(kRaw);
}

bool rawCropWindowFromTags(const std::string& extension, int visibleWidth, int visibleHeight,
                           const TagLookup& tags,
                           const std::optional<std::pair<int, int>>& largestPreview, int& left,
                           int& top, int& width, int& height) {
  // In 64 bits: tag values and preview sizes come from the file and may be anything.
  const std::int64_t W = visibleWidth, H = visibleHeight;
  bool applies = false;
  std::int64_t l = 0, t = 0, w = 0, h = 0;
  if (extension == "cr2" || extension == "crw" || extension == "arw") {
    const auto tw = integerTag(tags, "Exif.Photo.PixelXDimension");
    const auto th = integerTag(tags, "Exif.Photo.PixelYDimension");
    if (tw && th) {
      w = *tw;
      h = *th;
      // The window is centred, and for "cr2" moved one pixel right and down. With 4000 x 3000
      // visible and tags of 4000 x 2998, left is 0 + 1 and top is 1 + 1, and the width is later
      // cut to 3999.
      const int plus = extension == "cr2" ? 1 : 0;
      l = (W - w) / 2 + plus;
      t = (H - h) / 2 + plus;
      applies = l >= 0 && t >= 0 && (l > 0 || t > 0);
    }
  } else if (extension == "nef" || extension == "nrw") {
    // A preview of no pixels, or of more than any photo the readers accept, is no size.
    if (largestPreview && largestPreview->first > 0 && largestPreview->second > 0 &&
        std::int64_t{largestPreview->first} * largestPreview->second <
            static_cast<std::int64_t>(kMaxImagePixels)) {
      w = largestPreview->first;
      h = largestPreview->second;
      // The extra -1 makes left negative unless the preview is at least two pixels narrower than
      // the picture, and a negative left means no crop.
      l = (W - w) / 2 - 1;
      t = (H - h) / 2;
      // A much smaller preview is a reduced picture, not a crop, so both sizes must lie within 99
      // pixels of the visible ones.
      applies =
          std::abs(W - w) < 100 && std::abs(H - h) < 100 && l >= 0 && t >= 0 && (l > 0 || t > 0);
    }
  } else if (extension == "3fr" || extension == "dng") {
    const std::vector<double> size = tags.numbers("Exif.SubImage1.DefaultCropSize");
    const std::vector<double> origin = tags.numbers("Exif.SubImage1.DefaultCropOrigin");
    if (size.size() == 2 && origin.size() == 2) {
      // An unusable number becomes -1, which the common check below refuses both as an origin and
      // as a size.
      auto toInt = [](double v) -> std::int64_t {
        return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<std::int64_t>(std::trunc(v))
                                                      : -1;
      };
      w = toInt(size[0]);
      h = toInt(size[1]);
      l = toInt(origin[0]);
      t = toInt(origin[1]);
      // Origin and size are recorded outright here, so nothing is centred, and a window at (0, 0)
      // counts too.
      applies = true;
    }
  } else if (extension == "rw2") {
    const auto iw = integerTag(tags, "Exif.PanasonicRaw.ImageWidth");
    const auto sl = integerTag(tags, "Exif.PanasonicRaw.SensorLeftBorder");
    const auto ih = integerTag(tags, "Exif.PanasonicRaw.ImageHeight");
    const auto st = integerTag(tags, "Exif.PanasonicRaw.SensorTopBorder");
    if (iw && sl && ih && st) {
      // The tags are used as right and left, bottom and top borders, whose difference is the size.
      // The window is then centred and not placed at the border: 4008 - 28 = 3980 of 4000 gives
      // left 10.
      w = std::int64_t{*iw} - *sl;
      h = std::int64_t{*ih} - *st;
      l = (W - w) / 2;
      t = (H - h) / 2;
      applies = l >= 0 && t >= 0 && (l > 0 || t > 0);
    }
  }
  // A recorded window never reaches outside the decoded picture: it is cut to it, and one that
  // lies wholly outside does not apply.
  if (applies && (l < 0 || t < 0 || l >= W || t >= H || w <= 0 || h <= 0)) applies = false;
  // The outputs are filled in this case too, so callers may use width and height whatever the
  // result.
  if (!applies) {
    left = top = 0;
    width = visibleWidth;
    height = visibleHeight;
    return false;
  }
  left = static_cast<int>(l);
  top = static_cast<int>(t);
  // The check above ensures l < W and w > 0, so the result lies between 1 and W and fits an int.
  width = static_cast<int>(std::min(w, W - l));
  height = static_cast<int>(std::min(h, H - t));
  return true;
}

namespace {

// The crop window of the photo at `path` from its crop tags.
bool cropWindow(const std::filesystem::path& path, const RawCropTags& crop, int visibleWidth,
                int visibleHeight, int& left, int& top, int& width, int& height) {
  return rawCropWindowFromTags(lowerCaseExtension(path), visibleWidth, visibleHeight, crop.tags,
                               crop.largestPreview, left, top, width, height);
}

}  // namespace

bool removeRawHotPixels(std::uint16_t* mosaic, int rows, int columns, std::size_t rowStride,
                        ImageProgressCallback callback, void* userData) {
  for (int r = 0; r < rows; ++r) {
    const int percent = static_cast<int>(5 * std::int64_t(r) / rows + 5);
    // Polled before the border test, so the skipped rows count as progress too.
    if (!pollImageProgress(callback, userData, percent)) return false;
    // Two rows and columns at each edge lack the full set of neighbours and stay unchanged.
    if (r < 2 || r > rows - 3) continue;
    std::uint16_t* row = mosaic + std::size_t(r) * rowStride;
    for (int c = 2; c <= columns - 3; ++c) {
      // Integer half: 200 gives 100 and is hot among neighbours of 100, while 199 gives 99 and is
      // not.
      const unsigned half = row[c] / 2u;
      unsigned sum = 0;
      bool hot = true;
      for (int a = -2; a <= 2 && hot; a += 2)
        for (int b = -2; b <= 2; b += 2) {
          if (a == 0 && b == 0) continue;
          // The row step is signed because a can be negative while rowStride is unsigned.
          const unsigned v = row[std::ptrdiff_t(a) * std::ptrdiff_t(rowStride) + c + b];
          if (v > half) {
            hot = false;
            break;
          }
          sum += v;
        }
      // A value still marked hot has had all eight neighbours summed, so the shift is their
      // truncated mean. The write is in place: later pixels see the corrected value.
      if (hot) row[c] = static_cast<std::uint16_t>(sum >> 3);
    }
  }
  return true;
}

bool readRawImage(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
                  bool highQuality, bool dimensionsOnly, const RawCropTags& crop,
                  ImageProgressCallback callback, void* userData) {
  // Cleared first, so that pixels is null after any failure.
  pixels.reset();
  auto decoder = std::make_unique<LibRaw>();
  RawProgressState state;
  state.highQuality = highQuality;
  state.callback = callback;
  state.userData = userData;
  decoder->set_progress_handler(rawProgressHook, &state);

  int code = decoder->open_file(path.c_str());
  if (code != LIBRAW_SUCCESS) return reportFailure(state, code, "Cannot open ", path);
  if (dimensionsOnly) {
    code = decoder->adjust_sizes_info_only();
    if (code != LIBRAW_SUCCESS) return reportFailure(state, code, "Cannot decode ", path);
    int left = 0, top = 0;
    // The result is not needed, since the size is set with or without a crop.
    cropWindow(path, crop, decoder->imgdata.sizes.width, decoder->imgdata.sizes.height, left, top,
               width, height);
    return true;
  }

  code = decoder->unpack();
  if (code != LIBRAW_SUCCESS) return reportFailure(state, code, "Cannot unpack ", path);
  // Called outside LibRaw, so an exception of the callback simply passes through from here.
  if (!pollImageProgress(callback, userData, 20)) return false;

  libraw_data_t& data = decoder->imgdata;
  int left = 0, top = 0;
  // From here on width and height are set, even if a later step fails and pixels stays null.
  if (cropWindow(path, crop, data.sizes.width, data.sizes.height, left, top, width, height)) {
    data.params.cropbox[0] = static_cast<unsigned>(left);
    data.params.cropbox[1] = static_cast<unsigned>(top);
    data.params.cropbox[2] = static_cast<unsigned>(width);
    data.params.cropbox[3] = static_cast<unsigned>(height);
  }
  if (highQuality) {
    // LibRaw 0.20 has no chromatic aberration correction; the high-quality decode is hot-pixel
    // removal and VNG interpolation.
    if (data.rawdata.raw_image &&
        !removeRawHotPixels(data.rawdata.raw_image, data.sizes.raw_height, data.sizes.raw_width,
                            data.sizes.raw_pitch / sizeof(std::uint16_t), callback, userData))
      return false;
    data.params.user_qual = 1;
  } else {
    data.params.user_qual = 0;
  }
  data.params.use_camera_wb = 1;
  data.params.use_camera_matrix = 1;
  // Turns off the rotation recorded in the file, so the size agrees with the crop window.
  data.params.user_flip = 0;

  code = decoder->dcraw_process();
  if (code != LIBRAW_SUCCESS) return reportFailure(state, code, "Cannot process ", path);
  if (!pollImageProgress(callback, userData, 100)) return false;

  ProcessedImage processed;
  processed.image = decoder->dcraw_make_mem_image(&code);
  // The copy below assumes three bytes per pixel, so any other layout is refused.
  if (!processed.image || code != LIBRAW_SUCCESS || processed.image->colors != 3 ||
      processed.image->bits != 8) {
    std::cerr << "Cannot process " << path.string() << ": " << libraw_strerror(code) << std::endl;
    return false;
  }
  PixelBuffer buffer;
  if (!allocatePixels(buffer, width, height, path)) return false;
  // LibRaw may deliver another size (stretched pixels, a clamped crop): copy what overlaps and
  // leave the rest black.
  const libraw_processed_image_t& image = *processed.image;
  const int copyWidth = std::min<int>(width, image.width);
  const int copyHeight = std::min<int>(height, image.height);
  if (copyWidth < width || copyHeight < height)
    std::fill_n(pixelBytes(buffer), std::size_t(width) * height * 3, std::uint8_t(0));
  // Copied row by row, because source and target rows may differ in length.
  for (int y = 0; y < copyHeight; ++y)
    std::copy_n(image.data + std::size_t(y) * image.width * 3, std::size_t(copyWidth) * 3,
                pixelBytes(buffer) + std::size_t(y) * width * 3);
  pixels = std::move(buffer);
  return true;
}

}  // namespace KVT
