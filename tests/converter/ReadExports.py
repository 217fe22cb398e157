# Reads the converter's exports of the example recording back with the
# Python tools people use (h5py, scipy.io.loadmat), and checks them against
# its CSV export.
#   python3 ReadExports.py EXAMPLE.h5 EXAMPLE.csv [EXAMPLE.mat]
import sys

import h5py
import numpy

h5_path, csv_path = sys.argv[1:3]
mat_path = sys.argv[3] if len(sys.argv) > 3 else None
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

if mat_path:
    import scipy.io
    m = scipy.io.loadmat(mat_path, squeeze_me=False)
    channels = m["channels"]
    assert channels.shape == (1, len(header) - 1), channels.shape
    assert str(m["file"]["source"][0, 0][0]) == "example.kxd"
    for i in range(channels.shape[1]):
        c = channels[0, i]
        assert header[i + 1] == "%s[%s]" % (c["name"][0] if c["name"].size else "", c["unit"][0] if c["unit"].size else ""), header[i + 1]
        column = [float(r[i + 1]) for r in rows if len(r) > i + 1]
        values = c["values"].ravel()
        assert len(column) == len(values) and numpy.allclose(column, values, atol=5e-7), i
    print("scipy read %d channels" % channels.shape[1])
