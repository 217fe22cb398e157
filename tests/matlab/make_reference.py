"""Writes what the Python package reads for each case of cases.json, as
MAT 5 files the Octave test compares with bit for bit.

    python3 make_reference.py RECORDINGS OUT
"""

import json
import sys
from pathlib import Path

import numpy as np
import scipy.io

import kxd

HERE = Path(__file__).resolve().parent


def _cells(items) -> np.ndarray:
    """A column cell array (numpy would merge arrays of one length)."""
    cells = np.empty((len(items), 1), dtype=object)
    for i, item in enumerate(items):
        cells[i, 0] = item
    return cells


def main(recordings: Path, out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    cases = json.loads((HERE / "cases.json").read_text())["cases"]
    for case in cases:
        with kxd.open(recordings / case["file"]) as rec:
            chosen = case.get("channels") or [c.name for c in rec.channels]
            if "rate" in case:
                frame = rec.to_pandas(chosen, rate=case["rate"], method=case["method"],
                                        time_range=case.get("range"))
                data = {"time": frame.index.to_numpy(dtype=float).reshape(-1, 1),
                        "values": frame.to_numpy(dtype=float),
                        "columns": np.array(list(frame.columns), dtype=object).reshape(1, -1)}
            else:
                reads = []
                for name in chosen:
                    values, times = rec.read(name)
                    if "range" in case:
                        t0, t1 = case["range"]
                        keep = (times >= t0) & (times < t1)
                        values, times = values[keep], times[keep]
                    c = rec.channel(name)
                    reads.append({"name": c.name, "unit": c.unit,
                                  "values": values.reshape(len(times), c.array_size),
                                  "time": times.reshape(-1, 1)})
                data = {"data": np.array([tuple(r.values()) for r in reads],
                                         dtype=[("name", object), ("unit", object), ("values", object),
                                                ("time", object)]).reshape(-1, 1)}
        scipy.io.savemat(out / f"{case['name']}.mat", data, format="5", long_field_names=True)
    # What kxd.info and kxd.texts say of each recording.
    for file in sorted({case["file"] for case in cases}):
        with kxd.open(recordings / file) as rec:
            channels = rec.channels
            log = rec.texts("Log")
            scipy.io.savemat(out / f"info_{Path(file).stem}.mat", {
                "names": np.array([c.name for c in channels], dtype=object).reshape(-1, 1),
                "kinds": np.array([c.kind for c in channels], dtype=object).reshape(-1, 1),
                "samples": np.array([c.sample_count for c in channels], dtype=float).reshape(-1, 1),
                "array_sizes": np.array([c.array_size for c in channels], dtype=float).reshape(-1, 1),
                "intervals": np.array(rec.intervals, dtype=float).reshape(-1, 2),
                "text_names": np.array([c.name for c in rec.text_channels], dtype=object).reshape(-1, 1),
                "log_time": np.array([t for t, _ in log], dtype=float).reshape(-1, 1),
                # As UTF-8 bytes: SciPy's MAT 5 texts lose what follows a
                # character beyond ASCII.
                "log_text": _cells([np.frombuffer(x.encode(), dtype=np.uint8).reshape(1, -1) for _, x in log]),
            }, format="5")


if __name__ == "__main__":
    main(Path(sys.argv[1]), Path(sys.argv[2]))
