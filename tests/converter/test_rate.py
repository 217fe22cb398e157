"""-Rate: the CSV of channels on one time base holds, row for row, what the
Python package's to_pandas(rate=, method=) gives (both use the library's one
implementation), as the CSV writes numbers: six decimals, empty for none."""

import os
import subprocess

import numpy as np
import pytest

import kxd

CONVERTER = os.environ["KXD_CONVERTER"]
EXAMPLE = os.environ["KXD_EXAMPLE"]
CHANNELS = ["Pressure", "Revolutions", "Engine speed", "GPS speed"]


@pytest.mark.parametrize("method", ["previous", "linear", "nearest"])
@pytest.mark.parametrize("rate", [10, 333])
def test_rate_matches_python(tmp_path, method, rate):
    out = tmp_path / "rate.csv"
    subprocess.run([CONVERTER, EXAMPLE, f"-Dest:{out}", "-Channels:" + ",".join(CHANNELS), f"-Rate:{rate}",
                    f"-Method:{method}"], check=True, capture_output=True)
    lines = out.read_bytes().decode("cp1252").split("\r\n")
    assert lines[0].split("\t")[:-1] == ["Time[sec]", "Pressure[bar]", "Revolutions[rev]", "Engine speed[rpm]",
                                         "GPS speed[km/h]"]
    rows = [line.split("\t")[:-1] for line in lines[1:] if line]
    with kxd.open(EXAMPLE) as rec:
        want = rec.to_pandas(CHANNELS, rate=rate, method=method)
    assert len(rows) == len(want)
    times = np.array([float(r[0]) for r in rows])
    np.testing.assert_allclose(times, want.index.to_numpy(), atol=5e-5)
    for k, name in enumerate(CHANNELS):
        got = np.array([float(r[k + 1]) if r[k + 1] else np.nan for r in rows])
        np.testing.assert_allclose(got, want[name].to_numpy(), atol=5e-7, equal_nan=True, err_msg=name)
    # Storing stopped between 30 s and 40 s: those rows are empty.
    gap = (times >= 30) & (times < 40)
    assert gap.any() and all(all(v == "" for v in r[1:]) for r, g in zip(rows, gap) if g)


def test_rate_refuses_what_it_cannot_do(tmp_path):
    for args in (["-Rate:0"], ["-Rate:fast"], ["-Method:linear"], ["-Rate:10", "-Method:cubic"],
                 ["-Rate:10", "-Reduced"], ["-Rate:10", "-Format:HDF5"]):
        result = subprocess.run([CONVERTER, EXAMPLE, f"-Dest:{tmp_path / 'x.csv'}", *args], capture_output=True)
        assert result.returncode in (1, 2), args
        assert len(result.stderr.decode().strip().splitlines()) == 1, (args, result.stderr)
        assert not list(tmp_path.iterdir()), args
