# Reads the converter's exports of the example recording back with the
# Python tools people use (h5py), and checks them against its CSV export.
#   python3 ReadExports.py EXAMPLE.h5 EXAMPLE.csv
import sys

import h5py
import numpy

h5_path, csv_path = sys.argv[1:3]
with open(csv_path, encoding="latin-1") as f:
    header = f.readline().rstrip("\r\n").split("\t")[:-1]
    rows = [line.rstrip("\r\n").split("\t")[:-1] for line in f]

with h5py.File(h5_path, "r") as f:
    assert f.attrs["sample_rate"] == 1000.0, f.attrs["sample_rate"]
    assert f.attrs["duration"] == 60.0
    assert f.attrs["source"] == "example.kxd", f.attrs["source"]
    groups = sorted(f["channels"])
    assert groups == ["%03d" % i for i in range(len(groups))], groups
    assert len(groups) == len(header) - 1, (groups, header)
    for i, name in enumerate(groups):
        g = f["channels"][name]
        assert header[i + 1] == "%s[%s]" % (g.attrs["name"], g.attrs["unit"]), (header[i + 1], dict(g.attrs))
        values, times = g["values"][:], g["time"][:]
        assert values.dtype == numpy.float64 and values.shape[0] == times.shape[0]
        # The CSV holds the same numbers, rounded to 6 decimals.
        column = [float(r[i + 1]) for r in rows if len(r) > i + 1]
        assert len(column) == len(values), (name, len(column), len(values))
        assert numpy.allclose(column, values, atol=5e-7), name
    events = f["events"][:]
    assert [int(t) for t in events["type"][:4]] == [1, 2, 1, 2], events
    assert events["text"][4].decode() == "Keyboard event; F5", events["text"][4]
print("h5py read %d channels" % len(groups))
