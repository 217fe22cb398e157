"""The Python package against the C library on the same recording.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_read.py build/release

1. A whole int16 channel of 2,000,000 samples: kxd's read into new numpy
   arrays against one KXGetScaledSamples call into arrays the caller already
   has (through ctypes: one call, so its overhead is a microsecond).
2. Two recordings read in two threads against one after the other.
3. Peak memory of a process that reads every channel of a ~1 GB recording
   with iter_chunks (1,000,000 samples a chunk).
4. Every channel of a 34 MB recording (8 channels of 4 types interleaved in
   blocks of 1,000 samples, 64 KB pages shuffled) into numpy, against h5py
   reading the same channels from the recording's HDF5 export.
Medians of 7 rounds; the recordings are written by kxd_bench_info.
"""

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import kxd

ROUNDS = 7


def median_seconds(fn):
    times = []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def write(build, path, megabytes, *layout):
    subprocess.run([os.path.join(build, "bench", "kxd_bench_info"), "write", path, str(megabytes), *layout],
                   check=True, stdout=subprocess.DEVNULL)


def c_reader(build):
    lib = ctypes.CDLL(os.path.join(build, "reader", "libKXDataReaderLib.so"))
    lib.KXGetScaledSamplesCount.restype = ctypes.c_int64
    lib.KXGetScaledSamples.argtypes = [ctypes.c_int32, ctypes.c_int64, ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p]
    return lib


def whole_channel(build, lib, path, layout):
    info = (ctypes.c_double * 3)()
    assert lib.KXInit() == 0 and lib.KXOpenDataFile(os.fsencode(path), info) == 0
    n = lib.KXGetScaledSamplesCount(0)
    values, times = np.empty(n), np.empty(n)
    reused = median_seconds(lambda: lib.KXGetScaledSamples(0, 0, n, values.ctypes.data, times.ctypes.data))

    def into_new_arrays():  # as a C program reading a channel allocates its arrays
        v, t = np.empty(n), np.empty(n)
        lib.KXGetScaledSamples(0, 0, n, v.ctypes.data, t.ctypes.data)

    fresh = median_seconds(into_new_arrays)
    with kxd.open(path) as rec:
        ch = rec.channels[0]
        py = median_seconds(lambda: rec.read(ch))
        np.testing.assert_array_equal(rec.read(ch)[0], values)
    lib.KXCloseDataFile()
    lib.KXDeInit()
    print(f"whole int16 channel, {n:,} samples, {layout}: C into new arrays {fresh * 1e3:.1f} ms "
          f"(into arrays already touched {reused * 1e3:.1f} ms), Python {py * 1e3:.1f} ms "
          f"({py / fresh:.2f}x; {py / reused:.2f}x)")


def two_threads(paths):
    recs = [kxd.open(p) for p in paths]

    def read_all(rec):
        for ch in rec.channels:
            rec.read(ch)

    serial = median_seconds(lambda: [read_all(r) for r in recs])

    def parallel():
        threads = [threading.Thread(target=read_all, args=(r,)) for r in recs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    both = median_seconds(parallel)
    for r in recs:
        r.close()
    print(f"two recordings (8 channels each): one after the other {serial * 1e3:.0f} ms, "
          f"in two threads {both * 1e3:.0f} ms ({both / serial:.2f}x)")


CHUNKS = """
import sys, time, kxd
t0 = time.perf_counter(); n = 0
with kxd.open(sys.argv[1]) as rec:
    for ch in rec.channels:
        for values, times in rec.iter_chunks(ch, 1_000_000):
            n += len(values)
print(n, time.perf_counter() - t0, peak())
"""

# The process's own peak (VmHWM): ru_maxrss would carry the parent's peak over
# fork and exec.
PEAK = """
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
"""

BASELINE = "import kxd, numpy\nprint(peak())"


def chunks(path):
    size = os.path.getsize(path)
    out = subprocess.run([sys.executable, "-c", PEAK + CHUNKS, path], check=True, capture_output=True, text=True).stdout.split()
    base = float(subprocess.run([sys.executable, "-c", PEAK + BASELINE], check=True, capture_output=True, text=True).stdout)
    samples, seconds, peak = int(out[0]), float(out[1]), float(out[2])
    print(f"iter_chunks over {size / 1e9:.2f} GB ({samples:,} samples): {seconds:.1f} s, peak RSS {peak:.0f} MiB "
          f"(the interpreter with numpy and kxd imported: {base:.0f} MiB)")


def against_h5py(build, work):
    import h5py

    path, h5 = os.path.join(work, "types.kxd"), os.path.join(work, "types.h5")
    subprocess.run([os.path.join(build, "bench", "kxd_bench_layout"), "write", path, "65536", "2", "1000"], check=True)
    subprocess.run([os.path.join(build, "converter", "kxdconvert"), path, "-Channels:ALL", "-Format:HDF5",
                    "-Dest:" + h5], check=True, stdout=subprocess.DEVNULL)
    with kxd.open(path) as rec:
        channels = rec.channels
        ours = median_seconds(lambda: [rec.read(ch) for ch in channels])
        first = rec.read(channels[0])
        # Into arrays the caller owns: no page faults of new arrays.
        owned = [(np.empty(len(first[0])), np.empty(len(first[0]))) for _ in channels]
        into = median_seconds(lambda: [rec.read(ch, out=v, times=t) for ch, (v, t) in zip(channels, owned)])
    with h5py.File(h5, "r") as f:
        datasets = []
        f.visititems(lambda name, obj: datasets.append(obj) if isinstance(obj, h5py.Dataset) else None)
        theirs = median_seconds(lambda: [d[()] for d in datasets])
        sizes = sum(d.size for d in datasets)
    print(f"every channel of a 34 MB recording (8 x 1,200,000 samples, values and times; {len(datasets)} datasets, "
          f"{sizes:,} numbers in the .h5): kxd {ours * 1e3:.1f} ms, into the caller's arrays {into * 1e3:.1f} ms, "
          f"h5py {theirs * 1e3:.1f} ms ({ours / theirs:.2f}x; {into / theirs:.2f}x)")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    lib = c_reader(build)
    with tempfile.TemporaryDirectory() as work:
        scattered, ordered = os.path.join(work, "scattered.kxd"), os.path.join(work, "ordered.kxd")
        write(build, scattered, 32)  # 8 channels x 2,000,000 int16 samples
        write(build, ordered, 32, "65536", "ordered")
        whole_channel(build, lib, scattered, "4 KB pages scattered")
        whole_channel(build, lib, ordered, "64 KB pages in order")
        second = os.path.join(work, "ordered2.kxd")
        write(build, second, 32, "65536", "ordered")
        two_threads([ordered, second])
        big = os.path.join(work, "big.kxd")
        write(build, big, 1000, "65536", "ordered")
        chunks(big)
        against_h5py(build, work)


if __name__ == "__main__":
    main()
