# The converter's exports of the example recording, read back with the
# Python tools people use (h5py, scipy.io.loadmat) and checked against the
# CSV export of the same recording. The exports' base name (the .h5, .csv,
# .mat and 73.mat files) comes in KXD_EXPORTS.
import os

import h5py
import numpy
import pytest
import scipy.io

BASE = os.environ.get("KXD_EXPORTS", "")


@pytest.fixture(scope="module")
def csv():
    with open(BASE + ".csv", encoding="latin-1") as f:
        header = f.readline().rstrip("\r\n").split("\t")[:-1]
        rows = [line.rstrip("\r\n").split("\t")[:-1] for line in f]
    columns = [[float(r[i + 1]) for r in rows if len(r) > i + 1] for i in range(len(header) - 1)]
    return header[1:], columns


def test_hdf5_holds_what_the_csv_holds(csv):
    header, columns = csv
    with h5py.File(BASE + ".h5", "r") as f:
        assert f.attrs["sample_rate"] == 1000.0
        assert f.attrs["duration"] == 60.0
        assert f.attrs["source"] == "example.kxd"
        groups = sorted(f["channels"])
        assert groups == ["%03d" % i for i in range(len(header))]
        for i, name in enumerate(groups):
            g = f["channels"][name]
            assert header[i] == "%s[%s]" % (g.attrs["name"], g.attrs["unit"])
            values, times = g["values"][:], g["time"][:]
            assert values.dtype == numpy.float64 and values.shape[0] == times.shape[0]
            # The CSV holds the same numbers to 6 decimals.
            assert numpy.allclose(columns[i], values, atol=5e-7), name
        events = f["events"][:]
        assert [int(t) for t in events["type"][:4]] == [1, 2, 1, 2]
        assert [n.decode() for n in events["type_name"]] == ["start", "stop", "start", "stop", "keyboard", "notice"]
        assert events["text"][4].decode() == "Keyboard event; F5"


def test_mat5_holds_what_the_csv_holds(csv):
    header, columns = csv
    m = scipy.io.loadmat(BASE + ".mat")
    channels = m["channels"]
    assert channels.shape == (1, len(header))
    assert str(m["file"]["source"][0, 0][0]) == "example.kxd"
    assert float(m["file"]["sample_rate"][0, 0][0, 0]) == 1000.0
    for i in range(len(header)):
        c = channels[0, i]
        unit = c["unit"][0] if c["unit"].size else ""
        assert header[i] == "%s[%s]" % (c["name"][0], unit)
        assert numpy.allclose(columns[i], c["values"].ravel(), atol=5e-7), i


def test_mat73_is_hdf5_with_matlab_classes(csv):
    header, columns = csv
    with h5py.File(BASE + "73.mat", "r") as f:
        assert f["channels"].attrs["MATLAB_class"] == b"struct"
        refs = f["channels"]["values"]
        assert refs.shape == (len(header), 1)
        for i in range(len(header)):
            values = f[refs[i, 0]][:]
            assert numpy.allclose(columns[i], values.ravel(), atol=5e-7), i
            name = "".join(chr(u) for u in f[f["channels"]["name"][i, 0]][:].ravel())
            assert header[i].startswith(name + "[")
