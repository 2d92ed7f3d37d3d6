#!/usr/bin/env python3
"""HTTPS servers of the demo: the download area and the Java vendor's site.

Both listen on 127.0.0.1 with ephemeral ports, which are written to the ports
file as "area=<port>" and "vendor=<port>" once both are listening. Files are
served from their folders with directory listings; the vendor's site also
answers redirect routes given as --redirect TARGET AREA_PATH (a 302 from that
request target, query included, to that path on the download area), as the
vendor's download links do.
"""

import argparse
import functools
import http.server
import os
import ssl
import sys
import threading


class DemoHandler(http.server.SimpleHTTPRequestHandler):
    # Keep-alive, as real download servers do; every answer below carries a
    # Content-Length, so connections can be reused.
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes; with Nagle's algorithm the
    # body would wait for the client's delayed acknowledgement of the headers.
    disable_nagle_algorithm = True
    redirects = {}
    redirect_base = ""
    log_file = None

    def do_GET(self):
        target = self.redirects.get(self.path)
        if target is not None:
            self.send_response(302)
            self.send_header("Location", self.redirect_base + target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if self.log_file is not None:
            self.log_file.write("%s %s\n" % (self.server.server_port, format % args))
            self.log_file.flush()


def make_server(folder, context, handler_class):
    handler = functools.partial(handler_class, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    # The handshake runs in the connection's own thread, on its first read,
    # so a silent client cannot hold up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--area", required=True, help="folder of the download area")
    parser.add_argument("--vendor", required=True, help="folder of the Java vendor's site")
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--ports", required=True, help="file that receives the ports")
    parser.add_argument("--log", required=True, help="access log")
    parser.add_argument(
        "--redirect", nargs=2, action="append", default=[], metavar=("TARGET", "AREA_PATH"),
        help="a request target of the vendor's site and the download area's path it redirects to")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    log_file = open(args.log, "a", encoding="utf-8")
    area_handler = type("AreaHandler", (DemoHandler,), {"log_file": log_file})
    area = make_server(args.area, context, area_handler)

    redirects = dict(args.redirect)
    vendor_handler = type(
        "VendorHandler",
        (DemoHandler,),
        {
            "log_file": log_file,
            "redirects": redirects,
            "redirect_base": "https://127.0.0.1:%d" % area.server_port,
        },
    )
    vendor = make_server(args.vendor, context, vendor_handler)

    for server in (area, vendor):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    temporary = args.ports + ".tmp"
    with open(temporary, "w", encoding="ascii") as out:
        out.write("area=%d\nvendor=%d\n" % (area.server_port, vendor.server_port))
    os.replace(temporary, args.ports)

    # Runs until a signal ends the process; the default SIGTERM action and
    # KeyboardInterrupt both end it at once.
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
