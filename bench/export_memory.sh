#!/usr/bin/env bash
# kxdconverter's command-line CSV export of every channel as a whole process:
# peak memory (maximum resident set) and time for recordings of 10 MB to
# 1.2 GB (8 int16 channels, pages in order) and one of 256 channels, and the
# 34 MB one against a program that only writes the same lines with
# std::to_chars. Medians of 3 runs.
#   bash bench/export_memory.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
info=$build/bench/kxd_bench_info
median() { sort -n | sed -n 2p; }
export_run() {  # recording -> "seconds peak-KiB", three runs, medians
  local times=() peaks=()
  for round in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" env -u DISPLAY -u WAYLAND_DISPLAY \
      "$build/converter/kxdconverter" -Source:"$1" -Dest:"$work/out.csv" -Channels:ALL -Export
    read -r t m < "$work/time"
    times+=("$t")
    peaks+=("$m")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${peaks[@]}" | median)"
}
printf '%-28s %8s %10s\n' recording seconds "peak MiB"
for mb in 10 34 120 300 1200; do
  "$info" write "$work/r.kxd" "$mb" 65536 ordered > /dev/null
  read -r t m <<< "$(export_run "$work/r.kxd")"
  printf '%-28s %8.2f %10.1f\n' "$mb MB, 8 channels" "$t" "$(echo "$m / 1024" | bc -l)"
  if [ "$mb" = 34 ]; then
    samples=$((34000000 / 16))
    for round in 1 2 3; do
      /usr/bin/time -f "%e" -o "$work/time" "$info" tochars "$work/limit.csv" "$samples" 8 > /dev/null
      cat "$work/time"
    done | median > "$work/limit"
    printf '%-28s %8.2f %10s   (export / limit: %.2f)\n' "  std::to_chars, same lines" "$(cat "$work/limit")" "" \
      "$(echo "$t / $(cat "$work/limit")" | bc -l)"
  fi
  rm -f "$work/r.kxd" "$work/out.csv"
done
"$info" write "$work/wide.kxd" 102 65536 ordered 256 > /dev/null
read -r t m <<< "$(export_run "$work/wide.kxd")"
printf '%-28s %8.2f %10.1f\n' "102 MB, 256 channels" "$t" "$(echo "$m / 1024" | bc -l)"
for round in 1 2 3; do
  /usr/bin/time -f "%e" -o "$work/time" "$info" tochars "$work/limit.csv" $((102000000 / 512)) 256 > /dev/null
  cat "$work/time"
done | median > "$work/limit"
printf '%-28s %8.2f %10s   (export / limit: %.2f)\n' "  std::to_chars, same lines" "$(cat "$work/limit")" "" \
  "$(echo "$t / $(cat "$work/limit")" | bc -l)"
