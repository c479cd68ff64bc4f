#!/usr/bin/env bash
# The main job: the processing chain on the bundled sample data, as far as it is built.
set -euo pipefail
build=${1:-build}
echo "The processing chain (LVXEngine running LVXAT and LVXReconstruction on the sample photos)"
echo "is not built yet: nothing to run. The core, geodesy and data libraries are checked by 'make test'."
