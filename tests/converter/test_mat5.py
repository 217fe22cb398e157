# MAT 5 at every size MAT 5 allows: an export of more than 64 MiB of values
# (once written as MAT 7.3, which SciPy and Octave cannot read) is MAT 5,
# streamed, and SciPy reads it; -MatVersion chooses either version.
import os
import subprocess

import numpy
import pytest
import scipy.io

PROGRAM = os.environ.get("KXD_CONVERTER", "")
RECORDING = os.path.join(os.environ.get("KXD_PYTHON_RECORDINGS", ""), "mat5.kxd")


def export(tmp_path, name, *switches):
    target = str(tmp_path / name)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["QT_QPA_PLATFORM"] = "offscreen"
    done = subprocess.run([PROGRAM, "-Source:" + RECORDING, "-Dest:" + target, "-Channels:ALL", *switches, "-Export"],
                          env=env, capture_output=True)
    assert done.returncode == 0, done.stderr
    return target


@pytest.mark.parametrize("switches", [(), ("-MatVersion:5",)])
def test_more_than_64_mib_is_mat5_that_scipy_reads(tmp_path, switches):
    target = export(tmp_path, "big.mat", *switches)
    assert os.path.getsize(target) > 64 << 20
    with open(target, "rb") as f:
        assert f.read(10) == b"MATLAB 5.0"
    m = scipy.io.loadmat(target)
    channel = m["channels"][0, 0]
    values, times = channel["values"], channel["time"]
    assert values.shape == (4500000, 1) and times.shape == (4500000, 1)
    at = numpy.array([0, 1, 999, 1000, 2345678, 4499999])
    numpy.testing.assert_array_equal(values[at, 0], 0.5 * at)
    numpy.testing.assert_array_equal(times[at, 0], at / 1000.0)
    assert str(channel["name"][0]) == "Halves"
    assert float(m["file"]["sample_rate"][0, 0][0, 0]) == 1000.0


def test_mat73_on_request(tmp_path):
    target = export(tmp_path, "big73.mat", "-MatVersion:7.3")
    with open(target, "rb") as f:
        head = f.read(520)
    assert head.startswith(b"MATLAB 7.3") and head[512:520] == b"\x89HDF\r\n\x1a\n"
