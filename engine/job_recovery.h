#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/engine_info.h"

namespace lvx::engine {

// How long an engine may leave both its description and its running job's file untouched before
// the other engines take it for gone. It refreshes the first every cycle and the second every
// fifth; the margin leaves room for a slow share and for an interrupted worker's grace period.
constexpr std::chrono::seconds kEngineLivenessMargin{20};

// Puts the jobs of "Running" whose engine is gone back into "Pending" (Normal: the priority they
// were claimed with is not recorded) with the feedback of an interrupted job, so that the next
// engine runs them, and removes the descriptions of the engines found gone. An engine is gone
// when its job's file and its description (or the lack of one) are older than the margin, both
// measured against `self`'s description, just refreshed: the queue's one clock, whichever machine
// looks. At an engine's start (`atStart`) the jobs of its own host are gone at once: the
// machine's engine lock lets no other engine run there. `runningJob` names the job file of
// `self`'s own job, never touched. Jobs whose file cannot be read are left alone. Another engine
// may recover at the same moment: the move is the claim, so each job is put back once. A job put
// back leaves no worker folder of its in `temporaryRoot` (the recovering engine's, where the
// engines of its machine kept theirs) and no lock file that nobody holds in the folders it shares
// with the other jobs of its project (job_leftovers.h). Returns the number of jobs put back by
// this call.
int recoverAbandonedJobs(const std::filesystem::path& queue, const EngineInfo& self,
                         const std::string& runningJob, bool atStart,
                         const std::filesystem::path& temporaryRoot);

}  // namespace lvx::engine
