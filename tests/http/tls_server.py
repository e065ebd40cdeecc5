#!/usr/bin/python3
"""Loopback HTTPS server for the client tests.

usage: tls_server.py CERT KEY
Listens on 127.0.0.1 on a free port, prints the port on the first line of stdout and
serves a fixed set of paths. It ends by itself after 300 requests or 120 seconds, so a
test that dies cannot leave it running.
"""
import gzip
import http.server
import ssl
import sys
import threading
import zlib

MAX_REQUESTS = 300
LIFETIME_S = 120

counts = {}
counts_lock = threading.Lock()
served = 0


def count(key):
    with counts_lock:
        counts[key] = counts.get(key, 0) + 1
        return counts[key]


TEXT = ("Kestrolane 版本信息 0123456789\n" * 2000).encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global served
        served += 1
        if served >= MAX_REQUESTS:
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        path, _, query = self.path.partition("?")
        params = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        accept = self.headers.get("Accept-Encoding", "")
        if path == "/ok":
            self.send_body(200, b"1.2.3", [("Content-Type", "text/plain")])
        elif path == "/echo":
            line = "%s|%s|%s" % (self.path, self.headers.get("User-Agent", ""), accept)
            self.send_body(200, line.encode("utf-8"))
        elif path == "/gzip":
            if "gzip" not in accept:
                self.send_body(406, b"gzip not offered")
                return
            self.send_body(200, gzip.compress(TEXT), [("Content-Encoding", "gzip")])
        elif path == "/deflate":
            self.send_body(200, zlib.compress(TEXT), [("Content-Encoding", "deflate")])
        elif path == "/size":
            self.send_body(200, b"a" * int(params.get("n", "0")))
        elif path == "/latin1":
            self.send_body(200, b"ok\xff\xc3(")
        elif path == "/status":
            key = params.get("key", "")
            n = count(key)
            ok_after = int(params.get("ok_after", "0"))
            if ok_after and n > ok_after:
                self.send_body(200, b"recovered")
            else:
                self.send_body(int(params.get("code", "503")), b"busy")
        elif path == "/count":
            with counts_lock:
                self.send_body(200, str(counts.get(params.get("key", ""), 0)).encode())
        elif path == "/to-http":
            self.send_body(302, b"moved", [("Location", "http://127.0.0.1:%d/ok" % self.server.server_port)])
        elif path == "/to-https":
            self.send_body(302, b"moved", [("Location", "/ok")])
        elif path == "/loop":
            self.send_body(302, b"", [("Location", "/loop")])
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"12345")
            self.wfile.flush()
            threading.Event().wait(float(params.get("s", "3")))
        else:
            self.send_body(404, b"not found")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are what some tests make


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    timer = threading.Timer(LIFETIME_S, server.shutdown)
    timer.daemon = True
    timer.start()
    print(server.server_port, flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
    sys.exit(0)


if __name__ == "__main__":
    main()
