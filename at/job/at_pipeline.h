#pragma once

// The AT of one job: the definition read, the tools run one after the other on one in-memory AT,
// each stage reported to the engine, then the result cleaned, georeferenced and saved as "AT.bin"
// beside its report "ATReport.html".

#include "core/property_tree.h"
#include "jobs/engine_process.h"

namespace KVT {

// Runs the AT of the "JobDefinition" tree and returns the worker's exit code: 0 once "AT.bin" is
// saved and the completion sent; 1 for a refused job or a failed stage (after its lines on the
// error stream and, from the first stage on, a failure message); a tool's own non-zero code when
// it is a valid exit status other than kInterruptedExitCode. With `keepSnapshots` the AT is also
// saved after the stages as "AT1.bin" ... "AT7.bin" in the working directory.
int runAT(EngineProcess& job, const ptree& definition, bool keepSnapshots);

}  // namespace KVT
