#!/usr/bin/env bash
# A batch of 8 recordings (8 int16 channels x 2,000,000 samples, 32 MB each)
# converted to CSV one after another (-Jobs:1) and two at a time (-Jobs:2);
# the median of 5 rounds of each, alternating.
#   bash bench/batch_export.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in 1 2 3 4 5 6 7 8; do
  "$build/bench/kxd_bench_info" write "$work/run$i.kxd" 32 65536 ordered > /dev/null
done
median() { sort -n | sed -n 3p; }
timed() {  # seconds of one batch run
  local start end
  start=$(date +%s.%N)
  env -u DISPLAY -u WAYLAND_DISPLAY "$build/converter/kxdconverter" -Export "$work"/run*.kxd -DestDir:"$work/out" "$@" --quiet
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
# Rounds alternate, so a slow spell of the machine falls on both.
for round in 1 2 3 4 5; do
  timed -Jobs:1 >> "$work/times1"
  timed -Jobs:2 >> "$work/times2"
done
median < "$work/times1" > "$work/jobs1"
median < "$work/times2" > "$work/jobs2"
one=$(cat "$work/jobs1") two=$(cat "$work/jobs2")
printf 'one after another: %.2f s, two at a time: %.2f s (%.2fx)\n' "$one" "$two" "$(echo "$two / $one" | bc -l)"
