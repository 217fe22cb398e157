#!/usr/bin/env bash
# Checks what a user installs, the way the README tells it: cmake --install
# into a fresh prefix, two programs built outside the source tree against the
# installed files (find_package and pkg-config), the installed programs, the
# desktop entry, and the Debian package installed, used and removed again.
#   bash scripts/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
work=$(mktemp -d)
installed_deb=
cleanup() {
  if [ -n "$installed_deb" ]; then dpkg -r kxd > /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

# The README's example is the program built here, word for word.
awk '/^```c$/{f=1;next} /^```$/{f=0} f' README.md | diff -u - tests/install/consumer/main.c ||
  fail "the README's C example differs from tests/install/consumer/main.c"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
"$build/testing/kxd_make_example" "$work/example.kxd"
expect_channels() {  # program output: names, units and a first sample the example holds
  grep -qx 'Pressure \[bar\]: 5 at 0 s' "$1" || fail "$2: no 'Pressure [bar]: 5 at 0 s' in $(cat "$1")"
  grep -qx 'GPS speed \[km/h\]: 80 at 0 s' "$1" || fail "$2: no 'GPS speed [km/h]: 80 at 0 s'"
}

# A C program with find_package(KXDataReaderLib 3).
cmake -S tests/install/consumer -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-consumer" > /dev/null
"$work/cmake-consumer/channels" "$work/example.kxd" > "$work/cmake.out"
expect_channels "$work/cmake.out" "find_package consumer"

# The same program with pkg-config.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
cc tests/install/consumer/main.c $(pkg-config --cflags --libs KXDataReaderLib) -Wl,-rpath,"$prefix/lib" \
  -o "$work/pkg-config-consumer"
"$work/pkg-config-consumer" "$work/example.kxd" > "$work/pkgconfig.out"
expect_channels "$work/pkgconfig.out" "pkg-config consumer"
unset PKG_CONFIG_PATH

# The installed programs find their library without LD_LIBRARY_PATH.
env -u LD_LIBRARY_PATH "$prefix/bin/kxdinfo" "$work/example.kxd" > /dev/null || fail "installed kxdinfo"
env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/kxdconverter" \
  -Source:"$work/example.kxd" -Dest:"$work/prefix.csv" -Export || fail "installed kxdconverter"
head -n 1 "$work/prefix.csv" | grep -q '^Time\[sec\]' || fail "installed kxdconverter wrote no CSV"
env -u LD_LIBRARY_PATH "$prefix/bin/kxdconvert" "$work/example.kxd" -Dest:"$work/prefix-cli.csv" 2> /dev/null ||
  fail "installed kxdconvert"
cmp -s "$work/prefix.csv" "$work/prefix-cli.csv" || fail "installed kxdconvert wrote another CSV than kxdconverter"
desktop-file-validate "$prefix/share/applications/kxdconverter.desktop"
desktop-file-validate "$prefix/share/applications/kxdview.desktop"
env -u LD_LIBRARY_PATH "$prefix/bin/kxdview" --version | grep -q '^kxdview ' || fail "installed kxdview"

# The Python package from the prefix, run as the README's example runs.
python_example() {  # the README's Python examples (```python; those that need a server are ```py)
  awk '/^```python$/{f=1;next} /^```$/{f=0} f' README.md | sed "s|run.kxd|$work/example.kxd|" > "$work/example.py"
  (cd "$work" && env "$@" /usr/bin/python3 example.py) > "$work/python.out"
  grep -q '^Pressure bar 50000$' "$work/python.out" || fail "Python example: no 'Pressure bar 50000' in $(cat "$work/python.out")"
}
if [ -f "$build/python/kxd/__init__.py" ]; then
  site=$(cd "$prefix" && ls -d lib/python3*/*-packages)
  [ -f "$prefix/$site/kxd/__init__.py" ] || fail "the Python package was not installed under $prefix/lib"
  python_example PYTHONPATH="$prefix/$site"
fi

# The Debian package.
(cd "$build" && rm -f kxd_*.deb kxd-dbgsym_*.ddeb && cpack -G DEB > /dev/null)
deb=$(ls "$build"/kxd_*.deb)
# What Debian's own checker finds: no errors; programs stripped, their
# symbols in the -dbgsym package beside it.
lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 ||
  fail "lintian: $(grep '^E:' "$work/lintian.txt" | head -n 5)"
ls "$build"/kxd-dbgsym_*.ddeb > /dev/null 2>&1 || fail "no kxd-dbgsym package beside $deb"
dpkg -i "$deb" > /dev/null
installed_deb=$deb
/usr/bin/kxdconverter --help | grep -q -- '-Export' || fail "kxdconverter --help from the package"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/kxdconverter \
  -Source:"$work/example.kxd" -Dest:"$work/deb.csv" -Export || fail "kxdconverter from the package"
cmp -s "$work/prefix.csv" "$work/deb.csv" || fail "the package's kxdconverter wrote another CSV"
/usr/bin/kxdinfo "$work/example.kxd" > /dev/null || fail "kxdinfo from the package"
/usr/bin/kxdrecover "$work/example.kxd" -o "$work/deb-recovered.kxd" > /dev/null || fail "kxdrecover from the package"
[ -f /usr/share/man/man1/kxdrecover.1.gz ] || fail "the package has no kxdrecover man page"
[ -f /usr/share/man/man1/kxdview.1.gz ] || fail "the package has no kxdview man page"
# kxdview opens a recording as the file manager starts it: offscreen here, it
# shows the window until it is closed, so a file that fails is what is run.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen /usr/bin/kxdview "$work/missing.kxd" 2> "$work/view.err" &&
  fail "kxdview from the package opened a missing file"
grep -q "^kxdview: $work/missing.kxd: kxCannotOpenFile: " "$work/view.err" || fail "kxdview from the package: $(cat "$work/view.err")"
/usr/bin/kxdconvert "$work/example.kxd" -Dest:"$work/deb-cli.csv" 2> /dev/null || fail "kxdconvert from the package"
cmp -s "$work/prefix.csv" "$work/deb-cli.csv" || fail "the package's kxdconvert wrote another CSV"
# Octave finds the package's +kxd in its site folders, with no addpath.
if command -v octave-cli > /dev/null; then
  (cd "$work" && octave-cli --no-gui --norc --quiet --eval \
    "d = kxd.read('example.kxd', 'Channels', {'Pressure'}); assert(numel(d.values) == 50000 && d.values(1) == 5)") ||
    fail "Octave's kxd.read from the package"
fi
man -w kxdconvert > /dev/null 2>&1 || [ -f /usr/share/man/man1/kxdconvert.1.gz ] || fail "the package has no kxdconvert man page"
if [ -f "$build/python/kxd/__init__.py" ]; then python_example -u PYTHONPATH; fi
dpkg -r kxd > /dev/null
installed_deb=
[ ! -e /usr/bin/kxdconverter ] || fail "the package left /usr/bin/kxdconverter behind"
echo "install checks passed: prefix, find_package, pkg-config, Python package, desktop entry, Debian package"
