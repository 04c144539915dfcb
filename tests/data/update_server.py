#!/usr/bin/env python3
"""A loopback HTTPS server for the update tests.

Serves the files under --root on 127.0.0.1 (port chosen by the system, printed
on stdout as one line and, with --port-file, written to that file). Requests
can be made to misbehave per path through the JSON object in --behaviour,
re-read on every request so a test can change it between requests:

  {"/downloads/tambrix.json": {"status": 404}}
  {"/a": {"redirect": "https://127.0.0.1:{port}/b"}}       302 (or "status")
  {"/a": {"silent": true}}           reads the request, never answers
  {"/a": {"extra": 100}}             the file and 100 bytes more, with the
                                     true Content-Length ...
  {"/a": {"extra": 100, "length": false}}   ... or none (the close ends it)
  {"/a": {"slow": 2000}}             the body at about 2000 bytes a second
  {"/a": {"body": "text"}}           this text instead of a file

"{port}" in a redirect becomes the server's port. Every request is appended
to --log as one line "HOST PATH" (HOST as the client sent it).

The server ends by itself when its stdin reaches end of file (the test
process closed it or died) or after --lifetime seconds.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

_log_lock = threading.Lock()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--behaviour", default="")
    ap.add_argument("--log", default="")
    ap.add_argument("--port-file", default="")
    ap.add_argument("--lifetime", type=float, default=120.0)
    args = ap.parse_args()

    root = os.path.realpath(args.root)
    stopping = threading.Event()

    def behaviours():
        if not args.behaviour:
            return {}
        try:
            with open(args.behaviour, "r", encoding="utf-8") as f:
                value = json.load(f)
            return value if isinstance(value, dict) else {}
        except (OSError, ValueError):
            return {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *a):  # quiet: the request log is ours
            pass

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if args.log:
                with _log_lock, open(args.log, "a", encoding="utf-8") as f:
                    f.write("%s %s\n" % (self.headers.get("Host", ""), path))
            rule = behaviours().get(path, {})
            if not isinstance(rule, dict):
                rule = {}

            if rule.get("silent"):
                # Holds the connection open without a byte of answer.
                while not stopping.wait(0.2):
                    pass
                return

            if "redirect" in rule:
                target = str(rule["redirect"]).replace("{port}", str(self.server.server_address[1]))
                self.send_response(int(rule.get("status", 302)))
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return

            if "body" in rule:
                body = str(rule["body"]).encode("utf-8")
            else:
                body = self._file(path)
                if body is None:
                    self._plain(404, b"not found\n")
                    return
            status = int(rule.get("status", 200))
            if status != 200:
                self._plain(status, b"status %d\n" % status)
                return

            extra = int(rule.get("extra", 0))
            payload = body + b"x" * extra
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if rule.get("length", True):
                self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            self.end_headers()
            slow = float(rule.get("slow", 0))
            if slow > 0:
                step = max(1, int(slow / 10))
                for i in range(0, len(payload), step):
                    if stopping.is_set():
                        return
                    self.wfile.write(payload[i:i + step])
                    self.wfile.flush()
                    time.sleep(step / slow)
            else:
                self.wfile.write(payload)
            self.close_connection = True

        def _file(self, path):
            full = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not (full == root or full.startswith(root + os.sep)) or not os.path.isfile(full):
                return None
            with open(full, "rb") as f:
                return f.read()

        def _plain(self, status, text):
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(text)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(text)
            self.close_connection = True

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            # Clients that refuse the certificate, cancel or hang up are what
            # the tests do on purpose.
            pass

    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    # The handshake runs in the request's thread, so a stalled client cannot
    # hold up the accepting loop.
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]

    def stop():
        stopping.set()
        os._exit(0)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        stop()

    threading.Thread(target=watch_stdin, daemon=True).start()
    timer = threading.Timer(args.lifetime, stop)
    timer.daemon = True
    timer.start()

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
