// LVXAT: the AT worker. The engine starts it with the job's definition and the name of the job's
// feedback channel; it runs the job's AT in this process and reports on that channel.

#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include "at/job/at_pipeline.h"
#include "core/blas_threads.h"
#include "core/thread_count.h"
#include "jobs/engine_process.h"
#include "jobs/worker_entry.h"

namespace {

// The OpenMP runtime reads its waiting policy only when it is loaded. Its default, spinning
// while it waits, makes every parallel loop of the tools wait for descheduled threads on a busy
// machine (several times slower), so the worker runs with passive waiting unless its
// environment says otherwise: it starts itself again once with that setting.
void useSleepingOpenMPThreads(char** argv) {
  if (::getenv("OMP_WAIT_POLICY")) return;
  if (::setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: the run goes on with the runtime's default.
}

KVT::WorkerEntry workerEntry() {
  KVT::WorkerEntry entry;
  entry.caption = "LVXAT\nAllowed options";
  entry.feedbackDescription = "identified for process feedback";
  entry.definitionError = "Error: Failed to load AT job definition ";
  entry.beforeJob = KVT::useSingleThreadedBlas;
  entry.run = [](KVT::EngineProcess& job, const KVT::ptree& definition, bool keep) {
    return KVT::runAT(job, definition, keep);
  };
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  useSleepingOpenMPThreads(argv);
  // The tools' thread count for the parallel loops of the stages without a thread option of their
  // own; the stages that have one set theirs for their run alone.
  omp_set_num_threads(KVT::getMaxThreads());
  return KVT::workerMain(argc, argv, workerEntry());
}
