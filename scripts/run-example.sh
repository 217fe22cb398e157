#!/usr/bin/env bash
# Installs what is missing, builds, writes the bundled example recording and
# converts it to CSV from the command line, without a display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release --parallel "$(nproc 2>/dev/null || echo 2)" --target kxdconverter kxd_make_example

mkdir -p build/example
build/release/testing/kxd_make_example build/example/example.kxd
env -u DISPLAY -u WAYLAND_DISPLAY build/release/converter/kxdconverter \
  -Source:build/example/example.kxd -Dest:build/example/example.csv -Export

echo "CSV written to $(pwd)/build/example/example.csv"
head -n 5 build/example/example.csv
