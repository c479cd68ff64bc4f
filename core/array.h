#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace KVT {

// Frees storage made by makeForOverwrite.
template <typename T>
struct OverwriteDelete {
  void operator()(T* elements) const noexcept { ::operator delete(elements); }
};

// Elements that nobody has written yet; see makeForOverwrite.
template <typename T>
using OverwriteBuffer = std::unique_ptr<T[], OverwriteDelete<T>>;

// Storage for `count` elements whose values are left as they are, for a caller that writes every
// element before anything reads it (a decoder filling a photo row by row). It spares the clearing
// that `new T[count]` does for types with member initialisers such as RGB, which costs a pass
// over every decoded photo. Only for plain types: their objects exist as soon as the storage does.
// Everything else (`Array(n)`, `resize`, `T x;`) still hands out initialised elements.
template <typename T>
OverwriteBuffer<T> makeForOverwrite(std::size_t count) {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "only plain element types may be left unwritten");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned element type");
  if (count == 0) return nullptr;
  if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
  return OverwriteBuffer<T>(static_cast<T*>(::operator new(count * sizeof(T))));
}

// A reference-counted element buffer. Copies share the elements and the counter; the elements go
// away with the last holder. `resize` never changes elements that another holder still sees: it
// gives this array a fresh buffer instead.
template <typename T>
class Array {
 public:
  Array() = default;
  explicit Array(std::size_t count) { resize(count); }
  Array(const Array& other) noexcept
      : shared_(other.shared_), data_(other.data_), count_(other.count_) {
    if (shared_) shared_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  Array(Array&& other) noexcept
      : shared_(std::exchange(other.shared_, nullptr)),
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
    if (shared_ && shared_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      shared_->dispose(data_);
      delete shared_;
    }
    shared_ = nullptr;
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
    adoptElements(std::move(elements), count, &deleteArray);
  }
  void adopt(std::nullptr_t, std::size_t count) { adopt(std::unique_ptr<T[]>(), count); }
  // Takes over `count` elements from makeForOverwrite, all of them written by now.
  void adopt(OverwriteBuffer<T> elements, std::size_t count) {
    adoptElements(std::move(elements), count, &deleteOverwriteStorage);
  }

  void swap(Array& other) noexcept {
    std::swap(shared_, other.shared_);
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
  std::int32_t useCount() const {
    return shared_ ? shared_->holders.load(std::memory_order_acquire) : 0;
  }
  bool isShared() const { return useCount() > 1; }

 private:
  // The separately allocated counter, with the way its elements were allocated, which decides
  // how they are freed.
  struct Shared {
    std::atomic<std::int32_t> holders{1};
    void (*dispose)(T*) noexcept;
  };

  static void deleteArray(T* elements) noexcept { delete[] elements; }
  static void deleteOverwriteStorage(T* elements) noexcept { OverwriteDelete<T>()(elements); }

  template <typename Buffer>
  void adoptElements(Buffer elements, std::size_t count, void (*dispose)(T*) noexcept) {
    if (!elements) {
      if (count != 0) throw std::invalid_argument("Array: no elements for a non-zero count");
      release();
      return;
    }
    auto shared = std::make_unique<Shared>();
    shared->dispose = dispose;
    release();
    shared_ = shared.release();
    data_ = elements.release();
    count_ = count;
  }

  Shared* shared_ = nullptr;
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

  // Takes over a buffer of width x height elements allocated with new[] or makeForOverwrite (every
  // element written by then), rows without gaps.
  void adopt(std::unique_ptr<T[]> elements, int width, int height) {
    array_.adopt(std::move(elements), elementCount(width, height));
    setShape(width, height);
  }
  void adopt(OverwriteBuffer<T> elements, int width, int height) {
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
