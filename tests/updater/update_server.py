#!/usr/bin/python3
"""Loopback HTTPS update endpoint for the updater tests.

usage: update_server.py CERT KEY SCRIPT

SCRIPT is a JSON file: {"routes": {PATH: [RESPONSE, ...]}, "max_requests": N}. Each request
of PATH takes the next RESPONSE of its list; the last one answers every later request.
A RESPONSE is an object:
  status         HTTP status (200)
  body           text of the body
  file           path of a file whose bytes are the body
  zeros          a body of that many zero bytes, streamed
  gzip           true: the body is sent gzip-compressed (Content-Encoding: gzip)
  trickle_ms     a pause after every 64 KiB chunk
  content_length the Content-Length to declare instead of the body's length
Listens on 127.0.0.1 on "port" of SCRIPT (a free port when absent) and prints the port on the
first line of stdout. After every request SCRIPT.counts holds {PATH: requests so far}. Ends
after max_requests requests (300 by default) or "lifetime_s" seconds (120 by default), so a
test that dies cannot leave it running.
"""
import gzip
import http.server
import json
import os
import ssl
import sys
import threading
import time

LIFETIME_S = 120
CHUNK = 65536

lock = threading.Lock()
counts = {}
served = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        global served
        path = self.path.partition("?")[0]
        with lock:
            served += 1
            n = counts.get(path, 0)
            counts[path] = n + 1
            tmp = self.server.counts_file + ".tmp"
            with open(tmp, "w") as f:
                json.dump(counts, f)
            os.replace(tmp, self.server.counts_file)
            if served >= self.server.max_requests:
                threading.Thread(target=self.server.shutdown, daemon=True).start()
        responses = self.server.routes.get(path)
        if not responses:
            self.send_plain(404, b"not found")
            return
        r = responses[min(n, len(responses) - 1)]
        self.answer(r)

    def send_plain(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self, r):
        status = r.get("status", 200)
        trickle = r.get("trickle_ms", 0) / 1000.0
        if "zeros" in r:
            length = r["zeros"]
            chunks = self.zero_chunks(length)
        else:
            if "file" in r and not r.get("gzip"):
                length = os.path.getsize(r["file"])
                chunks = self.file_chunks(r["file"])
            else:
                if "file" in r:
                    with open(r["file"], "rb") as f:
                        body = f.read()
                else:
                    body = r.get("body", "").encode("utf-8")
                if r.get("gzip"):
                    body = gzip.compress(body)
                length = len(body)
                chunks = (body[i:i + CHUNK] for i in range(0, len(body), CHUNK))
        self.send_response(status)
        if r.get("gzip"):
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(r.get("content_length", length)))
        self.end_headers()
        try:
            for c in chunks:
                self.wfile.write(c)
                if trickle:
                    self.wfile.flush()
                    time.sleep(trickle)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    @staticmethod
    def file_chunks(path):
        with open(path, "rb") as f:
            while True:
                c = f.read(1 << 20)
                if not c:
                    return
                yield c

    @staticmethod
    def zero_chunks(length):
        block = bytes(CHUNK)
        while length > 0:
            n = min(length, CHUNK)
            yield block[:n]
            length -= n


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # dropped connections are what the cancel tests make


def main():
    cert, key, script = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(script) as f:
        plan = json.load(f)
    server = Server(("127.0.0.1", plan.get("port", 0)), Handler)
    server.routes = plan.get("routes") or {}
    server.max_requests = plan.get("max_requests", 300)
    server.counts_file = script + ".counts"
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    timer = threading.Timer(plan.get("lifetime_s", LIFETIME_S), server.shutdown)
    timer.daemon = True
    timer.start()
    print(server.server_port, flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
