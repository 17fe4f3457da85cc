#!/usr/bin/python3
"""Loopback HTTP and HTTPS server for the network client tests.

Listens on 127.0.0.1 with ports chosen by the OS and writes "PLAIN TLS
LEGACY" to --port-file once all listen. LEGACY speaks TLS 1.0 and 1.1 only,
for the check that clients refuse them. Exits when its standard input reaches end of
file (the test process went away) or after --lifetime seconds.

Routes:
  /status/N              status N with the body "status N"
  /r/NAME?cc=&age=&ims=&body=&size=
                         a resource with a hit counter per NAME; hit i takes
                         the i-th (or last) value of each repeated parameter.
                         A request with If-Modified-Since gets 304 unless
                         ims is "200". The body is body, size bytes, or "NAME#i".
  /redirect/N            302 to /redirect/N-1; /redirect/0 answers "landed"
  /loop                  302 to itself
  /to-file               302 to a file:// URL
  /goto?to=URL&cc=       302 to URL, with Cache-Control cc when given
  /stall                 headers promising 100 bytes, then nothing
  /trickle               headers promising 100000 bytes, then one byte every
                         0.2 s (fast enough for any low-speed limit)
  /large?bytes=N&chunked=1
                         N bytes, with or without a Content-Length
  /endless               bytes until the client goes away
  /echo                  the request body back; method, path, cookie in headers
  /dup                   the field X-Dup twice
  /rawheaders            hand-written header lines
  /progress              1000 bytes with a Content-Length
  /log                   one line per request so far (not itself logged)
"""

import argparse
import os
import ssl
import sys
import threading
import time
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOCK = threading.Lock()
LOG = []
HITS = {}
MAX_STALL = 60.0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _record(self, body_length):
        ims = self.headers.get("If-Modified-Since", "-")
        cookie = self.headers.get("Cookie", "-")
        custom = self.headers.get("X-Custom", "-")
        with LOCK:
            LOG.append(f"{self.server.tag} {self.command} {self.path} ims={ims} cookie={cookie} "
                       f"custom={custom} length={body_length}")

    def _body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code != 304:
            self.wfile.write(body)

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query, keep_blank_values=True)
        path = url.path
        body_in = self._body()
        if path == "/log":
            with LOCK:
                text = "\n".join(LOG)
            return self._send(200, text.encode())
        self._record(len(body_in))

        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            return self._send(code, f"status {code}".encode(), [("Content-Type", "text/plain")])
        if path.startswith("/r/"):
            name = path[len("/r/"):]
            with LOCK:
                hit = HITS.get(name, 0)
                HITS[name] = hit + 1

            def pick(key):
                values = query.get(key)
                return values[min(hit, len(values) - 1)] if values else None

            headers = []
            if pick("cc") is not None:
                headers.append(("Cache-Control", pick("cc")))
            if pick("age") is not None:
                headers.append(("Age", pick("age")))
            if "If-Modified-Since" in self.headers and pick("ims") != "200":
                return self._send(304, b"", headers)
            if pick("size") is not None:
                body = bytes((i * 7) & 0xFF for i in range(int(pick("size"))))
            elif pick("body") is not None:
                body = pick("body").encode()
            else:
                body = f"{name}#{hit}".encode()
            return self._send(200, body, headers)
        if path.startswith("/redirect/"):
            n = int(path[len("/redirect/"):])
            if n == 0:
                return self._send(200, b"landed")
            return self._send(302, b"", [("Location", f"/redirect/{n - 1}"), ("X-Hop", str(n))])
        if path == "/loop":
            return self._send(302, b"", [("Location", "/loop")])
        if path == "/to-file":
            return self._send(302, b"", [("Location", "file:///etc/hostname")])
        if path == "/goto":
            headers = [("Location", query["to"][0])]
            if "cc" in query:
                headers.append(("Cache-Control", query["cc"][0]))
            return self._send(302, b"", headers)
        if path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            deadline = time.monotonic() + MAX_STALL
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            return None
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            deadline = time.monotonic() + MAX_STALL
            while time.monotonic() < deadline:
                time.sleep(0.05)
            return None
        if path == "/large":
            n = int(query.get("bytes", ["0"])[0])
            chunked = query.get("chunked", ["0"])[0] == "1"
            self.send_response(200)
            if not chunked:
                self.send_header("Content-Length", str(n))
            self.end_headers()
            block = b"L" * 65536
            try:
                while n > 0:
                    part = block[:min(n, len(block))]
                    self.wfile.write(part)
                    n -= len(part)
            except OSError:
                pass
            return None
        if path == "/endless":
            self.send_response(200)
            self.end_headers()
            deadline = time.monotonic() + MAX_STALL
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(b"E" * 65536)
            except OSError:
                pass
            return None
        if path == "/echo":
            return self._send(200, body_in, [("X-Method", self.command), ("X-Path", self.path),
                                             ("X-Cookie", self.headers.get("Cookie", "-")),
                                             ("X-Custom", self.headers.get("X-Custom", "-"))])
        if path == "/dup":
            return self._send(200, b"dup", [("X-Dup", "one"), ("X-Dup", "two")])
        if path == "/rawheaders":
            body = b"raw"
            self.wfile.write(b"HTTP/1.0 200 OK\r\n"
                             b"Content-Type: text/html; charset=utf-8\r\n"
                             b"X-Note:a:b\r\n"
                             b"X-Space : v\r\n"
                             b":bad: x\r\n"
                             b"X-Padded:   padded value  \r\n"
                             b"Content-Length: 3\r\n\r\n" + body)
            return None
        if path == "/progress":
            return self._send(200, b"p" * 1000)
        return self._send(404, b"no such route")


def serve(server):
    server.serve_forever(poll_interval=0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=900.0)
    args = parser.parse_args()

    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    plain.tag = "plain"
    servers = [plain]
    tls_port = 0
    legacy_port = 0
    if args.cert:
        tls = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        tls.daemon_threads = True
        tls.tag = "tls"
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        tls_port = tls.server_address[1]
        servers.append(tls)
        legacy = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        legacy.daemon_threads = True
        legacy.tag = "legacy"
        old = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        old.load_cert_chain(args.cert, args.key)
        old.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            old.minimum_version = ssl.TLSVersion.TLSv1
            old.maximum_version = ssl.TLSVersion.TLSv1_1
        legacy.socket = old.wrap_socket(legacy.socket, server_side=True)
        legacy_port = legacy.server_address[1]
        servers.append(legacy)
    for s in servers:
        threading.Thread(target=serve, args=(s,), daemon=True).start()

    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{plain.server_address[1]} {tls_port} {legacy_port}\n")
    os.rename(tmp, args.port_file)

    # Ends with the test process (end of standard input) or after the lifetime.
    watcher = threading.Thread(target=lambda: sys.stdin.buffer.read(), daemon=True)
    watcher.start()
    watcher.join(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
