"""Many recordings as one Dask DataFrame, on a local cluster of two worker processes."""

import shutil

import numpy as np
import pytest

import kxd

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
import kxd.dask  # noqa: E402 - after the optional imports it needs


@pytest.fixture(scope="module")
def files(recordings, tmp_path_factory):
    # Three copies of one recording and one of another with the same channel.
    work = tmp_path_factory.mktemp("dask")
    paths = []
    for k, source in enumerate(["kinds.kxd", "kinds.kxd", "second.kxd", "kinds.kxd"]):
        paths.append(work / f"run{k}.kxd")
        shutil.copy(recordings / source, paths[-1])
    return paths


def expected_frame(paths):
    import pandas as pd
    frames = []
    for p in paths:
        with kxd.open(p) as rec:
            frame = rec.to_pandas(["Int16"])
        frame.insert(0, "file", str(p))
        frames.append(frame)
    return pd.concat(frames)


def test_one_partition_per_recording_on_a_local_cluster(files):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        df = kxd.dask.read(files, ["Int16"])
        assert df.npartitions == len(files)
        assert list(df.columns) == ["file", "Int16"]
        got = df.compute()
        # The work ran in the workers, not here.
        assert len(client.scheduler_info()["workers"]) == 2
        want = expected_frame(files)
        assert list(got["file"]) == list(want["file"])
        np.testing.assert_array_equal(got.index.to_numpy(), want.index.to_numpy())
        np.testing.assert_array_equal(got["Int16"].to_numpy(), want["Int16"].to_numpy())
        maxima = df.groupby("file")["Int16"].max().compute()
        assert maxima[str(files[2])] == 49.0 and maxima[str(files[0])] == 199.0


def test_local_scheduler_and_failures(files, tmp_path):
    df = kxd.dask.read(files[:2], ["Int16", "Spectrum"])
    assert list(df.columns) == ["file", "Int16", "Spectrum[0]", "Spectrum[1]", "Spectrum[2]"]
    got = df.compute(scheduler="sync")
    assert got["file"].nunique() == 2
    # A damaged recording among them fails the computation with its reason.
    broken = tmp_path / "broken.kxd"
    broken.write_bytes(b"not a recording")
    with pytest.raises(kxd.KXError, match="broken.kxd"):
        kxd.dask.read([files[0], broken], ["Int16"]).compute(scheduler="sync")
    with pytest.raises(ValueError):
        kxd.dask.read([], ["Int16"])


def test_one_time_base_per_recording(files):
    # The same rows and numbers as each recording's to_pandas(rate=...).
    import pandas as pd
    df = kxd.dask.read(files[:2], ["Int16", "Spectrum"], rate=50, method="linear")
    got = df.compute(scheduler="sync")
    frames = []
    for p in files[:2]:
        with kxd.open(p) as rec:
            frame = rec.to_pandas(["Int16", "Spectrum"], rate=50, method="linear")
        frame.insert(0, "file", str(p))
        frames.append(frame)
    want = pd.concat(frames)
    np.testing.assert_array_equal(got.index.to_numpy(), want.index.to_numpy())
    for column in ["Int16", "Spectrum[2]"]:
        np.testing.assert_array_equal(got[column].to_numpy(), want[column].to_numpy())
    assert got["Spectrum[2]"].notna().any() and got["Int16"].isna().any()
