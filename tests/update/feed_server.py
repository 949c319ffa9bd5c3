#!/usr/bin/python3
"""A small HTTPS server for update tests: answers by path from a routes file
that it reads again for every request, and logs every request.

    feed_server.py --cert C --key K --routes R --log L [--ports N]

Prints the N listening ports (on 127.0.0.1) on one line once it listens.
Routes file: {"/path": {"status": 200, "type": "application/json",
  "body": "text" | "body_file": "path", "gate": "file", "stall": seconds,
  "endless": seconds, "length": bytes}}
  gate: the answer waits until that file exists; stall: after the headers
  and the first byte of the body the answer waits this long; endless: the
  body never ends - blanks are sent as fast as the client takes them, until
  it goes away or this many seconds passed - announced with the Content-
  Length "length" when given, else ended by closing the connection.
A path without a route answers 404. Each request appends one JSON line to
the log: {"port", "path", "accept", "user_agent"}."""

import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--routes", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--ports", type=int, default=1)
    args = p.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with lock:
                with open(args.log, "a") as f:
                    f.write(json.dumps({"port": self.server.server_address[1], "path": self.path,
                                        "accept": self.headers.get("Accept"),
                                        "user_agent": self.headers.get("User-Agent")}) + "\n")
            try:
                with open(args.routes) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path)
            if route is None:
                self.answer(404, "text/plain", b"not found")
                return
            gate = route.get("gate")
            while gate and not os.path.exists(gate):
                time.sleep(0.05)
            if "endless" in route:
                self.answer_endless(route.get("status", 200), route.get("type", "application/json"),
                                    route["endless"], route.get("length"))
                return
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
            self.answer(route.get("status", 200), route.get("type", "application/json"), body,
                        route.get("stall", 0))

        def answer_endless(self, status, ctype, seconds, length):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            if length is not None:
                self.send_header("Content-Length", str(length))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            block = b" " * 65536
            end = time.monotonic() + seconds
            try:
                while time.monotonic() < end:
                    self.wfile.write(block)
            except (OSError, ssl.SSLError):
                pass  # the client went away

        def answer(self, status, ctype, body, stall=0):
            self.send_response(status)
            if status != 204:
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status == 204:
                return
            if stall and body:
                self.wfile.write(body[:1])
                self.wfile.flush()
                time.sleep(stall)
                body = body[1:]
            self.wfile.write(body)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    servers = []
    for _ in range(args.ports):
        s = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        s.daemon_threads = True
        s.socket = ctx.wrap_socket(s.socket, server_side=True)
        servers.append(s)
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
    try:
        sys.stdin.read()  # runs until its input closes
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
