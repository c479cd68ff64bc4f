#!/usr/bin/env bash
# The processing chain on the sample photos: an AT submitted from a project and run by the engine,
# then a reconstruction of its block with an OBJ production of every tile, run by the engine, and
# what the model holds with a picture of it through one photo's camera and one from 30 degrees
# beside it.
set -euo pipefail
build=${1:-build}

# The photo set: ../shared/datasets/sceaux-castle beside the checkout, or the folder of sets named
# by LVX_DATASETS.
datasets=${LVX_DATASETS:-$(cd "$(dirname "$0")/.." && pwd)/../shared/datasets}
photos="$datasets/sceaux-castle/images"
if [ ! -d "$photos" ]; then
  echo "The sample photos are missing: looked for $photos" >&2
  echo "(set LVX_DATASETS to the folder that holds sceaux-castle)" >&2
  exit 1
fi

demo="$(cd "$build" && pwd)/demo"
rm -rf "$demo"
mkdir -p "$demo"
echo "== Project, block of the sample photos and its AT, submitted to a job queue"
"$build/scripts/demo_submit" "$photos" "$demo" | tee "$demo/submit.txt"
queue=$(sed -n 's/^Queue: //p' "$demo/submit.txt")
job=$(sed -n 's/^Job file: //p' "$demo/submit.txt")
feedback=$(sed -n 's/^Feedback file: //p' "$demo/submit.txt")
log=$(sed -n 's/^Log file: //p' "$demo/submit.txt")

echo
echo "== LVXEngine on that queue"
status=0
"$build/bin/LVXEngine" "$queue" --type AT --tmp "$demo/tmp" || status=$?
echo "(LVXEngine exit code $status)"

echo
echo "== Outcome"
folder=$(cd "$queue" && find . -name "$job" -printf '%h\n' | sed 's|^\./||')
echo "Job file ended in: ${folder:-nowhere} ($job)"
word=$(sed -n 's|.*<Status>\([^<]*\)</Status>.*|\1|p' "$feedback" | head -n 1)
message=$(sed -n 's|.*<Message>\([^<]*\)</Message>.*|\1|p' "$feedback" | head -n 1)
echo "Feedback: Status \"$word\", Message \"$message\""
for key in NumberOfPhotos PositioningLevel; do
  value=$(sed -n "s|.*<$key>\([^<]*\)</$key>.*|\1|p" "$feedback" | head -n 1)
  if [ -n "$value" ]; then echo "Feedback: $key $value"; fi
done
echo "Job log: $log"
project=$(sed -n 's/^Project file: //p' "$demo/submit.txt")
echo
echo "== The project opened again: the AT as the desktop program shows it"
status=0
"$build/scripts/demo_submit" --status "$project" || status=$?
if [ "$message" = "Failed to create worker process." ]; then
  echo "The AT worker LVXAT is missing from $build/bin: build it (make) and run the demo again."
fi
if [ $status -ne 0 ]; then exit $status; fi

echo
echo "== Reconstruction of the AT block and an OBJ production of its tiles, submitted"
"$build/scripts/demo_submit" --reconstruct "$project" "$demo/model"

echo
echo "== LVXEngine on that queue: LVXReconstruction on every tile"
status=0
"$build/bin/LVXEngine" "$queue" --type TileProduction --tmp "$demo/tmp" || status=$?
echo "(LVXEngine exit code $status)"

echo
echo "== The model"
"$build/scripts/demo_submit" --model "$project" "$demo/model.png"
echo "Open the model's tiles (model/Data/<tile>/<tile>.obj, with their .mtl and textures) in any"
echo "OBJ viewer, for instance: meshlab $demo/model/Data/*/*.obj"
