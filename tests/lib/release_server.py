#!/usr/bin/env python3
"""Stand-in update feed and release host for the end-to-end tests.

Serves the files under --root by their path, over HTTPS (--cert, --key) and, on another port, over plain
HTTP, to whatever names the test's own name resolution points at this server. Each request is read
afresh from disk, so a test changes what is offered by replacing files. --root/redirects.json, when
present, maps request paths to the Location of a 302 reply. Every request is logged to --log as one
tab-separated line: scheme, Host, path, User-Agent, Cache-Control. Once both ports listen, --ready is
written.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading


def handler_for(root, log_lock, log_path, scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def note(self):
            fields = [scheme, self.headers.get("Host", ""), self.path,
                      self.headers.get("User-Agent", ""), self.headers.get("Cache-Control", "")]
            with log_lock, open(log_path, "a") as f:
                f.write("\t".join(fields) + "\n")

        def do_GET(self):
            self.note()
            path = self.path.split("?", 1)[0]
            try:
                with open(os.path.join(root, "redirects.json")) as f:
                    redirects = json.load(f)
            except (OSError, ValueError):
                redirects = {}
            if path in redirects:
                self.send_response(302)
                self.send_header("Location", redirects[path])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            file = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not file.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--https-port", type=int, default=443)
    p.add_argument("--http-port", type=int, default=80)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    a = p.parse_args()

    lock = threading.Lock()
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(a.cert, a.key)
    secure = http.server.ThreadingHTTPServer((a.address, a.https_port), handler_for(a.root, lock, a.log, "https"))
    secure.socket = tls.wrap_socket(secure.socket, server_side=True)
    plain = http.server.ThreadingHTTPServer((a.address, a.http_port), handler_for(a.root, lock, a.log, "http"))
    for server in (secure, plain):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(a.ready, "w") as f:
        f.write("listening\n")
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
