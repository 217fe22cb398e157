"""A loopback HTTP server for recordings, with byte ranges, a count of the
requests and bytes it served, and the faults a real server can have.

    /NAME                    the file NAME of the served folder, with ranges
    /ignore-range/NAME       200 and the whole file, whatever the Range
    /wrong-range/NAME        206, but the bytes and Content-Range of a range 16 bytes later
    /short/NAME              206 with the right headers, half the body, then the connection closes
    /html/NAME               200 text/html, an error page
    /flaky/NAME              every other request answers 503 (and every first one)
    /always-503/NAME         503, always
    /late-503/NAME           503 for every request after the first two (an open's)
    /drop/NAME               every other request: the connection closes before any answer
    /hang/NAME               headers, then nothing for a minute
    /changing/NAME           another ETag after each /_change
    /no-size/NAME            Content-Range with "*" for the size
    /bare-parts/NAME         no ETag or Last-Modified but in the first answer
    /redirect/NAME           302 to /NAME
    /redirect-ftp/NAME       302 to an ftp:// URL
    /auth/NAME               needs the user "reader" with the password "s3cret"
    /_stats                  {"requests": N, "bytes": N, "ranges": [[first, last], ...]} since /_reset
    /_reset                  starts the count anew
    /_change                 the files under /changing/ change

Run as a program it serves a folder on 127.0.0.1 and writes its port to a
file: range_server.py FOLDER PORTFILE [--tls CERT KEY].
"""

import base64
import email.utils
import http.server
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time

FAULTS = ("ignore-range", "wrong-range", "short", "html", "flaky", "always-503", "late-503", "drop", "hang", "changing",
          "no-size", "bare-parts", "redirect", "redirect-ftp", "auth")


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with getattr(self, "lock", threading.Lock()):
            self.requests = 0
            self.bytes = 0
            self.ranges = []
            self.per_fault = {}
            self.generation = 0

    def count(self, first, last):
        with self.lock:
            self.requests += 1
            if first is not None:
                self.bytes += last - first + 1
                self.ranges.append([first, last])

    def tick(self, fault):
        with self.lock:
            n = self.per_fault.get(fault, 0)
            self.per_fault[fault] = n + 1
            return n


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    server_version = "kxd-test"

    def log_message(self, *args):
        pass

    def _head(self, status, headers, length):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def _send(self, status, body=b"", headers=()):
        self._head(status, headers, len(body))
        if self.command != "HEAD":
            self.wfile.write(body)

    @staticmethod
    def _bytes(file, pos, n):
        with open(file, "rb") as f:
            f.seek(pos)
            return f.read(n)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        stats = self.server.stats
        path = self.path.split("?", 1)[0]
        if path == "/_stats":
            with stats.lock:
                body = json.dumps({"requests": stats.requests, "bytes": stats.bytes, "ranges": stats.ranges}).encode()
            return self._send(200, body, [("Content-Type", "application/json")])
        if path == "/_reset":
            stats.reset()
            return self._send(200, b"{}")
        if path == "/_change":
            stats.generation += 1
            return self._send(200, b"{}")
        parts = path.strip("/").split("/", 1)
        fault = parts[0] if len(parts) == 2 and parts[0] in FAULTS else None
        name = parts[1] if fault else path.strip("/")
        file = os.path.join(self.server.folder, os.path.basename(name))
        if not os.path.isfile(file):
            stats.count(None, None)
            return self._send(404, b"<html>not found</html>", [("Content-Type", "text/html")])
        n = stats.tick(fault) if fault else 0
        if fault == "auth":
            expected = "Basic " + base64.b64encode(b"reader:s3cret").decode()
            if self.headers.get("Authorization") != expected:
                stats.count(None, None)
                return self._send(401, b"", [("WWW-Authenticate", 'Basic realm="kxd"')])
        if fault == "redirect":
            stats.count(None, None)
            return self._send(302, b"", [("Location", "/" + name)])
        if fault == "redirect-ftp":
            stats.count(None, None)
            return self._send(302, b"", [("Location", "ftp://127.0.0.1/" + name)])
        if fault == "always-503" or (fault == "flaky" and n % 2 == 0) or (fault == "late-503" and n >= 2):
            stats.count(None, None)
            return self._send(503, b"busy", [("Content-Type", "text/plain")])
        if fault == "drop" and n % 2 == 0:
            stats.count(None, None)
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if fault == "html":
            stats.count(None, None)
            return self._send(200, b"<html><body>Please log in</body></html>", [("Content-Type", "text/html")])
        st = os.stat(file)
        size = st.st_size
        etag = f'"{st.st_mtime_ns:x}-{size:x}"'
        if fault == "changing" and stats.generation > 0:
            etag = f'"changed-{stats.generation}"'
        headers = [("ETag", etag), ("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True)),
                   ("Content-Type", "application/octet-stream"), ("Accept-Ranges", "bytes")]
        if fault == "bare-parts" and n > 0:
            headers = headers[2:]
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if self.command == "HEAD":
            stats.count(None, None)
            return self._head(200, headers, size)
        if fault == "ignore-range" or m is None:
            stats.count(0, size - 1)
            return self._send(200, self._bytes(file, 0, size), headers)
        first = int(m.group(1))
        last = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
        if first >= size:
            stats.count(None, None)
            return self._send(416, b"", [("Content-Range", f"bytes */{size}")])
        if fault == "wrong-range":
            first, last = min(first + 16, size - 1), min(last + 16, size - 1)
        stats.count(first, last)
        total = "*" if fault == "no-size" else str(size)
        headers.append(("Content-Range", f"bytes {first}-{last}/{total}"))
        if fault == "short":
            body = self._bytes(file, first, last + 1 - first)
            self._head(206, headers, len(body))
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if fault == "hang":
            self._head(206, headers, last + 1 - first)
            time.sleep(60)
            return
        # The bytes straight from the file to the socket, as a web server
        # sends them: the server costs a benchmark little.
        self._head(206, headers, last + 1 - first)
        if isinstance(self.connection, ssl.SSLSocket):
            # TLS: the bytes go through the socket's encryption.
            self.wfile.write(self._bytes(file, first, last + 1 - first))
            return
        with open(file, "rb") as f:
            sent, at = 0, first
            while sent < last + 1 - first:
                n = os.sendfile(self.connection.fileno(), f.fileno(), at + sent, last + 1 - first - sent)
                if n == 0:
                    break
                sent += n


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, folder, tls=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.folder = folder
        self.stats = Stats()
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.socket = context.wrap_socket(self.socket, server_side=True)

    @property
    def port(self):
        return self.server_address[1]


def start(folder, tls=None):
    """A server on 127.0.0.1 in a thread of this process; shutdown() ends it."""
    server = Server(folder, tls)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


if __name__ == "__main__":
    args = sys.argv[1:]
    tls = (args[3], args[4]) if len(args) == 5 and args[2] == "--tls" else None
    server = Server(args[0], tls)
    with open(args[1] + ".part", "w") as f:
        f.write(str(server.port))
    os.replace(args[1] + ".part", args[1])
    server.serve_forever()
