#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (libcurl for reading from
# servers), skipping what is already there.
# With "tests", also what the tests need: the MinGW-w64 compilers and Wine for
# the Windows builds, Octave for the +kxd package, fsspec with its HTTP file
# system (aiohttp, requests) and openssl for the tests of reading from a
# server. With "fuzz", clang and its libFuzzer and sanitizer runtimes.
# With "bench", what the whole-program benchmarks in bench/ use.
set -euo pipefail

packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev googletest libbenchmark-dev binutils
          qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libhdf5-dev libmatio-dev
          python3-dev python3-numpy pybind11-dev libcurl4-openssl-dev)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
# The whole-program benchmarks time processes and do their sums with these;
# the open benchmark measures against a general XML parser.
if [ "${1:-}" = bench ]; then
  packages+=(time bc libpugixml-dev)
fi
if [ "${1:-}" = tests ]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64
             python3 python3-numpy python3-h5py python3-scipy python3-pytest python3-pandas python3-dask
             python3-distributed python3-fsspec python3-aiohttp python3-requests openssl desktop-file-utils pkgconf dpkg-dev lintian
             octave liboctave-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
