"""Many recordings as one Dask DataFrame.

    import kxd.dask
    df = kxd.dask.read(sorted(glob.glob("runs/*.kxd")), ["Pressure", "Flow"])
    df.groupby("file").Pressure.max().compute()

Each recording is one partition, read by whichever worker runs it, so the
same code runs with Dask's local scheduler or on a distributed cluster (the
workers need kxd installed and the files at the same paths, or the
recordings given as http(s) or fsspec URLs, which each worker reads itself).
"""

import os
from typing import List, Optional, Sequence, Union

import numpy as np

try:
    import dask
    import dask.dataframe as dd
    import pandas as pd
except ImportError as e:  # pragma: no cover - depends on the machine
    raise ImportError("kxd.dask needs dask[dataframe] and pandas (Debian: python3-dask, python3-pandas)") from e

from . import open as _open

__all__ = ["read"]


def _columns(rec, channels):
    names = []
    for name in channels:
        c = rec.channel(name)
        names += [c.name] if c.array_size == 1 else [f"{c.name}[{k}]" for k in range(c.array_size)]
    return names


def _meta(columns):
    frame = pd.DataFrame({name: pd.Series(dtype="float64") for name in columns})
    frame.insert(0, "file", pd.Series(dtype="object"))
    frame.index = pd.Index(np.empty(0), name="time")
    return frame


def _partition(path, channels, columns, rate, method):
    with _open(path) as rec:
        if channels:
            frame = rec.to_pandas(list(channels), rate=rate, method=method)
        else:
            frame = pd.DataFrame(index=pd.Index(np.empty(0), name="time"))
    if list(frame.columns) != columns:
        raise ValueError(f"{os.fsdecode(path)}: its channels give the columns {list(frame.columns)}, "
                         f"the first recording's {columns}")
    frame.insert(0, "file", os.fsdecode(path))
    return frame


def read(paths: Sequence[Union[str, os.PathLike]], channels: List[str], meta: Optional[pd.DataFrame] = None,
         rate: Optional[float] = None, method: str = "previous"):
    """A Dask DataFrame of the channels (by name) of every recording, one
    partition per recording, indexed by time, with a ``file`` column. The
    columns are taken from the first recording (its channel list is read
    here) unless ``meta`` gives them; every recording must have them.

    With ``rate``, each recording's channels on one time base, as
    Recording.to_pandas(rate=, method=) puts them."""
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("no recordings to read")
    channels = list(channels)
    if meta is None:
        with _open(paths[0]) as first:
            meta = _meta(_columns(first, channels))
    columns = [c for c in meta.columns if c != "file"]
    parts = [dask.delayed(_partition)(p, channels, columns, rate, method) for p in paths]
    return dd.from_delayed(parts, meta=meta, divisions=None, verify_meta=False)
