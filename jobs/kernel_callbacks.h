#pragma once

#include <cstdint>

namespace MasterKernel {

// The one table through which the model reports to the GUI without knowing it: the desktop
// program's main window fills it at construction. An unset entry is null; with nothing set the
// model runs silently, never sees a progress cancelled and is never told that a save succeeded.
// The invokers read the entries at each call; they are called on the GUI thread only.
struct KernelCallbacks {
  using LogFunction = void (*)(std::uint32_t level, const char* text, void* user);
  using SaveRequestFunction = bool (*)(void* user);
  using ProgressBeginFunction = void (*)(std::int32_t maximum, const char* title, void* user);
  using ProgressStepFunction = bool (*)(std::int32_t value, void* user);
  using ProgressEndFunction = void (*)(void* user);
  using ProjectChangedFunction = void (*)(void* user);

  LogFunction logFunction;
  void* logUser;
  SaveRequestFunction saveRequestFunction;
  void* saveRequestUser;
  ProgressBeginFunction progressBeginFunction;
  ProgressStepFunction progressStepFunction;
  ProgressEndFunction progressEndFunction;
  void* progressUser;  // shared by the three progress functions
  ProjectChangedFunction projectChangedFunction;
  void* projectChangedUser;

  // The process-wide table, zero-filled on first use.
  static KernelCallbacks& instance();

  // Log levels the model uses: results of opening and saving, notes, failures and warnings.
  static constexpr std::uint32_t kResult = 1, kNote = 2, kWarning = 4;

  static void log(std::uint32_t level, const char* text);
  // True when the GUI saved the project; false when it did not or nothing is set.
  static bool requestSave();
  static void beginProgress(std::int32_t maximum, const char* title);
  // False when the user cancelled; true when nothing is set.
  static bool stepProgress(std::int32_t value);
  static void endProgress();
  static void projectChanged();
};

}  // namespace MasterKernel
