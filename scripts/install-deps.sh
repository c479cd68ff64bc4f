#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt that are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$here/debian-packages.txt"
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Test-only packages from the npm registry, pinned by their lock files; installed again when a
# lock file changed. Install scripts are not run (nothing here needs a native build).
for lock in "$here"/../importexport/i3s/store_test/package-lock.json \
            "$here"/../kernel/production/formats/las_test/package-lock.json; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.installed-package-lock.json"
  if ! cmp -s "$lock" "$stamp"; then
    echo "Installing the npm test packages of $dir"
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
    cp "$lock" "$stamp"
  fi
done
