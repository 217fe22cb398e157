"""The kxd package against what our writer stored (tests/python/MakeRecordings.cpp)."""

import os
import shutil
import threading
import time

import numpy as np
import pytest

import kxd


@pytest.fixture
def rec(recordings):
    with kxd.open(recordings / "kinds.kxd") as r:
        yield r


def test_recording_and_channel_list(rec, expected):
    assert rec.sample_rate == expected["sample_rate"]
    assert rec.storing_type == 0
    assert rec.intervals == [tuple(iv) for iv in expected["intervals"]]
    assert rec.duration == pytest.approx(2.5)
    names = [c.name for c in rec.channels]
    for name, c in expected["by_name"].items():
        assert name in names
        ch = rec.channel(name)
        assert (ch.kind, ch.array_size, ch.sample_count) == (c["kind"], c["array_size"], len(c["times"])), name
    assert [c.position for c in rec.channels] == list(range(len(rec.channels)))
    assert rec.channel("Int16").unit == "u"
    assert rec.channel("Int16").rate == 1024.0
    assert rec.channel("Float half rate").rate == 512.0
    assert rec.channel("Async int32").rate is None
    with pytest.raises(KeyError, match="Nope"):
        rec.channel("Nope")


def test_every_kind_of_channel_reads_what_was_written(rec, expected):
    for name, c in expected["by_name"].items():
        values, times = rec.read(name)
        want = np.array(c["values"]).reshape(-1, c["array_size"])
        if c["array_size"] == 1:
            want = want[:, 0]
        assert values.dtype == np.float64 and times.dtype == np.float64
        assert values.shape == want.shape, name
        np.testing.assert_array_equal(values, want, err_msg=name)
        np.testing.assert_array_equal(times, np.array(c["times"]), err_msg=name)


def test_windows_are_clipped_like_slices(rec, expected):
    c = expected["by_name"]["Int16"]
    n = len(c["values"])
    full = np.array(c["values"])
    cases = [  # start, count -> the slice it equals
        (0, None, slice(0, n)),
        (1000, 500, slice(1000, 1500)),
        (n - 3, 10, slice(n - 3, n)),
        (n + 5, 10, slice(n, n)),
        (-4, None, slice(n - 4, n)),
        (-n - 100, 2, slice(0, 2)),
        (7, 0, slice(7, 7)),
    ]
    for start, count, want in cases:
        values, times = rec.read("Int16", start=start, count=count)
        np.testing.assert_array_equal(values, full[want], err_msg=f"start={start} count={count}")
        assert len(times) == len(values)
    with pytest.raises(ValueError, match="negative"):
        rec.read("Int16", count=-1)


def test_array_channel_windows_and_chunks(rec, expected):
    c = expected["by_name"]["Spectrum"]
    want = np.array(c["values"]).reshape(-1, 3)
    values, times = rec.read(rec.channel("Spectrum"), start=2, count=3)
    np.testing.assert_array_equal(values, want[2:5])
    # Chunks cover the channel once, in order, whatever the chunk size.
    for size in (1, 7, len(want), len(want) + 1):
        parts = list(rec.iter_chunks("Spectrum", size))
        assert all(len(v) <= size for v, _ in parts)
        np.testing.assert_array_equal(np.concatenate([v for v, _ in parts]), want)
        np.testing.assert_array_equal(np.concatenate([t for _, t in parts]), np.array(c["times"]))
    with pytest.raises(ValueError):
        next(rec.iter_chunks("Spectrum", 0))


def test_reduced_records(rec, expected):
    want = expected["reduced"]
    records = rec.reduced(want["channel"])
    assert records.dtype == kxd.REDUCED_DTYPE
    assert records.dtype.names == ("time", "min", "max", "avg", "rms")
    got = np.column_stack([records[f] for f in ("time", "min", "max", "avg", "rms")])
    np.testing.assert_array_equal(got, np.array(want["records"]))
    # A coarser level has fewer records; one the channel is not stored at is an error.
    assert 0 < len(rec.reduced("Int16", level=1)) < len(records)
    with pytest.raises(kxd.KXError, match="levels 0 to 5, not 6"):
        rec.reduced("Int16", level=6)


def test_envelope_columns_hold_exactly_their_samples(rec, expected):
    def reference(times, values, t0, t1, n):
        edges = np.array([t0 + (t1 - t0) * j / n for j in range(n)] + [t1])
        inside = (times >= t0) & (times < t1)
        column = np.searchsorted(edges, times[inside], side="right") - 1
        count = np.bincount(column, minlength=n)
        low = np.full(n, np.inf)
        high = np.full(n, -np.inf)
        np.minimum.at(low, column, values[inside])
        np.maximum.at(high, column, values[inside])
        first = np.full(n, np.nan)
        last = np.full(n, np.nan)
        for j in range(n):
            at = times[inside][column == j]
            if len(at):
                first[j], last[j] = at[0], at[-1]
        empty = count == 0
        low[empty] = high[empty] = np.nan
        return count, first, last, low, high

    for name, element in (("Int16", 0), ("Float half rate", 0), ("Async int32", 0), ("Spectrum", 2)):
        c = expected["by_name"][name]
        values = np.array(c["values"]).reshape(-1, c["array_size"])[:, element]
        times = np.array(c["times"])
        for t0, t1, n in ((0.0, 2.5, 50), (0.9, 2.1, 7), (-1.0, 3.0, 400), (0.3, 0.31, 3)):
            got = rec.envelope(name, t0, t1, n, element=element)
            assert got.dtype == kxd.ENVELOPE_DTYPE and got.dtype.names == ("t_first", "t_last", "min", "max", "count")
            count, first, last, low, high = reference(times, values, t0, t1, n)
            np.testing.assert_array_equal(got["count"], count, err_msg=name)
            for field, want in (("t_first", first), ("t_last", last), ("min", low), ("max", high)):
                np.testing.assert_array_equal(got[field], want, err_msg=f"{name} {field} [{t0}, {t1}) in {n}")
    # Side by side, in any order and with a channel twice, each as on its own.
    names = ["Async int32", "Int16", "Float half rate", "Int16"]
    for t0, t1, n in ((0.0, 2.5, 50), (0.9, 2.1, 7)):
        for name, got in zip(names, rec.envelopes(names, t0, t1, n)):
            alone = rec.envelope(name, t0, t1, n)
            for field in kxd.ENVELOPE_DTYPE.names:  # NaN in empty columns: field by field
                np.testing.assert_array_equal(got[field], alone[field], err_msg=f"{name} {field} [{t0}, {t1}) in {n}")
    with pytest.raises(ValueError, match="element 3 of an array of 3"):
        rec.envelope("Spectrum", 0, 1, 10, element=3)
    with pytest.raises(ValueError, match="at least one column"):
        rec.envelope("Int16", 0, 1, 0)


def test_texts_header_entries_and_events(rec):
    assert [c.name for c in rec.text_channels] == ["Log"]
    assert "Log" not in [c.name for c in rec.channels]
    # The texts are Windows-1252: 0x80 is the euro sign.
    assert rec.texts("Log") == [(0.25, "valve open"), (2.25, "pump \u20ac on")]
    assert rec.texts(rec.text_channels[0]) == rec.texts("Log")
    with pytest.raises(ValueError, match="text channel"):
        rec.read(rec.text_channels[0])
    assert rec.header_entries == {"Operator": "J. Meyer", "Test number": "4711.000000"}
    events = rec.events
    assert [(e.type_name, e.time) for e in events] == [
        ("start", 0.0), ("stop", 1.0), ("start", 2.0), ("stop", 2.5), ("keyboard", 5 * 64 / 1024)]
    assert "F5" in events[-1].text


def test_to_pandas(rec, expected):
    pd = pytest.importorskip("pandas")
    df = rec.to_pandas(["Int16", "Double"])
    assert list(df.columns) == ["Int16", "Double"] and df.index.name == "time"
    np.testing.assert_array_equal(df.index.to_numpy(), np.array(expected["by_name"]["Int16"]["times"]))
    np.testing.assert_array_equal(df["Double"].to_numpy(), np.array(expected["by_name"]["Double"]["values"]))
    # Channels sampled at other times are joined on the time.
    mixed = rec.to_pandas(["Float half rate", rec.channel("Spectrum")])
    assert list(mixed.columns) == ["Float half rate", "Spectrum[0]", "Spectrum[1]", "Spectrum[2]"]
    assert mixed.index.is_monotonic_increasing
    spectrum = mixed["Spectrum[1]"].dropna()
    np.testing.assert_array_equal(spectrum.to_numpy(), np.array(expected["by_name"]["Spectrum"]["values"])[1::3])
    assert mixed["Float half rate"].notna().sum() == len(expected["by_name"]["Float half rate"]["values"])
    assert isinstance(df, pd.DataFrame)


def _on_time_base(times, values, rows, intervals, method):
    """The time base's rules, row by row, from the written samples: only
    samples of the row's storing interval count; NaN before the first."""
    out = np.full(len(rows), np.nan)
    for r, t in enumerate(rows):
        inside = [(a, b) for a, b in intervals if a <= t < b]
        if not inside:
            continue
        a, b = inside[0]
        mine = (times >= a) & (times < b)
        before = np.flatnonzero(mine & (times <= t))
        after = np.flatnonzero(mine & (times > t))
        if not len(before):
            continue
        p = before[-1]
        if method == "previous" or times[p] == t:
            out[r] = values[p]
        elif method == "linear":
            if len(after):
                n = after[0]
                out[r] = values[p] + (values[n] - values[p]) * ((t - times[p]) / (times[n] - times[p]))
        else:
            out[r] = values[after[0]] if len(after) and times[after[0]] - t < t - times[p] else values[p]
    return out


@pytest.mark.parametrize("method", ["previous", "linear", "nearest"])
@pytest.mark.parametrize("rate, window", [(100, None), (37, (0.3, 2.2)), (2048, (0.95, 1.05))])
def test_channels_on_one_time_base(rec, expected, method, rate, window):
    pytest.importorskip("pandas")
    names = ["Int16", "Float half rate", "Async int32", "Signal", "Spectrum"]
    frame = rec.to_pandas(names, rate=rate, method=method, time_range=window)
    intervals = expected["intervals"]
    start, stop = window or (intervals[0][0], intervals[-1][1])
    rows = start + np.arange(int(np.ceil((stop - start) * rate)) + 1) / rate
    rows = rows[rows < stop]
    np.testing.assert_array_equal(frame.index.to_numpy(), rows)
    assert list(frame.columns) == names[:-1] + ["Spectrum[0]", "Spectrum[1]", "Spectrum[2]"]
    for name in names:
        c = expected["by_name"][name]
        times = np.array(c["times"])
        values = np.array(c["values"]).reshape(len(times), c["array_size"])
        for k in range(c["array_size"]):
            column = name if c["array_size"] == 1 else f"{name}[{k}]"
            want = _on_time_base(times, values[:, k], rows, intervals, method)
            np.testing.assert_array_equal(frame[column].to_numpy(), want, err_msg=f"{column}, {method}")
    # A row in the gap between the intervals is NaN in every column.
    gap = (frame.index >= intervals[0][1]) & (frame.index < intervals[1][0])
    assert frame[gap].isna().all().all()


def test_time_base_refuses_what_it_cannot_mean(rec):
    pytest.importorskip("pandas")
    for kwargs, error in [({"rate": 0}, ValueError), ({"rate": float("nan")}, ValueError),
                          ({"rate": 10, "method": "cubic"}, ValueError), ({"rate": 1e12}, ValueError),
                          ({"rate": 10, "tolerance": 0.1}, ValueError), ({"time_range": (0, 1)}, ValueError)]:
        with pytest.raises(error):
            rec.to_pandas(["Int16"], **kwargs)


def test_a_value_never_stored_is_no_sample(recordings):
    # The recorder never got a value for "Never set": no samples, and the
    # whole recording still becomes a DataFrame, its column all NaN.
    pytest.importorskip("pandas")
    with kxd.open(recordings / "extras.kxd") as rec:
        never = rec.channel("Never set")
        assert never.kind == "single" and never.sample_count == 0
        values, times = rec.read(never)
        assert values.shape == (0,) and times.shape == (0,)
        df = rec.to_pandas()
        assert df["Never set"].isna().all()
        assert df["Gain"].dropna().tolist() == [3.75]
        assert df["Zero offset"].dropna().tolist() == [-0.125]
        # A text written as UTF-8 is read as UTF-8, not as Windows-1252.
        assert rec.header_entries["Tester"] == "J\u00fcrgen Ma\u00df"


def test_to_pandas_joins_within_a_tolerance(recordings):
    # Asynchronous times are float32 offsets: taken at synchronous times, they
    # miss them by a little and get rows of their own, unless a tolerance
    # lets them join the row they belong to.
    pytest.importorskip("pandas")
    with kxd.open(recordings / "offsets.kxd") as rec:
        apart = rec.to_pandas(["Sync", "Async"])
        joined = rec.to_pandas(["Sync", "Async"], tolerance=1e-6)
        assert len(apart) > 2000
        assert len(joined) == 2000
        np.testing.assert_array_equal(joined.index.to_numpy(), np.arange(2000) / 1000)
        values = joined["Async"].dropna()
        np.testing.assert_array_equal(values.to_numpy(), np.arange(len(values)))
        np.testing.assert_allclose(values.index.to_numpy(), 0.037 * np.arange(len(values)), atol=1e-12)
        with pytest.raises(ValueError):
            rec.to_pandas(["Sync"], tolerance=-1)


def test_block_statistics_in_the_channels_units(recordings):
    # Each block's minimum, maximum, average and RMS are those of its own
    # samples, the RMS too (stored raw, scaled here: 0.01 x + 3).
    with kxd.open(recordings / "stats.kxd") as rec:
        ch = rec.channel("Scaled")
        values, _ = rec.read(ch)
        for level, span in ((0, 100), (1, 2000)):
            records = rec.reduced(ch, level)
            assert len(records) == 6000 // span
            blocks = values.reshape(-1, span)
            np.testing.assert_allclose(records["min"], blocks.min(axis=1), rtol=1e-6)
            np.testing.assert_allclose(records["max"], blocks.max(axis=1), rtol=1e-6)
            np.testing.assert_allclose(records["avg"], blocks.mean(axis=1), rtol=1e-6)
            np.testing.assert_allclose(records["rms"], np.sqrt((blocks ** 2).mean(axis=1)), rtol=1e-6)


def test_read_into_the_callers_arrays(rec, expected):
    int16 = rec.channel("Int16")
    n = int16.sample_count
    values, times = np.full(n, np.nan), np.full(n, np.nan)
    got = rec.read(int16, out=values, times=times)
    assert got[0] is values and got[1] is times
    np.testing.assert_array_equal(values, expected["by_name"]["Int16"]["values"])
    np.testing.assert_array_equal(times, expected["by_name"]["Int16"]["times"])
    # An array channel fills (n, array size); a window its own length.
    spectrum = rec.channel("Spectrum")
    window = np.empty((5, 3))
    rec.read(spectrum, start=2, count=5, out=window)
    np.testing.assert_array_equal(window.ravel(), expected["by_name"]["Spectrum"]["values"][6:21])
    wrong = [
        np.empty(n, dtype=np.float32),        # another dtype
        np.empty(n + 1),                      # another shape
        np.empty((n, 1)),
        np.empty(2 * n)[::2],                 # not contiguous
    ]
    readonly = np.empty(n)
    readonly.flags.writeable = False
    for array in wrong + [readonly]:
        with pytest.raises(ValueError):
            rec.read(int16, out=array)
    with pytest.raises(ValueError):
        rec.read(int16, times=np.empty(n - 1))


def test_dask_after_a_plain_import():
    # kxd.dask is there after "import kxd", as the README writes it.
    pytest.importorskip("dask")
    assert callable(kxd.dask.read)


def test_event_type_names_are_the_librarys():
    assert kxd.EVENT_TYPES[20] == "keyboard" and kxd.Event(99, 0.0, "").type_name == "type 99"


def test_several_recordings_at_once(recordings):
    first = kxd.open(recordings / "kinds.kxd")
    second = kxd.open(str(recordings / "second.kxd"))
    a, _ = first.read("Int16", count=100)
    b, _ = second.read("Int16", count=100)
    np.testing.assert_array_equal(a, (np.arange(100) % 200 - 100) * 2.0 + 1)
    np.testing.assert_array_equal(b, np.arange(100) % 50)
    # A channel object is bound to its recording.
    with pytest.raises(ValueError, match="another recording"):
        second.read(first.channel("Int16"))
    first.close()
    np.testing.assert_array_equal(second.read("Int16", count=100)[0], b)
    second.close()


def test_closed_recording_refuses_use(recordings):
    rec = kxd.open(recordings / "kinds.kxd")
    ch = rec.channel("Int16")
    rec.close()
    rec.close()  # twice is fine
    assert rec.closed
    for use in (lambda: rec.read("Int16"), lambda: rec.read(ch), lambda: ch.sample_count, lambda: rec.events,
                lambda: rec.reduced(ch), lambda: rec.texts("Log"), lambda: rec.header_entries,
                lambda: rec.channel("Int16")):
        with pytest.raises(ValueError, match="closed"):
            use()


def test_failures_name_the_file_status_and_reason(recordings, tmp_path):
    missing = tmp_path / "missing.kxd"
    with pytest.raises(kxd.KXError) as e:
        kxd.open(missing)
    assert isinstance(e.value, OSError)
    assert e.value.status == 2 and e.value.status_name == "kxCannotOpenFile"
    assert str(e.value).startswith(f"{missing}: kxCannotOpenFile: ")
    assert e.value.filename == str(missing)

    # A recording cut in half opens (the setup is at the front) or fails with
    # a reason; reading what is gone raises KXError, never crashes.
    data = (recordings / "kinds.kxd").read_bytes()
    for size in (0, 100, len(data) // 2, len(data) - 1000):
        cut = tmp_path / f"cut-{size}.kxd"
        cut.write_bytes(data[:size])
        try:
            r = kxd.open(cut)
        except kxd.KXError as error:
            assert isinstance(error, OSError) and error.reason and str(cut) in str(error)
            continue
        with r:
            for c in r.channels:
                try:
                    r.read(c)
                except kxd.KXError as error:
                    assert not isinstance(error, OSError)
                    assert error.status in (1, 4) and error.reason


def test_file_names_are_bytes_on_posix(recordings, expected, tmp_path):
    # A name that is not UTF-8 reaches the file system as the same bytes.
    name = os.path.join(os.fsencode(tmp_path), b"run-\xe9.kxd")
    shutil.copy(recordings / "kinds.kxd", name)
    with kxd.open(name) as r:
        assert r.channel("Int16").sample_count == len(expected["by_name"]["Int16"]["values"])
    with kxd.open(os.fsdecode(name)) as r:
        assert r.channel("Int16").sample_count == len(expected["by_name"]["Int16"]["values"])
    os.remove(name)
    with pytest.raises(kxd.KXError, match="run-"):
        kxd.open(name)


def test_one_recording_from_several_threads(recordings):
    # Calls on one recording wait for each other: every thread reads what
    # it would alone.
    want = np.arange(1 << 22) % 1000
    errors = []
    with kxd.open(recordings / "big.kxd") as r:
        def work(offset):
            try:
                for k in range(20):
                    start = (offset * 7919 + k * 104729) % ((1 << 22) - 20000)
                    values, _ = r.read("Big", start=start, count=20000)
                    if not np.array_equal(values, want[start:start + 20000]):
                        errors.append((offset, k))
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)
        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []


def test_reads_let_other_threads_run(recordings):
    # While one thread is inside a read, the interpreter keeps running the
    # others: the longest pause the main thread sees is far below the read's
    # own duration. A read that held the interpreter lock would stop the main
    # thread for all of it. Of a few tries, the calmest one counts.
    with kxd.open(recordings / "big.kxd") as r:
        ratios = []
        for _ in range(5):
            done = threading.Event()
            took = []

            def read():
                t0 = time.perf_counter()
                r.read("Big")
                took.append(time.perf_counter() - t0)
                done.set()

            worker = threading.Thread(target=read)
            last = time.perf_counter()
            longest = 0.0
            worker.start()
            while not done.is_set():
                now = time.perf_counter()
                longest = max(longest, now - last)
                last = now
            worker.join()
            ratios.append(longest / took[0])
        assert min(ratios) < 0.5, ratios


def test_salvage_reads_what_a_cut_recording_still_holds(recordings, expected, tmp_path):
    whole = (recordings / "kinds.kxd").read_bytes()
    with kxd.open(recordings / "kinds.kxd") as rec:
        integrity = rec.integrity
    assert integrity["complete"] and integrity["recoverable"] and integrity["closed_at"] is None
    assert integrity["samples_recovered"] == integrity["samples_expected"] > 0
    before = 0
    for share in (0.5, 0.8, 0.95):
        cut = tmp_path / f"cut{share}.kxd"
        cut.write_bytes(whole[:int(len(whole) * share)])
        try:
            rec = kxd.open(cut, salvage=True)
        except kxd.KXOpenError as e:
            assert "nothing can be recovered" in str(e) and before == 0
            continue
        with rec:
            report = rec.integrity
            assert not report["complete"] and report["samples_recovered"] >= before
            before = report["samples_recovered"]
            by_name = {c["name"]: c for c in report["channels"]}
            for c in rec.channels:
                if by_name[c.name]["problem"] is not None or c.kind == "single":
                    continue
                values, times = rec.read(c)
                want = expected["by_name"][c.name]
                assert len(times) == by_name[c.name]["recovered"]
                # Exactly the samples outside the time ranges said to be lost:
                # a lost page in the middle of the blocks is a gap in storing.
                wanted_times = np.array(want["times"])
                kept = np.ones(len(wanted_times), dtype=bool)
                for start, stop in by_name[c.name]["lost"]:
                    kept &= ~((wanted_times >= start) & (wanted_times < stop))
                np.testing.assert_array_equal(times, wanted_times[kept])
                wanted_values = np.array(want["values"]).reshape(len(wanted_times), -1)
                np.testing.assert_array_equal(values.reshape(len(times), -1), wanted_values[kept])
    assert before > 0
    # The file itself was only read.
    assert (recordings / "kinds.kxd").read_bytes() == whole
