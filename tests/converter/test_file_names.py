"""File names that are not UTF-8 (Linux names are bytes) reach the library
and the file system as the same bytes, for the source and the destination,
alone and in a batch."""

import os
import shutil
import subprocess

import pytest

PROGRAM = os.environb[b"KXD_CONVERTER"]
EXAMPLE = os.environb[b"KXD_EXAMPLE"]


def run(*args):
    env = {k: v for k, v in os.environb.items() if k not in (b"DISPLAY", b"WAYLAND_DISPLAY", b"QT_QPA_PLATFORM")}
    return subprocess.run([PROGRAM, *args], env=env, capture_output=True)


@pytest.fixture
def work(tmp_path):
    return os.fsencode(tmp_path)


def test_a_latin1_source_and_destination(work):
    source = os.path.join(work, b"Messung-\xe9t\xe9.kxd")
    shutil.copy(EXAMPLE, source)
    reference = os.path.join(work, b"reference.csv")
    assert run(b"-Source:" + EXAMPLE, b"-Dest:" + reference, b"-Export").returncode == 0
    target = os.path.join(work, b"Ergebnis-\xff.csv")
    done = run(b"-Source:" + source, b"-Dest:" + target, b"-Export")
    assert done.returncode == 0, done.stderr
    assert open(target, "rb").read() == open(reference, "rb").read()
    # On its own with -Export: written beside it under its own bytes.
    lone = run(source, b"-Export")
    assert lone.returncode == 0, lone.stderr
    assert open(source[:-4] + b".csv", "rb").read() == open(reference, "rb").read()


def test_a_batch_of_byte_names_and_a_failure_naming_its_bytes(work):
    names = [os.path.join(work, n) for n in (b"a-\xe4.kxd", b"b-\xfc.kxd")]
    for n in names:
        shutil.copy(EXAMPLE, n)
    damaged = os.path.join(work, b"kaputt-\xf6.kxd")
    with open(damaged, "wb") as f:
        f.write(b"not a recording")
    out = os.path.join(work, b"aus-\xdf")
    done = run(b"-Export", *names, damaged, b"-DestDir:" + out, b"-Jobs:2", b"-Channels:ALL")
    assert done.returncode == 1
    assert sorted(os.listdir(out)) == [b"a-\xe4.csv", b"b-\xfc.csv"]
    assert done.stderr.startswith(b"kxdconverter: " + damaged + b": kxFileCorrupt")
