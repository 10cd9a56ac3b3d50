#!/usr/bin/env python3
"""Loopback file server for tests (the launcher's releases, the client's attachments).

Serves files below --root and a few special routes, each a path prefix:
  /status/<code>/...     answers <code> with a short body
  /stall/...             waits before sending anything (longer than any client limit)
  /cut/<path>            announces the whole file, sends half of it and closes
  /slow/<path>           announces the whole file, sends half of it and stalls
  /drop/...              closes the connection without answering
  /bytes/<n>/...         answers n bytes of "x", announced
  /stream/<n>/...        answers n bytes of "x" in chunks, with no length announced
  /redirect-http/<path>  redirects to the same path on the plain-http listener
Every request path is appended to --log; with --headers-log, each request's
path and Authorization header ("-" when absent) go there, tab-separated.
With --cert and --key it speaks https and writes its port to --port-file; a
second listener speaks plain http and serves the same files (so a followed
plain hop would succeed), its hits going to --plain-log and its port to
--plain-port-file when given. Without a certificate only the plain listener
runs and its port goes to --port-file.
"""
import argparse
import http.server
import os
import ssl
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--plain-log")
    ap.add_argument("--plain-port-file")
    ap.add_argument("--headers-log")
    opts = ap.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        log_file = opts.log

        def record(self):
            with log_lock:
                with open(self.log_file, "a") as f:
                    f.write(self.path + "\n")
                if opts.headers_log:
                    with open(opts.headers_log, "a") as f:
                        f.write("%s\t%s\n" % (self.path, self.headers.get("Authorization", "-")))

        def send_body(self, code, body, ctype="application/octet-stream", extra=None):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

        def file_for(self, path):
            rel = path.lstrip("/")
            full = os.path.realpath(os.path.join(opts.root, rel))
            root = os.path.realpath(opts.root)
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                return None
            with open(full, "rb") as f:
                return f.read()

        def do_GET(self):
            self.record()
            path = self.path
            parts = path.split("/")
            if path.startswith("/status/"):
                code = int(parts[2])
                self.send_body(code, b"status page\n", "text/plain")
            elif path.startswith("/stall/"):
                time.sleep(30)
                self.send_body(200, b"{}")
            elif path.startswith("/cut/") or path.startswith("/slow/"):
                data = self.file_for(path[path.index("/", 1):])
                if data is None:
                    self.send_body(404, b"")
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                if path.startswith("/slow/"):
                    time.sleep(30)
                self.close_connection = True
                self.connection.shutdown(2)
            elif path.startswith("/drop/"):
                self.close_connection = True
                self.connection.shutdown(2)
            elif path.startswith("/bytes/"):
                self.send_body(200, b"x" * int(parts[2]))
            elif path.startswith("/stream/"):
                remaining = int(parts[2])
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                try:
                    while remaining > 0:
                        n = min(remaining, 65536)
                        self.wfile.write(b"%x\r\n" % n + b"x" * n + b"\r\n")
                        remaining -= n
                    self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_connection = True
            elif path.startswith("/redirect-http/"):
                target = "http://127.0.0.1:%d%s" % (plain.server_address[1], path[len("/redirect-http"):])
                self.send_body(302, b"", "text/plain", {"Location": target})
            else:
                data = self.file_for(path)
                if data is None:
                    self.send_body(404, b"not found\n", "text/plain")
                else:
                    self.send_body(200, data)

    def write_port(path, port):
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, path)

    class PlainHandler(Handler):
        log_file = opts.plain_log or opts.log

    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PlainHandler)
    plain.daemon_threads = True
    if not opts.cert:
        write_port(opts.port_file, plain.server_address[1])
        plain.serve_forever()
        return
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    if opts.plain_port_file:
        write_port(opts.plain_port_file, plain.server_address[1])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts.cert, opts.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    write_port(opts.port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
