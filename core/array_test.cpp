#include "core/array.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "core/image.h"

namespace {

TEST(Array, CopiesShareOneCounterAndTheLastHolderFrees) {
  KVT::Array<int> a(4);
  EXPECT_EQ(a.useCount(), 1);
  for (int v : a) EXPECT_EQ(v, 0);
  {
    KVT::Array<int> b = a;
    EXPECT_EQ(a.useCount(), 2);
    EXPECT_EQ(b.data(), a.data());
    b[2] = 7;
    EXPECT_EQ(a[2], 7);
  }
  EXPECT_EQ(a.useCount(), 1);
  KVT::Array<int> moved = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.useCount(), 0);
  EXPECT_EQ(moved.useCount(), 1);
  moved.release();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.data(), nullptr);
}

TEST(Array, ResizeKeepsAnUnsharedBufferOfTheSameCountOnly) {
  KVT::Array<int> a(3);
  const int* before = a.data();
  a[0] = 5;
  a.resize(3);
  EXPECT_EQ(a.data(), before);
  EXPECT_EQ(a[0], 5);

  KVT::Array<int> holder = a;  // shared now: resize must not touch what holder sees
  a.resize(3);
  EXPECT_NE(a.data(), holder.data());
  EXPECT_EQ(a.useCount(), 1);
  EXPECT_EQ(holder.useCount(), 1);
  EXPECT_EQ(holder[0], 5);
  EXPECT_EQ(a[0], 0);

  a.resize(0);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.useCount(), 0);
}

TEST(Array, AdoptTakesOverADecoderBuffer) {
  std::unique_ptr<int[]> raw(new int[2]{1, 2});
  KVT::Array<int> a;
  a.adopt(std::move(raw), 2);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.useCount(), 1);
  EXPECT_EQ(a[1], 2);
  EXPECT_THROW(a.adopt(nullptr, 3), std::invalid_argument);
  EXPECT_EQ(a[1], 2) << "a refused adoption keeps the old buffer";
}

TEST(Image, PixelAddressingAndResizeRules) {
  KVT::Image<KVT::RGB<unsigned char>> image;
  image.resize(3, 2);
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(image.rowStride(), 3);
  EXPECT_EQ(image.elementStep(), 1);
  EXPECT_TRUE(image.isContiguous());
  image(2, 1) = {10, 20, 30};
  EXPECT_EQ(image.data()[2 + 1 * 3], (KVT::RGB<unsigned char>{10, 20, 30}));
  EXPECT_EQ(image.row(1)[2].g, 20);

  const auto* before = image.data();
  image.resize(3, 2);
  EXPECT_EQ(image.data(), before) << "same size, unshared: nothing happens";
  EXPECT_EQ(image(2, 1).b, 30);

  KVT::Image<KVT::RGB<unsigned char>> copy = image;
  image.resize(3, 2);
  EXPECT_NE(image.data(), copy.data()) << "shared: a fresh buffer";
  EXPECT_EQ(copy(2, 1).r, 10);

  image.resize(2, 3);
  EXPECT_EQ(image.rowStride(), 2);
  EXPECT_EQ(image.array().size(), 6u);
}

TEST(Image, RefusesNegativeAndOverflowingSizes) {
  KVT::Image<KVT::RGB<float>> image;
  EXPECT_THROW(image.resize(-1, 4), std::invalid_argument);
  EXPECT_THROW(image.resize(2147483647, 2147483647), std::length_error);
  EXPECT_TRUE(image.empty());
  image.resize(2, 2);
  EXPECT_EQ(image(1, 1), (KVT::RGB<float>{0, 0, 0}));
}

// Fresh heap blocks come back filled with a non-zero pattern while this lives (glibc's perturb
// byte; the address sanitizer fills them anyway), so a buffer that is not cleared shows it.
class DirtyHeap {
 public:
  DirtyHeap() { mallopt(M_PERTURB, 0x5A); }
  ~DirtyHeap() { mallopt(M_PERTURB, 0); }
};

// Large enough to come from a fresh block rather than a per-thread cache of recent frees, small
// enough not to be a fresh (zeroed) mapping.
constexpr std::size_t kPixels = 2000;

template <typename T>
bool allBytesZero(const T* elements, std::size_t count) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(elements);
  return std::all_of(bytes, bytes + count * sizeof(T), [](unsigned char b) { return b == 0; });
}

TEST(Array, EveryOrdinaryWayOfMakingElementsClearsThem) {
  using Pixel = KVT::RGB<std::uint8_t>;
  alignas(Pixel) unsigned char storage[sizeof(Pixel)];
  std::fill(std::begin(storage), std::end(storage), 0xEE);
  const Pixel* pixel = new (storage) Pixel;  // default-initialised, as `Pixel x;`
  EXPECT_TRUE(allBytesZero(pixel, 1));

  DirtyHeap dirty;
  KVT::Array<Pixel> pixels(kPixels);
  EXPECT_TRUE(allBytesZero(pixels.data(), kPixels));
  KVT::Array<std::uint8_t> bytes(kPixels * 3);
  EXPECT_TRUE(allBytesZero(bytes.data(), bytes.size()));
  KVT::Array<std::uint8_t> resized;
  resized.resize(kPixels * 3 + 1);
  EXPECT_TRUE(allBytesZero(resized.data(), resized.size()));
  KVT::Image<KVT::RGB<float>> image(50, 40);
  EXPECT_TRUE(allBytesZero(image.data(), 50 * 40));
}

TEST(Array, BufferForOverwriteIsNotClearedAndIsAdoptedLikeADecoderBuffer) {
  using Pixel = KVT::RGB<std::uint8_t>;
  KVT::OverwriteBuffer<Pixel> pixels;
  {
    DirtyHeap dirty;
    pixels = KVT::makeForOverwrite<Pixel>(kPixels);
  }
  ASSERT_NE(pixels, nullptr);
  // The decoder's pass is the only write: the storage still holds what the heap left there.
  EXPECT_FALSE(allBytesZero(pixels.get(), 16)) << "the buffer was cleared before use";
  for (std::size_t i = 0; i < kPixels; ++i) pixels[i] = {std::uint8_t(i), std::uint8_t(i >> 8), 7};

  KVT::Image<Pixel> image;
  image.adopt(std::move(pixels), 50, 40);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(image.width(), 50);
  EXPECT_EQ(image.rowStride(), 50);
  EXPECT_EQ(image.array().useCount(), 1);
  EXPECT_EQ(image(49, 39), (Pixel{std::uint8_t(1999), std::uint8_t(1999 >> 8), 7}));

  // Shared and released through the array like any other buffer (the sanitizer build checks that
  // it is freed the way it was allocated).
  KVT::Image<Pixel> copy = image;
  EXPECT_EQ(copy.array().useCount(), 2);
  image.release();
  EXPECT_EQ(copy(0, 1).r, 50);
  image.resize(50, 40);
  EXPECT_NE(image.data(), copy.data());
  EXPECT_EQ(image(49, 39), Pixel{}) << "resize after an overwrite buffer clears as always";

  KVT::Array<float> empty;
  empty.adopt(KVT::makeForOverwrite<float>(0), 0);
  EXPECT_TRUE(empty.empty());
  EXPECT_THROW(empty.adopt(KVT::makeForOverwrite<float>(0), 3), std::invalid_argument);
  EXPECT_THROW(KVT::makeForOverwrite<KVT::RGB<float>>(std::numeric_limits<std::size_t>::max() / 4),
               std::bad_array_new_length);
}

}  // namespace
