"""Read .kxd measurement recordings into numpy arrays and pandas DataFrames.

    import kxd
    with kxd.open("run.kxd") as rec:
        values, times = rec.read("Pressure")

Several recordings can be open at once, each in any thread: reads release
the interpreter lock, and calls on one recording wait for each other.
Names, units and texts are str: the file's bytes decoded as UTF-8 where they
are UTF-8, else as Windows-1252.
A damaged file raises kxd.KXError naming the file, the status and the reason.
"""

import os
from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _kxd
from ._errors import KXError, KXOpenError

__all__ = ["open", "Recording", "Channel", "Event", "KXError", "KXOpenError", "REDUCED_DTYPE", "ENVELOPE_DTYPE", "EVENT_TYPES"]

# The record of reduced values: the block's start time and its statistics.
REDUCED_DTYPE = _kxd.reduced_dtype
ENVELOPE_DTYPE = _kxd.envelope_dtype

# Event type numbers and what they mean (the library's names).
EVENT_TYPES = {t: _kxd.event_type_name(t) for t in (1, 2, 3, 11, 12, 20, 21, 22, 24, 25)}

STORING_TYPES = {0: "standard", 1: "reduced", 2: "mixed"}


@dataclass(frozen=True)
class Channel:
    """A channel of a recording. ``position`` is its place in the channel list
    (-1 for a text channel), ``index`` the library's channel index; ``kind`` is
    'sync', 'async', 'single' or 'text'; ``rate`` is the sample rate of a
    synchronous channel and None for the others."""

    position: int
    index: int
    name: str
    unit: str
    description: str
    color: int
    kind: str
    array_size: int
    rate: Optional[float]
    _recording: "Recording" = field(repr=False, compare=False)

    @property
    def sample_count(self) -> int:
        """Samples (values of a text channel) stored for the channel."""
        return self._recording._core().sample_count(self.index)


@dataclass(frozen=True)
class Event:
    type: int
    time: float
    text: str

    @property
    def type_name(self) -> str:
        return _kxd.event_type_name(self.type)


ChannelRef = Union[str, Channel]


class Recording:
    """An open recording. Use it in a ``with`` block or call close(); a
    closed recording raises ValueError on use."""

    def __init__(self, path: "Source", salvage: bool = False):
        source = _source(path)
        if source is None:
            self._path = os.fspath(path)
            self._rec = _kxd.Recording(os.fsencode(self._path), bool(salvage))
            if isinstance(self._path, str):
                self._path = _without_credentials(self._path)
        else:
            self._path = source.name
            self._rec = _kxd.Recording(os.fsencode(source.name), bool(salvage), source, source.size)
        info = self._rec.info()
        self.sample_rate: float = info["sample_rate"]
        self.start_time: float = info["start_time"]  # as the recorder wrote it
        self.duration: float = info["duration"]
        self.storing_type: int = info["storing_type"]  # 0 standard, 1 reduced, 2 mixed (STORING_TYPES)
        self.channels: List[Channel] = self._channels(False)
        self.text_channels: List[Channel] = self._channels(True)
        self._by_name = {}
        for c in self.channels:
            self._by_name.setdefault(c.name, c)

    def _channels(self, text_channels):
        return [Channel(_recording=self, **c) for c in self._rec.channels(text_channels)]

    def _core(self):
        if self._rec.closed:
            raise ValueError(f"the recording {self._path!r} is closed")
        return self._rec

    @property
    def integrity(self) -> dict:
        """What the file holds against what its setup and events promise: a
        dict with ``complete`` (nothing lost), ``recoverable``, ``reason``,
        ``samples_expected``, ``samples_recovered``, ``storing_closed`` and
        ``closed_at`` (seconds, where storing had to end), ``streams`` (pages
        and bytes present of each, with the loss), ``lost_directory_entries``
        and ``channels`` (expected and recovered samples, lost time ranges,
        a problem). For a recording opened with ``salvage=True`` this is what
        that open recovered; otherwise it is worked out on first use."""
        return self._core().integrity()

    @property
    def path(self):
        return self._path

    @property
    def closed(self) -> bool:
        return self._rec.closed

    def close(self) -> None:
        self._rec.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self.channels)} channels, {self.duration:g} s"
        return f"<kxd.Recording {self._path!r}: {state}>"

    def channel(self, name: str) -> Channel:
        """The first channel of the list with this exact name; KeyError if none."""
        self._core()
        try:
            return self._by_name[name]
        except KeyError:
            raise KeyError(f"{self._path!r} has no channel named {name!r}") from None

    def _resolve(self, ch: ChannelRef, text: bool = False) -> Channel:
        self._core()
        if isinstance(ch, Channel):
            if ch._recording is not self:
                raise ValueError(f"channel {ch.name!r} belongs to another recording")
            return ch
        if isinstance(ch, str):
            if text:
                for c in self.text_channels:
                    if c.name == ch:
                        return c
                raise KeyError(f"{self._path!r} has no text channel named {ch!r}")
            return self.channel(ch)
        raise TypeError(f"a channel is a kxd.Channel or its name, not {type(ch).__name__}")

    def _window(self, c: Channel, start: int, count: Optional[int]) -> Tuple[int, int]:
        # Like a slice [start:start + count]: a negative start counts from the
        # end, and a window reaching past either end is cut to the channel.
        if count is not None and count < 0:
            raise ValueError(f"count must not be negative, not {count}")
        n = self._rec.sample_count(c.index)
        if start < 0:
            start = max(0, n + start)
        start = min(start, n)
        available = n - start
        return start, available if count is None else min(count, available)

    def read(self, ch: ChannelRef, start: int = 0, count: Optional[int] = None,
             out: Optional[np.ndarray] = None, times: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
        """Values and time stamps (seconds) of samples start .. start + count - 1
        as float64 arrays: values of shape (n,), or (n, array_size) for an
        array channel. start and count are clipped to the channel like a slice.

        ``out`` and ``times`` are arrays of the caller's to fill instead (and
        return): float64, C order, writeable, of exactly that shape, else a
        ValueError."""
        c = self._resolve(ch)
        if c.kind == "text":
            raise ValueError(f"{c.name!r} is a text channel: read it with texts()")
        start, count = self._window(c, start, count)
        return self._rec.read(c.index, start, count, out, times)

    def iter_chunks(self, ch: ChannelRef, chunk_size: int = 1_000_000, start: int = 0,
                    count: Optional[int] = None) -> Iterator[Tuple[np.ndarray, np.ndarray]]:
        """read() in pieces of at most chunk_size samples, so memory stays bounded."""
        if chunk_size <= 0:
            raise ValueError(f"chunk_size must be positive, not {chunk_size}")
        c = self._resolve(ch)
        if c.kind == "text":
            raise ValueError(f"{c.name!r} is a text channel: read it with texts()")
        start, count = self._window(c, start, count)
        # The window is settled once; each chunk is one read of the core.
        for at in range(start, start + count, chunk_size):
            yield self._core().read(c.index, at, min(chunk_size, start + count - at))

    def reduced(self, ch: ChannelRef, level: Optional[int] = None) -> np.ndarray:
        """The stored block statistics of a channel as a structured array
        (REDUCED_DTYPE: time, min, max, avg, rms), one record per block of
        the level; by default the finest level the channel is stored at."""
        c = self._resolve(ch)
        return self._rec.reduced(c.index, level)

    def envelope(self, ch: ChannelRef, t0: float, t1: float, n: int, element: int = 0) -> np.ndarray:
        """What a plot of n columns over [t0, t1) draws of a channel, exactly:
        a structured array (ENVELOPE_DTYPE: t_first, t_last, min, max, count)
        with, per column, the minimum, maximum and number of the samples whose
        time lies in the column's half-open span and the times of its first
        and last (NaN and 0 for an empty column, a storing gap). Whole stored
        blocks stand for their samples where their statistics agree with
        them, so a long range reads little. element picks an array channel's
        value; a recording of block statistics only gives the blocks that
        start in each column (count is their number)."""
        c = self._resolve(ch)
        return self._rec.envelope(c.index, float(t0), float(t1), int(n), int(element))

    def envelopes(self, channels: List[ChannelRef], t0: float, t1: float, n: int) -> List[np.ndarray]:
        """envelope() of each of the channels over the same columns, in their
        order: computed side by side, so the parts of the file the channels
        share (the rows of their block statistics, their samples' blocks) are
        read once for all of them, as a plot of several lanes wants them."""
        indices = [self._resolve(ch).index for ch in channels]
        return self._rec.envelopes(indices, float(t0), float(t1), int(n))

    def texts(self, ch: ChannelRef) -> List[Tuple[float, str]]:
        """A text channel's values: (time, text) pairs."""
        c = self._resolve(ch, text=True)
        return self._rec.texts(c.index)

    @property
    def events(self) -> List[Event]:
        return [Event(*e) for e in self._core().events()]

    @property
    def header_entries(self) -> dict:
        """Header entries, name -> text, in the file's order."""
        return dict(self._core().header_entries())

    @property
    def intervals(self) -> List[Tuple[float, float]]:
        """Storing intervals as (start, stop) in seconds."""
        return self._core().intervals()

    def to_pandas(self, channels: Optional[List[ChannelRef]] = None, tolerance: Optional[float] = None,
                  rate: Optional[float] = None, method: str = "previous",
                  time_range: Optional[Tuple[float, float]] = None):
        """A DataFrame indexed by time with a column per channel (name[k] for
        the values of an array channel); channels sampled at other times are
        joined on the time, missing values NaN. All listed channels by default.

        With ``tolerance`` (seconds), a sample whose time lies within it of a
        time already in the table joins that row, as pandas' merge_asof
        matches: asynchronous times are stored as float32 offsets and miss
        the synchronous times they were taken at by a few microseconds.

        With ``rate`` (samples a second), every channel on one time base: rows
        at start + k / rate from the first storing interval's start (or
        time_range[0]) to before the last one's stop (or time_range[1]);
        ``method``
        'previous' (the last sample at or before the row), 'linear' or
        'nearest'; NaN where a channel has no sample yet in the row's storing
        interval and in gaps between intervals. MATLAB and Octave's
        kxd.read(..., 'Rate', r) give the same numbers."""
        try:
            import pandas as pd
        except ImportError as e:
            raise ImportError("Recording.to_pandas needs pandas (Debian: python3-pandas)") from e
        if tolerance is not None and not tolerance >= 0:
            raise ValueError("tolerance must be a number of seconds, 0 or more")
        chosen = [self._resolve(c) for c in (self.channels if channels is None else channels)]
        if rate is not None:
            if tolerance is not None:
                raise ValueError("tolerance joins samples' own times; with a rate there is one time base")
            start, stop = ((float("nan"), float("nan")) if time_range is None
                           else (float(time_range[0]), float(time_range[1])))
            times, values, columns = self._core().on_time_base([c.index for c in chosen], float(rate), method,
                                                               start, stop)
            return pd.DataFrame(values, index=pd.Index(times, name="time"), columns=columns, copy=False)
        if time_range is not None:
            raise ValueError("time_range is for a time base: give a rate too, or slice the frame by time")
        frames = []
        seen = np.empty(0)
        for c in chosen:
            values, times = self.read(c)
            if tolerance is not None and len(times):
                times = _snap(times, seen, tolerance)
                seen = np.union1d(seen, times)
            columns = [c.name] if values.ndim == 1 else [f"{c.name}[{k}]" for k in range(values.shape[1])]
            # An empty channel (a single value never stored) is a column of
            # no values: reshape cannot infer its width from 0 values.
            frames.append(pd.DataFrame(values.reshape(len(times), len(columns)), index=pd.Index(times, name="time"),
                                       columns=columns))
        if not frames:
            return pd.DataFrame(index=pd.Index(np.empty(0), name="time"))
        if all(f.index.equals(frames[0].index) for f in frames[1:]):
            return pd.concat(frames, axis=1)
        joined = pd.concat(frames, axis=1, join="outer").sort_index()
        joined.index.name = "time"
        return joined


def _snap(times: np.ndarray, onto: np.ndarray, tolerance: float) -> np.ndarray:
    """times, each replaced by the nearest of onto (sorted) within tolerance."""
    if len(onto) == 0:
        return times
    at = np.searchsorted(onto, times)
    below = onto[np.clip(at - 1, 0, len(onto) - 1)]
    above = onto[np.clip(at, 0, len(onto) - 1)]
    nearest = np.where(np.abs(times - below) <= np.abs(above - times), below, above)
    return np.where(np.abs(nearest - times) <= tolerance, nearest, times)


def __getattr__(name: str):
    # kxd.dask after a plain "import kxd": imported on first use, so that
    # reading recordings needs no Dask.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


Source = Union[str, bytes, os.PathLike, object]


def _without_credentials(url: str) -> str:
    """The URL as messages show it: without a user name and password (a file
    name as it is)."""
    return os.fsdecode(_kxd.name_for_messages(os.fsencode(url)))


class _FileSource:
    """read_at over a file object: ranged reads of an fsspec file where it
    has them, else seek and read."""

    def __init__(self, f, name: str):
        self._f = f
        fs, path = getattr(f, "fs", None), getattr(f, "path", None)
        self._ranged = fs is not None and path is not None and hasattr(fs, "cat_file")
        self._fs, self._fspath = fs, path
        size = getattr(f, "size", None)
        if not isinstance(size, int):
            here = f.tell()
            size = f.seek(0, 2)
            f.seek(here)
        self.size = int(size)
        self.name = name

    def read_at(self, pos: int, n: int) -> bytes:
        if self._ranged:
            return bytes(self._fs.cat_file(self._fspath, start=pos, end=min(pos + n, self.size)))
        self._f.seek(pos)
        parts, left = [], n
        while left > 0:
            chunk = self._f.read(left)
            if not chunk:
                break
            parts.append(chunk)
            left -= len(chunk)
        return b"".join(parts)


def _source(path) -> Optional[_FileSource]:
    """None for a file name or an http(s) URL (the compiled reader opens
    those itself); a source for a file object, an fsspec OpenFile, or a URL
    of another scheme that fsspec knows."""
    if isinstance(path, (str, bytes, os.PathLike)):
        text = os.fsdecode(os.fspath(path))
        if "://" not in text or _kxd.is_url(os.fsencode(text)):
            return None
        try:
            import fsspec
        except ImportError:
            raise ValueError(f"{_without_credentials(text)}: reading this kind of URL needs fsspec "
                             "(Debian: python3-fsspec)") from None
        return _FileSource(fsspec.open(text, "rb").open(), _without_credentials(text))
    if hasattr(path, "open") and hasattr(path, "fs") and not hasattr(path, "read"):
        return _FileSource(path.open(), _without_credentials(str(getattr(path, "full_name", getattr(path, "path", path)))))
    if hasattr(path, "read") and hasattr(path, "seek"):
        name = getattr(path, "full_name", None) or getattr(path, "name", None)
        return _FileSource(path, _without_credentials(name) if isinstance(name, str) else f"<{type(path).__name__}>")
    raise TypeError(f"kxd.open takes a file name, a URL or a file object, not {type(path).__name__}")


def open(path: Source, salvage: bool = False) -> Recording:  # noqa: A001 - the package's entry point
    """Opens a recording; raises KXOpenError (an OSError) when it cannot.

    ``path`` is a file name, an http:// or https:// URL (read with range
    requests: only what is asked for is fetched), a file object with
    ``read`` and ``seek`` (an open file, ``io.BytesIO``), an fsspec file or
    OpenFile (``fsspec.open(url)``; read with its ranged reads), or a URL of
    any other scheme fsspec knows (``s3://...``). The caller keeps a file
    object open while the recording is.

    With ``salvage=True`` a cut or damaged recording opens with everything it
    still holds (streams up to their last whole page, storing closed where
    the samples end; nothing invented), and ``rec.integrity`` says what was
    lost; KXOpenError only when nothing is recoverable."""
    return Recording(path, salvage)
