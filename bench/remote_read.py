"""Reading a recording from a loopback HTTP server that counts requests and
bytes (tests/remote/range_server.py, in a process of its own):

    PYTHONPATH=build/release/python /usr/bin/python3 bench/remote_read.py build/release [RECORDING]

RECORDING defaults to /tmp/remote1g.kxd, written with
`kxd_bench_info write FILE 1000 65536 ordered` when missing. Prints the
requests and bytes of opening it and of reading one channel against the
bytes of its metadata streams and of the pages that hold the channel's
slices, and kxdinfo's check of it by URL against the same check of the
local file (median of 3 each).
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import kxd


def main():
    build = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else "/tmp/remote1g.kxd"
    if not os.path.exists(path):
        subprocess.run([f"{build}/bench/kxd_bench_info", "write", path, "1000", "65536", "ordered"], check=True)
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        port_file = os.path.join(work, "port")
        server = subprocess.Popen([sys.executable, os.path.join(here, "..", "tests", "remote", "range_server.py"),
                                   os.path.dirname(os.path.abspath(path)), port_file])
        try:
            while not os.path.exists(port_file):
                time.sleep(0.05)
            base = f"http://127.0.0.1:{open(port_file).read()}"
            run(build, path, f"{base}/{os.path.basename(path)}", base)
        finally:
            server.terminate()


def get(url):
    return json.loads(urllib.request.urlopen(url).read())


def run(build, path, url, base):
    kxdinfo = f"{build}/tools/kxdinfo/kxdinfo"
    info = json.loads(subprocess.run([kxdinfo, "--json", path], capture_output=True, check=False).stdout)
    streams = {s["name"]: s for s in info["streams"]}
    size = os.path.getsize(path)
    metadata = sum(s["bytes"] for n, s in streams.items() if not n.startswith(("DBDATA", "IBDATA")))
    get(base + "/_reset")
    rec = kxd.open(url)
    opened = get(base + "/_stats")
    print(f"file {size} bytes; metadata streams {metadata} bytes")
    print(f"open: {opened['requests']} requests, {opened['bytes']} bytes "
          f"({opened['bytes'] - metadata} beyond the metadata streams)")
    data = streams["DBDATA"]
    pages = data["pages"] * (data["page_size"] + 32)
    channel = rec.channels[len(rec.channels) // 2]
    get(base + "/_reset")
    t = time.perf_counter()
    rec.read(channel)
    seconds = time.perf_counter() - t
    read = get(base + "/_stats")
    sizes = [b - a + 1 for a, b in read["ranges"]]
    small = sum(1 for s in sizes if s < 2**20)
    print(f"one channel ({channel.name}): {read['requests']} requests, {read['bytes']} bytes, "
          f"{read['bytes'] / pages:.3f}x the {pages} bytes of the data pages that hold its slices; "
          f"{small} requests under 1 MiB; median request {statistics.median(sizes):.0f} bytes; {seconds:.2f} s")
    rec.close()
    timings = {}
    for name, source in (("local", path), ("url", url)):
        runs = []
        for _ in range(3):
            t = time.perf_counter()
            subprocess.run([kxdinfo, source], capture_output=True, check=False)
            runs.append(time.perf_counter() - t)
        timings[name] = statistics.median(runs)
    print(f"kxdinfo check: by URL {timings['url']:.2f} s, local file {timings['local']:.2f} s "
          f"({timings['url'] / timings['local']:.2f}x)")


if __name__ == "__main__":
    main()
