#!/usr/bin/env python3
"""A loopback stand-in for the project's update site, for the update checker's
tests. Listens on 127.0.0.1 on a free port, writes the port to the file named
by its first argument, and answers by the path's first part:
  /good/latest.json   a JSON object (200)
  /missing/...        404
  /array/...          a JSON array (200)
  /text/...           text that is not JSON (200)
  /big/...            a JSON object longer than 64 KiB (200)
  /deep/...           65,536 "[" (exactly 64 KiB, 200)
  /deep64/...         a JSON object nested 64 deep, a version at the top (200)
  /deep65/...         the same nested 65 deep (200)
  /badutf8/...        a JSON object with invalid UTF-8 in a string (200)
  /slow/...           headers and a first part of the body, then nothing for 20 s
Records every request's path and User-Agent header in the file named by the
second argument. Quits by itself after 60 seconds."""
import http.server
import os
import socketserver
import sys
import threading
import time

GOOD = b'{"plugins": {"pulvex": {"version": "0.3.0", "url": "https://example.org/r"}}}'


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, length=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        with open(sys.argv[2], "a") as log:
            log.write("%s %s\n" % (self.path, self.headers.get("User-Agent", "")))
        kind = self.path.strip("/").split("/")[0]
        if kind == "good":
            self.reply(200, GOOD)
        elif kind == "array":
            self.reply(200, b'[1, 2, 3]')
        elif kind == "text":
            self.reply(200, b'<html>not json</html>')
        elif kind == "big":
            self.reply(200, b'{"pad": "' + b"x" * (70 * 1024) + b'"}')
        elif kind == "deep":
            self.reply(200, b"[" * 65536)
        elif kind in ("deep64", "deep65"):
            n = int(kind[4:]) - 1
            self.reply(200, b'{"version": "0.3.0", "x": ' + b"[" * n + b"]" * n + b"}")
        elif kind == "badutf8":
            self.reply(200, b'{"version": "0.3.0", "note": "\xc3("}')
        elif kind == "slow":
            self.reply(200, b'{"version": ', length=1000)
            time.sleep(20)
        else:
            self.reply(404, b'{"error": "not here"}')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Timer(60, server.shutdown).start()
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
