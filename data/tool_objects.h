#pragma once

// The object arguments of the in-process tools: each names either an object the caller registered
// (a handle, data/object_handles.h) or a file. Every function prints its failure on the error
// stream.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "data/calib.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// An input the tool reads: the caller's object for a handle, else the tool's own loaded from the
// file. A handed input is never changed: writable() gives the tool's own object, copying the
// caller's first.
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
  bool resolve(const std::filesystem::path& argument);
};

// The tracks given to a tool: a handle, or a tracks file.
class TracksInput : public ToolInput<Tracks> {
 public:
  bool resolve(const std::filesystem::path& argument);
};

// Views given to a tool: a handle, or a views file loaded at level shift 0 with the file's folder
// as base directory.
class ViewsInput : public ToolInput<Views> {
 public:
  bool resolve(const std::filesystem::path& argument);
};

// Where a tool puts its result: the caller's object for a handle, filled in place and never saved
// or deleted by the tool, else an object of the tool's own that is saved to the path at the end.
template <class T>
class ToolOutput {
 public:
  // False, with a line, for a handle that names no registered object of this kind.
  bool resolve(const std::filesystem::path& argument);

  T& object() { return handed_ ? *handed_ : owned_; }
  bool isFile() const { return handed_ == nullptr; }
  // The file to save to; empty for a handle.
  const std::filesystem::path& path() const { return path_; }

 private:
  T owned_;
  T* handed_ = nullptr;
  std::filesystem::path path_;
};

using ViewsOutput = ToolOutput<Views>;
using TracksOutput = ToolOutput<Tracks>;
using PairsOutput = ToolOutput<Pairs>;

// The AT an AT tool works on in place: an AT of this process named by its registered handle, or
// an AT file loaded with the section mask and the consistency check. A handle that names no
// registered AT gives an error line and no AT.
class CalibHandle {
 public:
  CalibHandle(const std::filesystem::path& input, uint32_t mask);
  ~CalibHandle();
  CalibHandle(const CalibHandle&) = delete;
  CalibHandle& operator=(const CalibHandle&) = delete;

  Calib* at = nullptr;
  bool owned = false;
  bool loaded = false;
};

// Where an AT tool's result goes: a registered in-memory AT (which receives a copy of the result
// AT unless it is that AT), or a new AT holding a copy that save() writes to the output file. A
// handle that names no registered AT gives an error line and no AT.
class CalibOutput {
 public:
  CalibOutput(Calib& result, const std::filesystem::path& output);
  ~CalibOutput();
  CalibOutput(const CalibOutput&) = delete;
  CalibOutput& operator=(const CalibOutput&) = delete;

  // Saves the AT with all sections when the output is a file; true when there is nothing to save.
  bool save() const;

  Calib* at = nullptr;
  bool owned = false;
  std::filesystem::path path;
};

// An AT tool's run on the AT of its command line: `input` (a registered AT, or a file loaded with
// `mask`; AT files in plain form are readable), `stage` on it, then the result to `output`
// (CalibOutput). The tool's exit code: the stage's own when it is not 0, else 1 when the AT
// cannot be had or saved.
int runOnAT(const std::filesystem::path& input, const std::filesystem::path& output,
            std::uint32_t mask, const std::function<int(Calib&)>& stage);

}  // namespace KVT
