#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (cmake -DLVX_FUZZ=ON with clang) for SECONDS seconds, all
# at once, each on its corpus (kept between runs) grown from seeds. Prints a table of target,
# executions and findings; fails when a target found anything: a crash, a sanitizer report, an
# input running longer than 10 s, an allocation beyond 1 GB or a process beyond 2 GB, or a target
# that does not end within a minute of its time (it is then killed, and the others still end).
# The seeds are the files that the SANITIZE tests of the folders holding fuzz targets write when
# run from the sanitizer build (testing/temp_dir.cpp keeps them), the payloads of the containers
# among them, and the files of a target's own seed folder (targets.txt names it, or "-").
# Usage: scripts/fuzz.sh <fuzz build folder> <seconds> <sanitizer build folder>
set -uo pipefail
usage="usage: scripts/fuzz.sh <fuzz build folder> <seconds> <sanitizer build folder>"
build=$(realpath "${1:?$usage}")
seconds=${2:?$usage}
sanitized=$(realpath "${3:?$usage}")
fuzz="$build/fuzz"
list="$fuzz/targets.txt"
[[ -s "$list" ]] || { echo "no fuzz targets listed in $list" >&2; exit 2; }

# Seeds: the tests of the folders of the targets ("data/tracks_fuzz" -> tests "data/...").
folders=$(while read -r program _; do
  dirname "${program#"$build"/}"
done < "$list" | sort -u | paste -sd '|')
rm -rf "$fuzz/seeds"
if ! LVX_FUZZ_SEEDS="$fuzz/seeds" ctest --test-dir "$sanitized" -L sanitize -R "^($folders)/" \
    -j "${JOBS:-$(nproc)}" --no-tests=error > "$fuzz/seeds.log" 2>&1; then
  echo "the seed tests failed, see $fuzz/seeds.log" >&2
  exit 2
fi
"$build/testing/fuzz_payloads" "$fuzz/seeds" || exit 2

mkdir -p "$fuzz/logs" "$fuzz/findings"
pids=()
names=()
while read -r program seeds folder; do
  name=$(basename "$program")
  corpus="$fuzz/corpus/$name"
  mkdir -p "$corpus"
  IFS=',' read -ra kinds <<< "$seeds"
  for kind in "${kinds[@]}"; do
    [[ "$kind" != "-" && -d "$fuzz/seeds/$kind" ]] && cp -n "$fuzz/seeds/$kind"/* "$corpus"/ 2>/dev/null
  done
  [[ -n "${folder:-}" && "$folder" != "-" && -d "$folder" ]] && cp -n "$folder"/* "$corpus"/ 2>/dev/null
  rm -f "$fuzz/findings/$name-"*
  # Findings are written beside the logs; the corpus keeps what the run learnt. An allocation
  # above the malloc limit is a finding at once (with equal limits libFuzzer checks none, and a
  # huge reservation stalls the target); the outer time-out ends a target whose own limits do not.
  timeout --kill-after=10 $((seconds + 60)) \
    "$program" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$fuzz/findings/$name-" > "$fuzz/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done < "$list"

failed=0
printf '%-28s %12s %9s\n' target executions findings
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  status=$?
  name=${names[$i]}
  log="$fuzz/logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$fuzz/findings" -name "$name-*" | wc -l)
  if ((status == 124 || status == 137)); then
    echo "$name did not end within its time and was killed" >> "$log"
  fi
  if ((status != 0 && found == 0)); then found=1; fi
  printf '%-28s %12s %9s\n' "$name" "${runs:-?}" "$found"
  if ((found > 0)); then
    failed=1
    echo "  see $log" >&2
  fi
done
exit $failed
