"""Recordings read from a server on 127.0.0.1 (range_server.py, started by
these tests), from file objects and through fsspec: the same answers as the
local file, and each fault of a server an error with its reason."""

import io
import json
import os
import shutil
import subprocess
import sys
import urllib.request
from pathlib import Path

import numpy as np
import pytest

import kxd

sys.path.insert(0, str(Path(__file__).parent))
import range_server  # noqa: E402

KXDINFO = os.environ.get("KXDINFO")
KXDCONVERT = os.environ.get("KXDCONVERT")
KXDRECOVER = os.environ.get("KXDRECOVER")
NAMES = ["kinds.kxd", "extras.kxd", "offsets.kxd", "second.kxd", "stats.kxd", "big.kxd"]


@pytest.fixture(scope="session")
def recordings() -> Path:
    return Path(os.environ["KXD_PYTHON_RECORDINGS"])


@pytest.fixture(scope="module")
def server(recordings):
    srv = range_server.start(str(recordings))
    yield srv
    srv.shutdown()


@pytest.fixture
def base(server):
    urllib.request.urlopen(f"http://127.0.0.1:{server.port}/_reset").read()
    return f"http://127.0.0.1:{server.port}"


def stats(base):
    return json.loads(urllib.request.urlopen(base + "/_stats").read())


def same_arrays(a, b):
    return all(np.array_equal(x, y, equal_nan=True) and x.dtype == y.dtype for x, y in zip(a, b))


def outcome(fn):
    """What a call gives: its value, or the type and reason of its failure."""
    try:
        return ("value", fn())
    except kxd.KXError as e:
        return ("error", e.status, e.reason)


def assert_reads_alike(remote, local):
    assert (remote.sample_rate, remote.duration, remote.start_time, remote.storing_type) == \
           (local.sample_rate, local.duration, local.start_time, local.storing_type)
    assert [(c.name, c.kind, c.array_size, c.sample_count) for c in remote.channels] == \
           [(c.name, c.kind, c.array_size, c.sample_count) for c in local.channels]
    for r, c in zip(remote.channels, local.channels):
        got, want = outcome(lambda: remote.read(r)), outcome(lambda: local.read(c))
        assert got[0] == want[0], c.name
        if got[0] == "value":
            assert same_arrays(got[1], want[1]), c.name
        else:
            assert got[1:] == want[1:], c.name
        if c.kind == "sync" and c.sample_count > 0:
            t0, t1 = local.intervals[0]
            assert np.array_equal(remote.envelope(r, t0, t1, 37), local.envelope(c, t0, t1, 37)), c.name
    for r, c in zip(remote.text_channels, local.text_channels):
        assert remote.texts(r) == local.texts(c)
    assert remote.events == local.events
    assert remote.header_entries == local.header_entries
    assert remote.intervals == local.intervals


@pytest.mark.parametrize("name", NAMES)
def test_a_url_reads_as_the_local_file(base, recordings, name):
    with kxd.open(f"{base}/{name}") as remote, kxd.open(recordings / name) as local:
        assert_reads_alike(remote, local)
        assert remote.integrity == local.integrity


def test_opening_reads_metadata_only_and_a_channel_its_pages(base, recordings):
    # big.kxd: one channel in 128 pages of 64 KiB, scattered over the file
    # with the pages of the other streams; the open reads the first and last
    # megabyte and the headers of the pages it needs, none of the data.
    with kxd.open(f"{base}/big.kxd") as rec:
        opened = stats(base)
        assert opened["bytes"] <= 2 * 2**20 + 64 * 2**14
        urllib.request.urlopen(base + "/_reset").read()
        rec.read(rec.channels[0])
        data_pages = 128 * (65536 + 32)
        assert stats(base)["bytes"] <= 1.1 * data_pages


@pytest.mark.skipif(not KXDINFO, reason="kxdinfo is not built")
@pytest.mark.parametrize("name", ["kinds.kxd", "big.kxd"])
def test_kxdinfo_of_a_url(base, recordings, name):
    def report(source):
        out = subprocess.run([KXDINFO, "--json", source], capture_output=True, check=False)
        data = json.loads(out.stdout)
        data.pop("file")
        return out.returncode, data
    assert report(f"{base}/{name}") == report(str(recordings / name))


@pytest.mark.skipif(not KXDCONVERT, reason="kxdconvert is not built")
def test_kxdconvert_of_a_url_writes_the_local_bytes_named_after_the_url(base, recordings, tmp_path):
    local = tmp_path / "local.csv"
    subprocess.run([KXDCONVERT, f"-Source:{recordings / 'kinds.kxd'}", f"-Dest:{local}", "-Channels:ALL"], check=True)
    work = tmp_path / "work"
    work.mkdir()
    # Named after the URL's last segment, in the working folder.
    subprocess.run([KXDCONVERT, f"-Source:{base}/kinds.kxd?x=1", "-Channels:ALL"], check=True, cwd=work)
    assert (work / "kinds.csv").read_bytes() == local.read_bytes()
    # A batch, beside -DestDir.
    out = tmp_path / "out"
    run = subprocess.run([KXDCONVERT, f"{base}/kinds.kxd", f"{base}/second.kxd", f"-DestDir:{out}", "-Channels:ALL",
                          "-Format:HDF5"], capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in out.iterdir()) == ["kinds.h5", "second.h5"]
    # A server that fails once the recording is open: one line, no file.
    failed = tmp_path / "failed.csv"
    run = subprocess.run([KXDCONVERT, f"-Source:{base}/late-503/big.kxd", f"-Dest:{failed}"], capture_output=True,
                         text=True, env={**os.environ, "KXD_HTTP_RETRIES": "0"})
    assert run.returncode == 1 and "503" in run.stderr and not failed.exists(), run.stderr


@pytest.mark.skipif(not KXDRECOVER, reason="kxdrecover is not built")
def test_kxdrecover_of_a_url_writes_a_local_repair(base, recordings, tmp_path):
    out = tmp_path / "repaired.kxd"
    run = subprocess.run([KXDRECOVER, f"{base}/extras.kxd", "-o", str(out)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    with kxd.open(out) as repaired, kxd.open(recordings / "extras.kxd") as local:
        assert_reads_alike(repaired, local)
    # A server that fails once the recording is open leaves no file.
    failed = tmp_path / "failed.kxd"
    run = subprocess.run([KXDRECOVER, f"{base}/late-503/big.kxd", "-o", str(failed)], capture_output=True,
                         text=True, env={**os.environ, "KXD_HTTP_RETRIES": "0"})
    assert run.returncode == 2 and "503" in run.stderr and not failed.exists()
    assert run.stderr.count("\n") == 1


# Each fault of a server: the reason the open gives (None: it is overcome).
FAULTS = [
    ("ignore-range", "does not serve byte ranges"),
    ("wrong-range", "the server sent bytes 16-"),
    ("short", "before the connection ended"),
    ("html", "a web page (text/html)"),
    ("always-503", "503 Service Unavailable (3 tries)"),
    ("no-size", "does not say how large the file is"),
    ("redirect-ftp", "ftp"),
    ("auth", "401 Unauthorized"),
    ("flaky", None),
    ("bare-parts", None),
    ("drop", None),
    ("redirect", None),
]


@pytest.mark.parametrize("fault,reason", FAULTS)
def test_a_faulty_server_gives_its_reason(base, recordings, fault, reason, monkeypatch):
    monkeypatch.setenv("KXD_HTTP_RETRIES", "2")
    # big.kxd takes many requests, kinds.kxd one.
    url = f"{base}/{fault}/{'big' if fault == 'bare-parts' else 'kinds'}.kxd"
    if reason is None:
        with kxd.open(url) as remote, kxd.open(recordings / url.rsplit("/", 1)[1]) as local:
            assert_reads_alike(remote, local)
        return
    with pytest.raises(kxd.KXOpenError) as e:
        kxd.open(url)
    assert e.value.status_name == "kxCannotOpenFile"
    assert reason in e.value.reason
    if KXDINFO:
        run = subprocess.run([KXDINFO, url], capture_output=True, text=True)
        assert run.returncode == 2
        assert run.stderr.count("\n") == 1 and reason in run.stderr


def test_a_missing_file_and_a_server_that_is_not_there(base):
    with pytest.raises(kxd.KXOpenError, match="404 Not Found"):
        kxd.open(f"{base}/missing.kxd")
    # A port nothing listens on (the server's own, once it is gone).
    gone = range_server.start(".")
    port = gone.port
    gone.shutdown()
    gone.server_close()
    with pytest.raises(kxd.KXOpenError, match="cannot open the file"):
        kxd.open(f"http://127.0.0.1:{port}/kinds.kxd")


def test_a_recording_that_changes_mid_read_is_an_error(base):
    # Opened, then the file changes on the server: its later answers carry
    # another ETag.
    with kxd.open(f"{base}/changing/big.kxd") as rec:
        urllib.request.urlopen(base + "/_change").read()
        with pytest.raises(kxd.KXError, match="changed on the server while it was read"):
            rec.read(rec.channels[0])


def test_a_server_that_stops_sending_times_out(base, monkeypatch):
    monkeypatch.setenv("KXD_HTTP_TIMEOUT", "1")
    monkeypatch.setenv("KXD_HTTP_RETRIES", "0")
    with pytest.raises(kxd.KXOpenError, match="sent nothing for 1 seconds"):
        kxd.open(f"{base}/hang/kinds.kxd")


def test_credentials_are_used_and_never_shown(base, recordings, tmp_path, monkeypatch):
    host = base.split("//")[1]
    with kxd.open(f"http://reader:s3cret@{host}/auth/kinds.kxd") as rec:
        assert "s3cret" not in repr(rec) and "s3cret" not in rec.path
    with pytest.raises(kxd.KXOpenError) as e:
        kxd.open(f"http://reader:wrong@{host}/auth/missing.kxd")
    assert "wrong" not in str(e.value)
    netrc = tmp_path / "netrc"
    netrc.write_text(f"machine 127.0.0.1 login reader password s3cret\n")
    monkeypatch.setenv("NETRC", str(netrc))
    kxd.open(f"{base}/auth/kinds.kxd").close()
    monkeypatch.delenv("NETRC")
    monkeypatch.setenv("KXD_HTTP_USER", "reader")
    monkeypatch.setenv("KXD_HTTP_PASSWORD", "s3cret")
    kxd.open(f"{base}/auth/kinds.kxd").close()
    for program in [p for p in (KXDINFO, KXDCONVERT) if p]:
        run = subprocess.run([program, f"http://reader:wrong@{host}/missing.kxd"], capture_output=True, text=True,
                             cwd=tmp_path)
        assert run.returncode != 0 and "wrong" not in run.stderr + run.stdout and host in run.stderr


@pytest.fixture(scope="module")
def tls(tmp_path_factory):
    work = tmp_path_factory.mktemp("tls")
    cert, key = work / "cert.pem", work / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert, key


def test_https_verifies_the_certificate(recordings, tls, monkeypatch):
    cert, key = tls
    srv = range_server.start(str(recordings), (str(cert), str(key)))
    try:
        url = f"https://127.0.0.1:{srv.port}/kinds.kxd"
        monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
        with pytest.raises(kxd.KXOpenError, match="certificate"):
            kxd.open(url)
        monkeypatch.setenv("CURL_CA_BUNDLE", str(cert))
        with kxd.open(url) as remote, kxd.open(recordings / "kinds.kxd") as local:
            assert_reads_alike(remote, local)
    finally:
        srv.shutdown()


def test_file_objects(recordings):
    path = recordings / "extras.kxd"
    with kxd.open(path) as local:
        with open(path, "rb") as f, kxd.open(f) as rec:
            assert_reads_alike(rec, local)
            assert rec.path == str(path)
        with kxd.open(io.BytesIO(path.read_bytes())) as rec:
            assert_reads_alike(rec, local)
    # A file object that fails: its error is the reason.
    class Broken(io.BytesIO):
        def read(self, n=-1):
            if self.tell() > 1000:
                raise OSError("the disk went away")
            return super().read(n)
    with pytest.raises(kxd.KXError, match="the disk went away"):
        with kxd.open(Broken((recordings / "big.kxd").read_bytes())) as rec:
            rec.read(rec.channels[0])
    with pytest.raises(TypeError):
        kxd.open(42)


def test_fsspec_files_and_urls(base, recordings):
    fsspec = pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    with kxd.open(recordings / "big.kxd") as local:
        with kxd.open(fsspec.open(f"{base}/big.kxd")) as rec:
            assert_reads_alike(rec, local)
        # Ranged reads of the file system, not its buffered read.
        assert stats(base)["bytes"] <= 1.2 * (recordings / "big.kxd").stat().st_size
        with fsspec.open(f"{base}/big.kxd").open() as f, kxd.open(f) as rec:
            assert_reads_alike(rec, local)
        memory = fsspec.filesystem("memory")
        memory.pipe("/runs/big.kxd", (recordings / "big.kxd").read_bytes())
        with kxd.open("memory://runs/big.kxd") as rec:
            assert_reads_alike(rec, local)


def test_dask_over_urls_on_a_local_cluster(base, recordings, tmp_path):
    dd = pytest.importorskip("dask.dataframe")  # noqa: F841
    distributed = pytest.importorskip("distributed")
    import kxd.dask
    names = ["kinds.kxd", "second.kxd", "kinds.kxd"]
    urls = [f"{base}/{n}" for n in names]
    paths = [str(recordings / n) for n in names]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        remote = kxd.dask.read(urls, ["Int16"]).compute()
        timed = kxd.dask.read(urls, ["Int16"], rate=10.0).compute()
    local = kxd.dask.read(paths, ["Int16"]).compute(scheduler="sync")
    local_timed = kxd.dask.read(paths, ["Int16"], rate=10.0).compute(scheduler="sync")
    assert list(remote["file"].unique()) == list(dict.fromkeys(urls))
    for got, want in [(remote, local), (timed, local_timed)]:
        assert np.array_equal(got["Int16"].to_numpy(), want["Int16"].to_numpy(), equal_nan=True)
        assert np.array_equal(got.index.to_numpy(), want.index.to_numpy())
