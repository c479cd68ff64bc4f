#!/usr/bin/env bash
# Fails on an #include "..." that goes upward or sideways against the order of scripts/layers.txt,
# or that brings a test helper into code that is not a test, and lists each one as <file>:<line>.
# Usage: check_layers.sh [<source root> [<order table>]]
set -eu  # the status is the last step's: a tree without a single include passes
root=${1:-$(dirname "$0")/..}
table=$(realpath "${2:-$root/scripts/layers.txt}")
cd "$root"

# The top-level rooms are the parts of the "." line; only their files are read.
mapfile -t rooms < <(awk -F: '$1 ~ /^ *\. *$/ { gsub(/[<,]/, " ", $2); print $2 }' "$table" |
                     tr -s ' ' '\n' | grep -v '^$')
[[ ${#rooms[@]} -gt 0 ]] || { echo "$table: no line for the source root" >&2; exit 2; }
dirs=()
for room in "${rooms[@]}" testing; do
  [[ -d $room ]] && dirs+=("$room")
done

find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' |
  awk -v table="$table" '
    BEGIN {
      while ((getline line < table) > 0) {
        if (line ~ /^[[:space:]]*(#|$)/) continue
        colon = index(line, ":")
        room = line; sub(/:.*/, "", room); gsub(/[[:space:]]/, "", room)
        parts = substr(line, colon + 1); gsub(/[[:space:]]/, "", parts)
        order[room] = parts
        nlevels = split(parts, levels, "<")
        for (l = 1; l <= nlevels; ++l) {
          n = split(levels[l], names, ",")
          for (k = 1; k <= n; ++k) {
            level[room SUBSEP names[k]] = l
            if (index(names[k], "/")) {
              d = ++ndeep[room]
              deep[room SUBSEP d] = names[k]
            }
          }
        }
        roomlist[++nrooms] = room
      }
    }
    function is_test_code(path) {
      return path ~ /(_test|_bench|_fuzz|_probe_main)\.cpp$/ || path ~ /_testing\.h$/ ||
             path ~ /^testing\//
    }
    # The part of <path> inside <room>: the deepest folder the room names as a part that holds the
    # path ("production/formats"), else its first folder below the room; "" when outside.
    function part_in(room, path,    rest, slash, best, k, p) {
      if (room == ".") rest = path
      else if (index(path, room "/") == 1) rest = substr(path, length(room) + 2)
      else return ""
      best = ""
      for (k = 1; k <= ndeep[room]; ++k) {
        p = deep[room SUBSEP k]
        if (index(rest, p "/") == 1 && length(p) > length(best)) best = p
      }
      if (best != "") return best
      slash = index(rest, "/")
      return slash ? substr(rest, 1, slash - 1) : ""
    }
    {
      # grep prints <file>:<line>:<text>; find gives paths below the root as "dir/...".
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      lineno = rest; sub(/:.*/, "", lineno)
      target = rest; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      if (index(target, "/") == 0) next               # beside the file, or generated
      top = target; sub(/\/.*/, "", top)
      if (!(("." SUBSEP top) in level) && top != "testing") next   # outside the tree
      test = is_test_code(file)
      if (file ~ /^testing\//) next
      if (test && top == "testing") next
      if (!test && target ~ /_testing\.h$/) {
        printf "%s:%s: includes \"%s\": a test helper in code that is not a test\n", file, lineno,
               target
        ++faults
        next
      }
      for (r = 1; r <= nrooms; ++r) {
        room = roomlist[r]
        from = part_in(room, file); to = part_in(room, target)
        if (from == "" || to == "" || from == to || (test && room == ".")) continue
        lf = level[room SUBSEP from]; lt = level[room SUBSEP to]
        where = (room == ".") ? "" : room "/"
        if (!lf || !lt) {
          printf "%s:%s: includes \"%s\": %s%s is not in the order of %s\n", file, lineno, target,
                 where, (lf ? to : from), room
          ++faults
        } else if (lt >= lf) {
          printf "%s:%s: includes \"%s\": %s from %s%s to %s%s (order of %s: %s)\n", file, lineno,
                 target, (lt > lf ? "upward" : "sideways"), where, from, where, to, room, order[room]
          ++faults
        }
        break
      }
    }
    END {
      if (faults) { printf "%d include(s) against the order of %s\n", faults, table; exit 1 }
    }'
