#pragma once

// The object arguments of the in-process tools: each names either an object the caller registered
// (a handle, data/object_handles.h) or a file. A handed input is never changed: the tool reads it
// in place and works on a copy where it changes it. Handed outputs are filled in place and never
// saved or deleted by the tool. Every function prints its failure on the error stream.

#include <string>

#include "data/calib.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// An input the tool reads: the caller's object for a handle, else the tool's own loaded from the
// file. writable() gives the tool's own object, copying the caller's first.
template <class T>
class ToolInput {
 public:
  const T& object() const { return handed_ ? *handed_ : owned_; }
  T& writable() {
    if (handed_) {
      owned_ = *handed_;
      handed_ = nullptr;
    }
    return owned_;
  }

 protected:
  // False, with a line, for a handle that names no registered object of this kind.
  bool resolveHandle(const std::string& handle);

  T owned_;
  const T* handed_ = nullptr;
};

// The AT given to a tool: a handle, or an AT file loaded whole with validation.
class CalibInput : public ToolInput<Calib> {
 public:
  bool resolve(const std::string& argument);
};

// The tracks given to a tool: a handle, or a tracks file.
class TracksInput : public ToolInput<Tracks> {
 public:
  bool resolve(const std::string& argument);
};

// Where a tool puts its result: the caller's object for a handle, else an object of the tool's
// own that is saved to the path at the end.
template <class T>
class ToolOutput {
 public:
  // False, with a line, for a handle that names no registered object of this kind.
  bool resolve(const std::string& argument);

  T& object() { return handed_ ? *handed_ : owned_; }
  bool isFile() const { return handed_ == nullptr; }
  // The file to save to; empty for a handle.
  const std::string& path() const { return path_; }

 private:
  T owned_;
  T* handed_ = nullptr;
  std::string path_;
};

using ViewsOutput = ToolOutput<Views>;
using TracksOutput = ToolOutput<Tracks>;
using PairsOutput = ToolOutput<Pairs>;

// Views given to a tool: a handle, or a views file loaded at level shift 0 with the file's folder
// as base directory.
class ViewsInput : public ToolInput<Views> {
 public:
  bool resolve(const std::string& argument);
};

}  // namespace KVT
