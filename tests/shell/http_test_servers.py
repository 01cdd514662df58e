#!/usr/bin/env python3
"""Two HTTP servers on 127.0.0.1 (two origins) for the Windows HTTP client tests under Wine, which
cannot use the Linux suites' in-process servers, and a silent one that takes connections and never
answers. Prints "PORT_A PORT_B PORT_SILENT" as its first line, then serves until it is stopped.

  /echo              answers 200 with a JSON object: method, path, body, headers (names in lower case)
  /redirect/CODE?to=ADDRESS
                     answers CODE with Location: ADDRESS
  /loop              redirects to itself
  /big/N             answers 200 with N bytes and their Content-Length
  /stream/N          answers 200 with N bytes and no length (the end of the body is the closed connection)
  /slow              answers after 5 seconds
"""
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from socketserver import BaseRequestHandler, ThreadingTCPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        if parts[0] == "echo":
            seen = {
                "method": self.command,
                "path": self.path,
                "body": body.decode("utf-8", "replace"),
                "headers": {k.lower(): v for k, v in self.headers.items()},
            }
            self.answer(200, json.dumps(seen).encode(), [("Content-Type", "application/json")])
        elif parts[0] == "redirect":
            to = urllib.parse.parse_qs(url.query)["to"][0]
            self.answer(int(parts[1]), b"", [("Location", to), ("Content-Length", "0")])
        elif parts[0] == "loop":
            self.answer(302, b"", [("Location", "/loop"), ("Content-Length", "0")])
        elif parts[0] == "big":
            n = int(parts[1])
            self.answer(200, b"x" * n, [("Content-Length", str(n))])
        elif parts[0] == "stream":
            self.answer(200, b"x" * int(parts[1]))
        elif parts[0] == "slow":
            time.sleep(5)
            self.answer(200, b"late", [("Content-Length", "4")])
        else:
            self.answer(404, b"", [("Content-Length", "0")])

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Silent(BaseRequestHandler):
    """Reads whatever comes (a request, a TLS greeting) and never answers."""

    def handle(self):
        while self.request.recv(65536):
            pass


def main():
    servers = [ThreadingHTTPServer(("127.0.0.1", 0), Handler) for _ in range(2)]
    servers.append(ThreadingTCPServer(("127.0.0.1", 0), Silent))
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
