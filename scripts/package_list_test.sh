#!/usr/bin/env bash
# The package check on a configured build: the list as it is passes; the list without a package
# the build uses fails and names that package.
# Usage: package_list_test.sh <checker> <build folder> <package list>
set -uo pipefail
checker=${1:?checker} build=${2:?build folder} list=${3:?package list}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

if ! out=$("$checker" "$build" "$list" 2>&1); then
  echo "FAIL: the package list as it is: $out"
  failed=1
fi

# Packages whose files the configured build finds and that nothing else in the list brings in.
for package in libopencv-dev libgdal-dev libexiv2-dev; do
  grep -vx "$package" "$list" > "$scratch/list.txt"
  if cmp -s "$list" "$scratch/list.txt"; then
    echo "FAIL: $package is not in $list"
    failed=1
    continue
  fi
  if out=$("$checker" "$build" "$scratch/list.txt" 2>&1); then
    echo "FAIL: the list without $package passed: $out"
    failed=1
  elif ! grep -q "^  $package (for " <<< "$out"; then
    echo "FAIL: the list without $package failed without naming it: $out"
    failed=1
  fi
done
exit $failed
