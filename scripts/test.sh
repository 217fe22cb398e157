#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: in a normal build,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and for Windows (the
# 32-bit DLL's export table and import library, the 64-bit library and
# converter-core test suites under Wine, the Windows zips and their programs
# under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh tests

jobs=$(nproc 2>/dev/null || echo 2)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKXD_WERROR=ON "$@"
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600
}

echo "== normal build =="
run build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== install =="
bash scripts/check-install.sh build/release
echo "== sanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKXD_SANITIZE=ON -DKXD_BUILD_BENCH=OFF
echo "== Windows, 32-bit DLL =="
run build/win32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DKXD_BUILD_BENCH=OFF -DKXD_BUILD_CONVERTER=ON -DKXD_CONVERTER_CORE_ONLY=ON
# What a caller on Windows links against.
rm -rf build/win32-install
cmake --install build/win32 --prefix build/win32-install > /dev/null
for f in bin/KXDataReaderLib.dll lib/libKXDataReaderLibImport.a lib/KXDataReaderLib32.def include/KXDataReaderLib.h; do
  [ -f "build/win32-install/$f" ] || { echo "Windows install: $f is missing" >&2; exit 1; }
done
echo "== Windows, 64-bit tests under Wine =="
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all
# Create the Wine prefix once, before tests start in parallel.
/usr/lib/wine/wine64 cmd /c exit 0 > /dev/null 2>&1 || true
run build/win64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
  -DKXD_BUILD_BENCH=OFF -DKXD_BUILD_CONVERTER=ON -DKXD_CONVERTER_CORE_ONLY=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64
echo "== Windows downloads =="
bash scripts/check-windows-tools.sh build/release build/win32 build/win64
