#!/usr/bin/env bash
# The include check on small trees: each case is one file with one include, and whether the check
# must refuse it and with which words.
# Usage: check_layers_test.sh <check_layers.sh>
set -uo pipefail
check=${1:?check script}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

cat > "$scratch/order.txt" <<'TABLE'
# a comment line
. : core < data < kernel < at, reconstruction < master
kernel : production/formats < project < production
reconstruction : core < dense < texture, refine < job
TABLE

# <file> <include> <ok|refused> <what the message must say>
cases=(
  "data/a.cpp|core/b.h|ok|"
  "master/a.cpp|reconstruction/job/b.h|ok|"
  "core/a.cpp|data/b.h|refused|upward from core to data"
  "reconstruction/core/a.h|at/b.h|refused|sideways from reconstruction to at"
  "reconstruction/dense/a.cpp|reconstruction/texture/b.h|refused|upward from reconstruction/dense to reconstruction/texture"
  "reconstruction/refine/x/a.cpp|reconstruction/texture/b.h|refused|sideways from reconstruction/refine to reconstruction/texture"
  "reconstruction/job/a.cpp|reconstruction/dense/x/b.h|ok|"
  "reconstruction/dense/a.cpp|reconstruction/dense/b.h|ok|"
  "reconstruction/core/a.cpp|core/b.h|ok|"
  "reconstruction/extra/a.cpp|reconstruction/core/b.h|refused|reconstruction/extra is not in the order of reconstruction"
  "reconstruction/core/a_test.cpp|master/b.h|ok|"
  "reconstruction/core/a_testing.h|at/b_testing.h|ok|"
  "data/a_bench.cpp|testing/b.h|ok|"
  "reconstruction/core/a_test.cpp|reconstruction/job/b.h|refused|upward from reconstruction/core to reconstruction/job"
  "reconstruction/core/a_probe_main.cpp|reconstruction/texture/b_testing.h|refused|upward from reconstruction/core to reconstruction/texture"
  "reconstruction/texture/a_test.cpp|reconstruction/core/b_testing.h|ok|"
  "reconstruction/dense/a_testing.h|reconstruction/dense/b_testing.h|ok|"
  "master/a.cpp|reconstruction/job/b_testing.h|refused|a test helper in code that is not a test"
  "reconstruction/job/a.h|reconstruction/core/b_testing.h|refused|a test helper in code that is not a test"
  "data/a.cpp|testing/b.h|refused|testing is not in the order of ."
  "data/a.cpp|b.h|ok|"
  "data/a.cpp|boost/optional.hpp|ok|"
  "testing/a.cpp|master/b.h|ok|"
  "kernel/project/a.cpp|kernel/production/formats/x/b.h|ok|"
  "kernel/production/a.cpp|kernel/production/formats/b.h|ok|"
  "kernel/production/formats/a.cpp|kernel/project/b.h|refused|upward from kernel/production/formats to kernel/project"
  "kernel/production/formats/x/a.cpp|kernel/production/b.h|refused|upward from kernel/production/formats to kernel/production"
  "kernel/project/a.cpp|kernel/production/b.h|refused|upward from kernel/project to kernel/production"
)

for case in "${cases[@]}"; do
  IFS='|' read -r file include expect message <<< "$case"
  tree="$scratch/tree"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '// fixture\n#include <vector>\n  # include "%s"  // why\n' "$include" > "$tree/$file"
  out=$("$check" "$tree" "$scratch/order.txt" 2>&1)
  rc=$?
  if [[ $expect == ok && $rc -ne 0 ]]; then
    echo "FAIL: $file including $include was refused: $out"
    failed=1
  elif [[ $expect == refused && $rc -ne 1 ]]; then
    echo "FAIL: $file including $include passed (status $rc): $out"
    failed=1
  elif [[ $expect == refused && $out != *"$file:3: includes \"$include\": $message"* ]]; then
    echo "FAIL: $file including $include: the message does not say \"$message\": $out"
    failed=1
  fi
done
exit $failed
