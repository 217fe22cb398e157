#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs one of them.
#
#   bash scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is file, setup, events, calls, csv, salvage or salvage_damage (damage drawn from the
# input to every recording our writer makes, the repair checked against the file's samples). The corpus grows in build/fuzz/corpus/TARGET
# (started from the seeds our writer makes and the saved regression inputs);
# whatever crashes, leaks, hangs or allocates too much is written to
# build/fuzz/findings/TARGET/. Minimise a finding with
#   build/fuzz/fuzz/kxd_fuzz_TARGET -minimize_crash=1 -runs=10000 FILE
# and, once mended, add it to fuzz/regressions/TARGET/: every test build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: bash scripts/fuzz.sh file|setup|events|calls|csv|salvage|salvage_damage SECONDS [libFuzzer options...]" >&2
  exit 64
fi
target=$1 seconds=$2
shift 2
case "$target" in
  file|setup|events|calls|csv|salvage|salvage_damage) ;;
  *) echo "scripts/fuzz.sh: unknown target '$target' (file, setup, events, calls, csv, salvage or salvage_damage)" >&2; exit 64 ;;
esac

bash scripts/install-deps.sh fuzz

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKXD_FUZZ=ON -DKXD_SANITIZE=ON -DKXD_BUILD_TESTS=OFF -DKXD_BUILD_BENCH=OFF -DKXD_CONVERTER_CORE_ONLY=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > /dev/null
cmake --build "$build" --target "kxd_fuzz_$target" kxd_fuzz_seed_files

seeds=$target
dict=$target
[ "$target" = csv ] || [ "$target" = salvage ] && seeds=file && dict=file
[ "$target" = salvage_damage ] && seeds=events
dictionary=()
[ -f "fuzz/$dict.dict" ] && dictionary=(-dict="fuzz/$dict.dict")
corpus=$build/corpus/$target findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/kxd_fuzz_$target" "$corpus" "$build/fuzz/seeds/$seeds" "fuzz/regressions/$target" \
  "${dictionary[@]}" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 -artifact_prefix="$findings/" -print_final_stats=1 "$@"
