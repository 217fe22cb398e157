#!/usr/bin/env python3
"""Runs kxd_bench_layout and prints its figures as a Markdown table: for each
page layout, block size and type the read's nanoseconds a sample and its
ratio to the two limits (the file mapped; exactly the slices' bytes read
with pread).

usage: layout_table.py BENCH_BINARY [extra benchmark arguments]
"""
import json
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = subprocess.run([sys.argv[1], "--benchmark_format=json", *sys.argv[2:]], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if "error_occurred" in b and b["error_occurred"]:
            sys.exit(f"{b['name']}: {b.get('error_message', 'failed')}")
        family = b["name"].split("/")[0].removeprefix("BM_")
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        rows.setdefault(b["label"], {})[family] = b["s_per_sample"] * 1e9
    print("| layout, type | read ns/sample | mapped | pread | read ÷ mapped | read ÷ pread |")
    print("|---|---|---|---|---|---|")
    for label, r in rows.items():
        read, mapped, pread = r.get("Read"), r.get("LimitMapped"), r.get("LimitPread")
        cells = [f"{x:.2f}" if x else "–" for x in (read, mapped, pread)]
        cells += [f"{read / x:.2f}×" if read and x else "–" for x in (mapped, pread)]
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
