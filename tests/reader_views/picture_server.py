#!/usr/bin/python3
"""Loopback HTTPS server for the image proxy tests.

usage: picture_server.py CERT KEY
Listens on 127.0.0.1 on a free port and prints it on the first line of stdout. Paths:
  /a.png        200, a few bytes
  /busy.png     503 every time
  /max.png      200, exactly 20 MiB
  /over.png     200, 20 MiB + 1 byte
  /to-http.png  302 to http://127.0.0.1/a.png
  /missing.png  404
  /empty        204
  /count/<p>    how many times <p> was asked for
It ends by itself after 120 seconds.
"""
import http.server
import ssl
import sys
import threading

counts = {}
lock = threading.Lock()
MIB20 = 20 * 1024 * 1024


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
        path = self.path
        with lock:
            counts[path] = counts.get(path, 0) + 1
        if path == "/a.png":
            self.send_body(200, b"\x89PNG-picture")
        elif path == "/busy.png":
            self.send_body(503, b"busy")
        elif path == "/max.png":
            self.send_body(200, b"x" * MIB20)
        elif path == "/over.png":
            self.send_body(200, b"x" * (MIB20 + 1))
        elif path == "/to-http.png":
            self.send_body(302, b"", [("Location", "http://127.0.0.1/a.png")])
        elif path == "/empty":
            self.send_response(204)
            self.end_headers()
        elif path.startswith("/count/"):
            with lock:
                n = counts.get(path[len("/count"):], 0)
            self.send_body(200, str(n).encode())
        else:
            self.send_body(404, b"none")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Timer(120, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
