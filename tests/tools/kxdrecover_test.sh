#!/usr/bin/env bash
# kxdrecover as a user runs it: a whole recording, one cut short, the
# refusals, and what the library then makes of the repaired file.
#   kxdrecover_test.sh KXDRECOVER KXDINFO KXDCONVERT MAKE_EXAMPLE PYTHON WORK
set -euo pipefail
recover=$1 info=$2 convert=$3 make_example=$4 python=$5 work=$6
rm -rf "$work" && mkdir -p "$work" && cd "$work"
fail() { echo "kxdrecover test: $*" >&2; exit 1; }
run() { set +e; "$@"; rc=$?; set -e; }

"$make_example" example.kxd
cp example.kxd pristine.kxd

# Whole: exit 0, and the repair answers every export as the original does.
run "$recover" example.kxd -o whole.kxd > whole.txt; [ "$rc" = 0 ] || fail "a whole recording: exit $rc"
grep -q "nothing lost" whole.txt || fail "a whole recording: $(cat whole.txt)"
"$convert" example.kxd -Dest:in.csv -Channels:ALL 2> /dev/null
"$convert" whole.kxd -Dest:out.csv -Channels:ALL 2> /dev/null
cmp -s in.csv out.csv || fail "the repair of a whole recording exports another CSV"
"$info" --json example.kxd > in.json
"$info" --json whole.kxd > out.json
"$python" - in.json out.json <<'PY' || fail "kxdinfo describes the repair of a whole recording otherwise"
import json, sys
a, b = (json.load(open(f)) for f in sys.argv[1:])
for key in ("file", "streams"):
    a.pop(key), b.pop(key)
assert a == b, [k for k in a if a[k] != b.get(k)]
PY

# Cut short: exit 1, what was lost named, and a repair the library opens.
head -c $(( $(stat -c %s example.kxd) * 9 / 10 )) example.kxd > cut.kxd
cp cut.kxd cut-before.kxd
run "$recover" cut.kxd -o fixed.kxd > cut.txt; [ "$rc" = 1 ] || fail "a cut recording: exit $rc"
grep -q "^storing      closed at" cut.txt || fail "the report of a cut recording: $(cat cut.txt)"
cmp -s cut.kxd cut-before.kxd || fail "kxdrecover changed its input"
run "$info" fixed.kxd > /dev/null 2>&1; [ "$rc" = 0 ] || fail "kxdinfo finds errors in the repair"
"$convert" fixed.kxd -Dest:fixed.csv -Channels:ALL 2> /dev/null || fail "the repair does not convert"
[ "$(wc -l < fixed.csv)" -gt 1000 ] || fail "the repair holds no samples"
# The recovered rows are the original's first rows (the synchronous columns:
# row i holds sample i of each channel, and asynchronous ones keep fewer).
cmp -s <(tail -n +2 fixed.csv | cut -f1-9) <(tail -n +2 in.csv | head -n "$(( $(wc -l < fixed.csv) - 1 ))" | cut -f1-9) ||
  fail "the repair's values differ from the original's"
run "$recover" cut.kxd -o fixed2.kxd --json > cut.json; [ "$rc" = 1 ] || fail "--json: exit $rc"
"$python" -c "import json,sys; d=json.load(open('cut.json')); assert not d['complete'] and d['storing_closed'] and d['samples_recovered'] > 0" ||
  fail "--json: $(cat cut.json)"

# Refusals: an existing output, the input itself, usage; nothing written.
echo keep > exists.kxd
run "$recover" cut.kxd -o exists.kxd 2> err.txt; [ "$rc" = 64 ] || fail "an existing output: exit $rc"
[ "$(cat exists.kxd)" = keep ] || fail "an existing output was overwritten without --force"
run "$recover" cut.kxd -o exists.kxd --force > /dev/null; [ "$rc" = 1 ] || fail "--force: exit $rc"
run "$recover" cut.kxd -o ./cut.kxd --force 2> err.txt; [ "$rc" = 64 ] || fail "the input as output: exit $rc"
cmp -s cut.kxd cut-before.kxd || fail "kxdrecover wrote its input"
run "$recover" cut.kxd 2> /dev/null; [ "$rc" = 64 ] || fail "no -o: exit $rc"
printf 'MULTI_STREAM_FILE_VER0210 and then nothing' > broken.kxd
run "$recover" broken.kxd -o broken-out.kxd 2> err.txt; [ "$rc" = 2 ] || fail "no recording: exit $rc"
grep -q "^kxdrecover: broken.kxd: nothing can be recovered: " err.txt && [ "$(wc -l < err.txt)" = 1 ] ||
  fail "no recording: $(cat err.txt)"
[ ! -e broken-out.kxd ] && ! ls broken-out.kxd.part* 2> /dev/null || fail "a failed recovery left a file"
run "$recover" missing.kxd -o x.kxd 2> err.txt; [ "$rc" = 2 ] || fail "a missing input: exit $rc"
cmp -s example.kxd pristine.kxd || fail "kxdrecover changed a whole input"
echo "kxdrecover: whole, cut, refusals and failures as documented"
