"""-From/-To: every format holds exactly the samples with from <= t < to, as the
library gives them (read here through the Python package, the same core); block
statistics the blocks that start in the range; a batch and a single
conversion alike."""

import os
import subprocess

import h5py
import numpy as np
import pytest
import scipy.io

import kxd

CONVERTER = os.environ["KXD_CONVERTER"]
EXAMPLE = os.environ["KXD_EXAMPLE"]
CHANNELS = ["Pressure", "Force", "Valve open", "Engine speed", "GPS speed"]
# Inside the first interval; across the storing gap; from a start to a stop.
RANGES = [(12.3456, 13.0), (29.5, 41.25), (0.0, 60.0)]


def library(start, stop):
    """Each channel's (times, values) in the range, as the library reads them."""
    with kxd.open(EXAMPLE) as rec:
        out = {}
        for name in CHANNELS:
            values, times = rec.read(name)
            keep = (times >= start) & (times < stop)
            out[name] = times[keep], values[keep]
        return out


def convert(tmp_path, name, *args):
    out = tmp_path / name
    subprocess.run([CONVERTER, EXAMPLE, f"-Dest:{out}", "-Channels:" + ",".join(CHANNELS), *args],
                   check=True, capture_output=True)
    return out


@pytest.mark.parametrize("start,stop", RANGES)
def test_every_format_holds_the_range(tmp_path, start, stop):
    want = library(start, stop)
    assert all(len(t) for t, _ in want.values())
    span = [f"-From:{start}", f"-To:{stop}"]

    with h5py.File(convert(tmp_path, "r.h5", *span), "r") as f:
        for k, name in enumerate(CHANNELS):
            g = f["channels"]["%03d" % k]
            assert g.attrs["name"] == name
            np.testing.assert_array_equal(g["time"][:], want[name][0], err_msg=name)
            np.testing.assert_array_equal(g["values"][:], want[name][1], err_msg=name)

    m = scipy.io.loadmat(convert(tmp_path, "r.mat", *span))
    for k, name in enumerate(CHANNELS):
        np.testing.assert_array_equal(m["channels"][0, k]["values"].ravel(), want[name][1], err_msg=name)

    lines = convert(tmp_path, "r.csv", *span).read_bytes().decode("cp1252").split("\r\n")
    rows = [line.split("\t")[:-1] for line in lines[1:] if line]
    for k, name in enumerate(CHANNELS):
        column = [r[k + 1] for r in rows if len(r) > k + 1 and r[k + 1] != ""]
        np.testing.assert_allclose([float(v) for v in column], want[name][1], atol=5e-7, err_msg=name)
    # Row i holds sample i of each channel: the first column is the first
    # channel's times.
    np.testing.assert_allclose([float(r[0]) for r in rows[:len(want[CHANNELS[0]][0])]], want[CHANNELS[0]][0], atol=5e-5)


def test_block_statistics_that_start_in_the_range(tmp_path):
    lines = convert(tmp_path, "b.csv", "-Reduced", "-From:29.85", "-To:40.2").read_bytes().decode("cp1252").split("\r\n")
    times = [float(line.split("\t")[0]) for line in lines[1:] if line]
    with kxd.open(EXAMPLE) as rec:
        blocks = rec.reduced("Pressure")["time"]
    np.testing.assert_allclose(times, blocks[(blocks >= 29.85) & (blocks < 40.2)], atol=5e-5)
    assert times == [29.9, 40.0, 40.1]


def test_a_batch_takes_the_range(tmp_path):
    source = tmp_path / "in.kxd"
    source.write_bytes(open(EXAMPLE, "rb").read())
    subprocess.run([CONVERTER, "-Export", str(source), "-From:12.3456", "-To:13", "-Channels:Pressure", "-Format:HDF5",
                    f"-DestDir:{tmp_path / 'out'}", "--quiet"], check=True, capture_output=True)
    with h5py.File(tmp_path / "out" / "in.h5", "r") as f:
        np.testing.assert_array_equal(f["channels"]["000"]["time"][:], library(12.3456, 13.0)["Pressure"][0])


def test_ranges_that_hold_nothing_are_refused(tmp_path):
    for args in (["-From:5", "-To:5"], ["-From:9", "-To:2"], ["-From:soon"], ["-To:nan"]):
        result = subprocess.run([CONVERTER, EXAMPLE, f"-Dest:{tmp_path / 'x.csv'}", *args], capture_output=True)
        assert result.returncode == 2, args
        assert len(result.stderr.decode().strip().splitlines()) == 1, (args, result.stderr)
        assert not list(tmp_path.iterdir()), args
