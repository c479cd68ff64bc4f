/*
 * Forwards each report of the model to a function pointer in the process-wide table, passing along
 * the user pointer stored for it. Each invoker checks its entry for null first, so a partly filled
 * table works too.
 */
#include "jobs/kernel_callbacks.h"

namespace MasterKernel {

KernelCallbacks& KernelCallbacks::instance() {
  static KernelCallbacks callbacks{};
  return callbacks;
}

void KernelCallbacks::log(std::uint32_t level, const char* text) {
  const KernelCallbacks& c = instance();
  if (c.logFunction) c.logFunction(level, text, c.logUser);
}

bool KernelCallbacks::requestSave() {
  const KernelCallbacks& c = instance();
  return c.saveRequestFunction ? c.saveRequestFunction(c.saveRequestUser) : false;
}

void KernelCallbacks::beginProgress(std::int32_t maximum, const char* title) {
  const KernelCallbacks& c = instance();
  if (c.progressBeginFunction) c.progressBeginFunction(maximum, title, c.progressUser);
}

bool KernelCallbacks::stepProgress(std::int32_t value) {
  const KernelCallbacks& c = instance();
  // The fallback is true, the opposite of requestSave's: a loop that stops on false would
  // otherwise end at its first step when no GUI is set.
  return c.progressStepFunction ? c.progressStepFunction(value, c.progressUser) : true;
}

void KernelCallbacks::endProgress() {
  const KernelCallbacks& c = instance();
  if (c.progressEndFunction) c.progressEndFunction(c.progressUser);
}

void KernelCallbacks::projectChanged() {
  const KernelCallbacks& c = instance();
  if (c.projectChangedFunction) c.projectChangedFunction(c.projectChangedUser);
}

}  // namespace MasterKernel
