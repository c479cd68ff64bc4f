#!/usr/bin/env bash
# The orientation benchmarks beside the reference: installs the packages of
# benchmark-packages.txt when missing (as root, or through sudo), builds the two benchmark
# programs and runs them on the shared photo sets, and the orientation tool's on a synthetic block of
# 200 photos. Usage: colmap_benchmarks.sh [build folder].
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$here/benchmark-packages.txt"
if ((${#missing[@]} > 0)); then
  echo "Installing for the benchmarks: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
cmake --build "$build" -j4 --target at_global_durevez_colmap_bench at_job_lvxat_colmap_bench
"$build/at/global/durevez_colmap_bench" herz-jesus-p8 entry-p10 sceaux-castle synthetic-200
"$build/at/job/lvxat_colmap_bench"
