#!/usr/bin/python3
"""HTTP and HTTPS file server for the download tests, on 127.0.0.1 only.

Serves the files of --root by name and honours "Range: bytes=N-" / "bytes=N-M". What a request
gets beyond that is chosen by its query:

  stall=A[,B...]  stop sending when the file offset A is reached and keep the connection open
                  without sending (until the client gives up); each offset stalls once per URL
  drop=N          send N bytes of the answer, then cut the connection
  norange=1       ignore the Range header (answer 200 with the whole file)
  badrange=1      answer a Range request with 206 from the file's first byte on
  nolength=1      announce no length; the end of the body is the end of the connection
  length=N        announce a length of N bytes, whatever the body holds
  rangetotal=N    state N as the whole size in the Content-Range of a 206 answer
  status=N&bodylen=M   answer status N with a body of M bytes instead of the file
  redirect=N      redirect N more times to the same URL before serving it
  location=URL    redirect to URL

Prints "http PORT https PORT" (https 0 without --cert) once it listens, logs one line per request
to --log ("http|https GET <path?query> range=<Range header or ->"), and ends when its standard input
closes, so that it never outlives the test that started it.
"""

import argparse
import http.server
import os
import select
import socket
import ssl
import sys
import threading
import urllib.parse

CHUNK = 64 * 1024
STALL_LIMIT_S = 60

g_root = "."
g_log = None
g_log_lock = threading.Lock()
g_fired = set()
g_fired_lock = threading.Lock()


def log_request_line(line):
    if g_log is None:
        return
    with g_log_lock:
        with open(g_log, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def take_stall(key, start, end, offsets):
    """The first offset in [start, end] that has not stalled yet for this URL, marked as used."""
    with g_fired_lock:
        for offset in sorted(offsets):
            if start <= offset <= end and (key, offset) not in g_fired:
                g_fired.add((key, offset))
                return offset
    return None


def parse_range(header, size):
    """(start, end-exclusive) of "bytes=N-" or "bytes=N-M"; None when absent or malformed."""
    if not header or not header.startswith("bytes="):
        return None
    first, _, last = header[len("bytes="):].partition("-")
    if not first.isdigit() or (last and not last.isdigit()):
        return None
    start = int(first)
    end = min(int(last) + 1, size) if last else size
    return start, end


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet: the request log is our own
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        log_request_line("%s GET %s range=%s" % (self.server.scheme, self.path,
                                                 self.headers.get("Range", "-")))
        self.close_connection = True

        if "location" in query:
            return self.redirect(query["location"])
        if int(query.get("redirect", "0")) > 0:
            query["redirect"] = str(int(query["redirect"]) - 1)
            return self.redirect(url.path + "?" + urllib.parse.urlencode(query))
        if "status" in query:
            body = b"x" * int(query.get("bodylen", "0"))
            self.send_response(int(query["status"]))
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            return

        path = os.path.join(g_root, os.path.basename(url.path))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        byte_range = None if query.get("norange") else parse_range(self.headers.get("Range"), size)
        if byte_range is not None and byte_range[0] >= size:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return

        start, end = byte_range if byte_range else (0, size)
        if byte_range is not None and query.get("badrange"):
            start, end = 0, size
        if byte_range is not None:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%s" % (start, end - 1,
                                                                  query.get("rangetotal", size)))
        else:
            self.send_response(200)
        if "length" in query:
            self.send_header("Content-Length", query["length"])
        elif not query.get("nolength"):
            self.send_header("Content-Length", str(end - start))
        self.send_header("Connection", "close")
        self.end_headers()

        stop = end
        stall = None
        if "stall" in query:
            stall = take_stall(self.path, start, end,
                               [int(x) for x in query["stall"].split(",")])
            if stall is not None:
                stop = stall
        if "drop" in query:
            stop = min(stop, start + int(query["drop"]))
        self.send_file(path, start, stop)
        if stall is not None:
            self.hang()
        elif stop < end:
            self.cut()

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def send_file(self, path, start, stop):
        try:
            with open(path, "rb") as src:
                src.seek(start)
                left = stop - start
                while left > 0:
                    data = src.read(min(CHUNK, left))
                    if not data:
                        break
                    self.wfile.write(data)
                    left -= len(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def hang(self):
        """Sends nothing more until the client closes the connection."""
        sock = self.connection
        for _ in range(STALL_LIMIT_S * 5):
            try:
                readable, _, _ = select.select([sock], [], [], 0.2)
                if readable and not sock.recv(1):
                    return
            except (OSError, ssl.SSLError, ValueError):
                return

    def cut(self):
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None
    scheme = "http"

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so that a client that refuses
        # the certificate holds up nobody else.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that give up mid-answer are part of the tests


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    global g_root, g_log
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    g_root = args.root
    g_log = args.log

    plain = Server(("127.0.0.1", 0), Handler)
    serve(plain)
    https_port = 0
    if args.cert:
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        secure.tls = context
        secure.scheme = "https"
        serve(secure)
        https_port = secure.server_address[1]

    sys.stdout.write("http %d https %d\n" % (plain.server_address[1], https_port))
    sys.stdout.flush()
    sys.stdin.read()  # until the test closes its end or ends
    os._exit(0)


if __name__ == "__main__":
    main()
