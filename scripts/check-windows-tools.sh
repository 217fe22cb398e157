#!/usr/bin/env bash
# Checks the Windows download as a user gets it: each zip unpacks with the
# files its README lists; the programs import only system DLLs and the
# library beside them; and the 64-bit programs, run from the unpacked zip
# under Wine, give what the Linux programs give: the same CSV and MAT bytes
# for a file and a batch, the same kxdinfo JSON, the same repair of a cut
# recording, the same one-line failures and exit statuses, and Unicode file
# names that work.
#   bash scripts/check-windows-tools.sh LINUX_BUILD WIN32_BUILD WIN64_BUILD
# (32-bit programs cannot run here: their zip is checked, not run.)
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "$1") win32=$(realpath "$2") win64=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-windows-tools: $*" >&2; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix} WINEDEBUG=-all
wine=/usr/lib/wine/wine64
version=$(sed -n 's/^project(kxd VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

for arch in win32 win64; do
  build=${!arch}
  (cd "$build" && cpack -G ZIP > /dev/null) || fail "$arch: cpack failed"
  zip=$build/kxd-$version-$arch.zip
  [ -f "$zip" ] || fail "$arch: no $zip"
  mkdir -p "$work/$arch"
  (cd "$work/$arch" && cmake -E tar xf "$zip") || fail "$arch: $zip does not unpack"
  top=$work/$arch/kxd-$version-$arch
  [ "$arch" = win32 ] && libs="lib/libKXDataReaderLibImport.a lib/KXDataReaderLib32.def" ||
    libs="lib/libKXDataReaderLib.dll.a lib/KXDataReaderLib64.def"
  for f in README.txt bin/KXDataReaderLib.dll bin/kxdconvert.exe bin/kxdinfo.exe bin/kxdrecover.exe include/KXDataReaderLib.h $libs; do
    [ -f "$top/$f" ] || fail "$arch: the zip lacks $f"
  done
  for f in "$top"/bin/*; do
    imports=$(x86_64-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/{print $3}')
    for dll in $imports; do
      case ${dll,,} in
        kernel32.dll|msvcrt.dll|advapi32.dll|shell32.dll|user32.dll|kxdatareaderlib.dll) ;;
        *) fail "$arch: $(basename "$f") needs $dll, which Windows does not have" ;;
      esac
    done
  done
done

bin=$work/win64/kxd-$version-win64/bin
cd "$work"
"$linux/testing/kxd_make_example" example.kxd
cp example.kxd "Prüfstand 3.kxd"
cp example.kxd "試験.kxd"
printf 'MULTI_STREAM_FILE_VER0210 and then nothing' > cut.kxd
linux_convert=$linux/converter/kxdconvert
windows() { "$wine" "$bin/$1" "${@:2}"; }
same() { cmp -s "$1" "$2" || fail "$3: $1 differs from $2"; }

# One file, default channels and all of them, CSV with switches and MAT 5.
"$linux_convert" example.kxd -Dest:linux-default.csv 2> /dev/null
windows kxdconvert.exe example.kxd -Dest:windows-default.csv 2> /dev/null || fail "kxdconvert.exe failed on the example"
same linux-default.csv windows-default.csv "the default export"
"$linux_convert" example.kxd -Dest:linux-all.csv -Channels:ALL -Separator:SEMICOLON -Decimal:, -Encoding:UTF8
windows kxdconvert.exe example.kxd -Dest:windows-all.csv -Channels:ALL -Separator:SEMICOLON -Decimal:, -Encoding:UTF8
same linux-all.csv windows-all.csv "-Channels:ALL"
"$linux_convert" example.kxd -Dest:linux.mat -Channels:ALL
windows kxdconvert.exe example.kxd -Dest:windows.mat -Channels:ALL
same linux.mat windows.mat "MAT 5"

# Unicode names, as a console passes them whatever its code page.
for name in "Prüfstand 3" "試験"; do
  windows kxdconvert.exe "$name.kxd" -Channels:ALL || fail "kxdconvert.exe \"$name.kxd\" failed"
  cmp -s "$name.csv" linux-all.csv && fail "\"$name.csv\" took another export's switches"
  "$linux_convert" example.kxd -Dest:linux-plain.csv -Channels:ALL
  same "$name.csv" linux-plain.csv "\"$name.kxd\""
  windows kxdinfo.exe "$name.kxd" > /dev/null || fail "kxdinfo.exe \"$name.kxd\" failed"
done

# A batch with a damaged file: the same files, lines and exit status.
set +e
"$linux_convert" -DestDir:linux-batch example.kxd "Prüfstand 3.kxd" cut.kxd -Channels:ALL > linux-batch.out 2> linux-batch.err
linux_rc=$?
windows kxdconvert.exe -DestDir:windows-batch example.kxd "Prüfstand 3.kxd" cut.kxd -Channels:ALL > windows-batch.out 2> windows-batch.err
windows_rc=$?
set -e
[ "$linux_rc" = 1 ] && [ "$windows_rc" = 1 ] || fail "batch exit statuses: Linux $linux_rc, Windows $windows_rc"
for f in example.csv "Prüfstand 3.csv"; do same "linux-batch/$f" "windows-batch/$f" "the batch"; done
# (Lines in the order the conversions finish.)
tr -d '\r' < windows-batch.err | sort | diff -u <(sort linux-batch.err) - || fail "the batch's messages differ"
tr -d '\r' < windows-batch.out | sed 's|\\|/|g; s|windows-batch/|linux-batch/|' | sort | diff -u <(sort linux-batch.out) - ||
  fail "the batch's lines differ"

# Failures: one line each, the same as on Linux, and the same exit status.
check_failure() {  # expected status, then the arguments
  local want=$1; shift
  set +e
  "$linux_convert" "$@" > /dev/null 2> linux.err; local lrc=$?
  windows kxdconvert.exe "$@" > /dev/null 2> windows.err; local wrc=$?
  set -e
  [ "$lrc" = "$want" ] && [ "$wrc" = "$want" ] || fail "kxdconvert $*: exit statuses Linux $lrc, Windows $wrc, not $want"
  tr -d '\r' < windows.err | diff -u linux.err - || fail "kxdconvert $*: the messages differ"
  [ "$(wc -l < windows.err)" = 1 ] || fail "kxdconvert $*: not one line"
}
check_failure 1 cut.kxd
check_failure 1 missing.kxd
check_failure 2 example.kxd -Separator:COMMA -Decimal:,
ls cut.csv missing.csv 2> /dev/null && fail "a failed export left a file"
# What this build cannot write: one line, exit status 2.
set +e
windows kxdconvert.exe example.kxd -Dest:out.h5 > /dev/null 2> hdf5.err; rc=$?
set -e
[ "$rc" = 2 ] && [ "$(tr -d '\r' < hdf5.err)" = "kxdconvert: This converter was built without HDF5: export to CSV or MAT (.csv, .mat)." ] ||
  fail "HDF5 on Windows: exit status $rc: $(cat hdf5.err)"

# The repair of a cut recording: the same bytes, report and exit status.
head -c $(( $(stat -c %s example.kxd) * 99 / 100 )) example.kxd > "cut 試験.kxd"
set +e
"$linux/tools/kxdrecover/kxdrecover" "cut 試験.kxd" -o linux-recovered.kxd > linux-recover.txt; lrc=$?
windows kxdrecover.exe "cut 試験.kxd" -o windows-recovered.kxd > windows-recover.txt; wrc=$?
set -e
[ "$lrc" = 1 ] && [ "$wrc" = 1 ] || fail "kxdrecover: exit statuses Linux $lrc, Windows $wrc, not 1"
same linux-recovered.kxd windows-recovered.kxd "kxdrecover's repair"
tr -d '\r' < windows-recover.txt | diff -u linux-recover.txt - || fail "kxdrecover's reports differ"
windows kxdconvert.exe "cut 試験.kxd" -Salvage -Dest:windows-salvaged.csv -Channels:ALL 2> /dev/null && fail "-Salvage of a cut file: exit 0"
"$linux_convert" "cut 試験.kxd" -Salvage -Dest:linux-salvaged.csv -Channels:ALL 2> /dev/null || true
same linux-salvaged.csv windows-salvaged.csv "-Salvage"

# The inspector: the same document (a console's line ends aside).
"$linux/tools/kxdinfo/kxdinfo" --json example.kxd cut.kxd > linux.json 2> /dev/null || true
windows kxdinfo.exe --json example.kxd cut.kxd > windows.json 2> /dev/null || true
tr -d '\r' < windows.json | diff -u linux.json - > /dev/null || fail "kxdinfo.exe --json differs from kxdinfo --json"
[ -s linux.json ] || fail "kxdinfo --json wrote nothing"

echo "check-windows-tools: the win32 and win64 zips are complete; kxdconvert.exe, kxdinfo.exe and kxdrecover.exe answer as on Linux"
