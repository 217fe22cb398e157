#!/usr/bin/env bash
# Octave's kxd.read of one float64 channel of 2×10^7 samples against the
# Python package's rec.read of the same channel (both into new arrays, the
# file in the page cache); the median of 5 runs in each, one process each.
#   bash bench/octave_read.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/doubles.kxd
# 1 channel, 8 bytes a sample: 160 MB for 2×10^7 samples.
"$build/bench/kxd_bench_info" write "$file" 160 65536 ordered 1 double
cat "$file" > /dev/null
octave=$(octave-cli --no-gui --norc --quiet --eval "
  addpath('$PWD/matlab', '$build/matlab');
  t = zeros(1, 5);
  for k = 1:5, tic; d = kxd.read('$file'); t(k) = toc; end
  printf('%d %.4f\n', numel(d(1).values), median(t));")
python=$(PYTHONPATH=$build/python /usr/bin/python3 -c "
import statistics, time, kxd
rec = kxd.open('$file')
times = []
for _ in range(5):
    start = time.perf_counter(); values, stamps = rec.read(rec.channels[0]); times.append(time.perf_counter() - start)
print(len(values), '%.4f' % statistics.median(times))")
read -r n_octave t_octave <<< "$octave"
read -r n_python t_python <<< "$python"
echo "samples: Octave $n_octave, Python $n_python"
echo "kxd.read in Octave: $t_octave s; rec.read in Python: $t_python s; ratio $(echo "scale=2; $t_octave / $t_python" | bc)"
