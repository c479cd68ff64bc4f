#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

namespace KVT {

// A reference-counted element buffer. Copies share the elements and the counter; the elements go
// away with the last holder. `resize` never changes elements that another holder still sees: it
// gives this array a fresh buffer instead.
template <typename T>
class Array {
 public:
  Array() = default;
  explicit Array(std::size_t count) { resize(count); }
  Array(const Array& other) noexcept
      : counter_(other.counter_), data_(other.data_), count_(other.count_) {
    if (counter_) counter_->fetch_add(1, std::memory_order_relaxed);
  }
  Array(Array&& other) noexcept
      : counter_(std::exchange(other.counter_, nullptr)),
        data_(std::exchange(other.data_, nullptr)),
        count_(std::exchange(other.count_, 0)) {}
  Array& operator=(const Array& other) noexcept {
    if (this != &other) {
      Array copy(other);
      swap(copy);
    }
    return *this;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      release();
      swap(other);
    }
    return *this;
  }
  ~Array() { release(); }

  // Drops this holder's share; the array is empty afterwards.
  void release() noexcept {
    if (counter_ && counter_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete[] data_;
      delete counter_;
    }
    counter_ = nullptr;
    data_ = nullptr;
    count_ = 0;
  }

  // Keeps the buffer when it already has `count` elements and nobody else holds it; otherwise
  // releases it and allocates `count` value-initialised elements (none for 0).
  void resize(std::size_t count) {
    if (count == count_ && !isShared()) return;
    release();
    if (count == 0) return;
    std::unique_ptr<T[]> elements(new T[count]());
    adopt(std::move(elements), count);
  }

  // Takes over `count` elements allocated with new[] (for instance by a decoder).
  void adopt(std::unique_ptr<T[]> elements, std::size_t count) {
    if (!elements) {
      if (count != 0) throw std::invalid_argument("Array: no elements for a non-zero count");
      release();
      return;
    }
    auto counter = std::make_unique<std::atomic<std::int32_t>>(1);
    release();
    counter_ = counter.release();
    data_ = elements.release();
    count_ = count;
  }

  void swap(Array& other) noexcept {
    std::swap(counter_, other.counter_);
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  // Number of holders of the buffer; 0 for an empty array.
  std::int32_t useCount() const { return counter_ ? counter_->load(std::memory_order_acquire) : 0; }
  bool isShared() const { return useCount() > 1; }

 private:
  std::atomic<std::int32_t>* counter_ = nullptr;
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

// A two-dimensional window on an Array: element (x, y) is element x * step + y * stride.
template <typename T>
class MultiArray {
 public:
  MultiArray() = default;
  MultiArray(int width, int height) { resize(width, height); }

  // Keeps the buffer when the size is unchanged and nobody else holds it; otherwise a fresh
  // buffer of width x height value-initialised elements, rows without gaps.
  void resize(int width, int height) {
    if (width == width_ && height == height_ && step_ == 1 && stride_ == width &&
        !array_.isShared() && array_.size() == elementCount(width, height))
      return;
    array_.resize(elementCount(width, height));
    setShape(width, height);
  }

  // Takes over a buffer of width x height elements allocated with new[], rows without gaps.
  void adopt(std::unique_ptr<T[]> elements, int width, int height) {
    array_.adopt(std::move(elements), elementCount(width, height));
    setShape(width, height);
  }

  void release() noexcept {
    array_.release();
    width_ = height_ = 0;
    step_ = 1;
    stride_ = 0;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  std::ptrdiff_t elementStep() const { return step_; }
  std::ptrdiff_t rowStride() const { return stride_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  // True when the rows follow each other without gaps (what file writers need).
  bool isContiguous() const { return step_ == 1 && stride_ == width_; }

  T& operator()(int x, int y) { return array_[index(x, y)]; }
  const T& operator()(int x, int y) const { return array_[index(x, y)]; }
  T* row(int y) { return array_.data() + static_cast<std::ptrdiff_t>(y) * stride_; }
  const T* row(int y) const { return array_.data() + static_cast<std::ptrdiff_t>(y) * stride_; }
  T* data() { return array_.data(); }
  const T* data() const { return array_.data(); }

  Array<T>& array() { return array_; }
  const Array<T>& array() const { return array_; }

 private:
  static std::size_t elementCount(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("MultiArray: negative size");
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (w != 0 && h > SIZE_MAX / sizeof(T) / w)
      throw std::length_error("MultiArray: size too large");
    return w * h;
  }
  void setShape(int width, int height) {
    width_ = width;
    height_ = height;
    step_ = 1;
    stride_ = width;
  }
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(x * step_ + static_cast<std::ptrdiff_t>(y) * stride_);
  }

  Array<T> array_;
  int width_ = 0;
  int height_ = 0;
  std::ptrdiff_t step_ = 1;
  std::ptrdiff_t stride_ = 0;
};

}  // namespace KVT
