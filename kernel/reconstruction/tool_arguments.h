#pragma once

// The object arguments of the in-process tools: each names either an object the caller registered
// (a handle, data/object_handles.h) or a file. Handed inputs are copied where the tool changes
// them; handed outputs are filled in place and never saved or deleted by the tool. Every function
// prints its failure on the error stream.

#include <string>

#include "data/calib.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// A copy of the handed AT, or the AT file loaded whole with validation.
bool loadCalibHandleOrFile(const std::string& argument, Calib& at);
// A copy of the handed tracks (replacing `tracks`), or the tracks file appended to them.
bool loadTracksHandleOrFile(const std::string& argument, Tracks& tracks);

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

// Views given to a tool: the caller's (read only) for a handle, else the views file loaded at
// level shift 0 with the file's folder as base directory.
class ViewsInput {
 public:
  // False, with the loader's or the handle's message, when no views could be had.
  bool resolve(const std::string& argument);
  const Views& views() const { return handed_ ? *handed_ : owned_; }

 private:
  Views owned_;
  const Views* handed_ = nullptr;
};

}  // namespace KVT
