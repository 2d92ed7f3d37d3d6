#!/usr/bin/env python3
"""An HTTPS download area for the tests that close the window during work.

Serves a folder with directory listings, like the demo's download area, and
logs each request's path (one line, flushed) so that a test can wait for a
request. Paths given with --hang are never answered; paths given with --stall
are answered with a large Content-Length and the start of a body, and then
nothing more. The port is written to --port-file once the server listens.
"""

import argparse
import functools
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    hang = ()
    stall = ()
    log_file = None
    log_lock = threading.Lock()

    def do_GET(self):
        with self.log_lock:
            self.log_file.write(self.path + "\n")
            self.log_file.flush()
        if self.path.startswith(self.hang):
            self.hold()
            return
        if self.path.startswith(self.stall):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(50 * 1024 * 1024))
            self.end_headers()
            self.wfile.write(b"MZ" + b"\0" * (256 * 1024))
            self.wfile.flush()
            self.hold()
            return
        super().do_GET()

    def hold(self):
        # Until the client goes away or the process ends.
        self.close_connection = True
        while True:
            time.sleep(1)

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--area", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--hang", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    handler_class = type("AreaHandler", (Handler,), {
        "hang": tuple(args.hang) or ("\0",),
        "stall": tuple(args.stall) or ("\0",),
        "log_file": open(args.log, "a", encoding="utf-8"),
    })
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(handler_class, directory=args.area))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w", encoding="ascii") as out:
        out.write("%d\n" % server.server_port)
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
