#include "core/array.h"

#include <gtest/gtest.h>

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

}  // namespace
