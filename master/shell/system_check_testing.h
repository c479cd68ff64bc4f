#pragma once

// The graphics card's score as the desktop tests seed it, so that a start is silent (a score of
// 1 or more) or shows a chosen report.

#include <QSettings>
#include <QString>

#include <string>

#include "core/gpu_context.h"
#include "core/identity.h"
#include "master/shell/system_check.h"
#include "master/toolkit/gui_helpers.h"

namespace lvx::testing {

// The settings key of this machine's card; empty without an OpenGL context.
inline QString gpuScoreKey() {
  std::string renderer, vendor, version;
  int major = 0, minor = 0;
  double memory = 0;
  KVT::GPUContext& context = KVT::GPUContext::instance();
  const bool known =
      context.initialize() && context.getInfo(renderer, vendor, version, major, minor, memory);
  // As the desktop program leaves it: the GUI thread free for the views' own contexts.
  context.doneCurrent();
  if (!known) return {};
  return lvx::master::gpuScoreSettingsKey(QString::fromStdString(renderer),
                                          QString::fromStdString(vendor));
}

inline QSettings sharedDesktopSettings() { return lvx::master::desktopSettings(); }

// Stores the score (-1: never measured).
inline void seedGpuScore(float score) { sharedDesktopSettings().setValue(gpuScoreKey(), score); }

}  // namespace lvx::testing
