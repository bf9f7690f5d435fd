#!/usr/bin/env python3
"""Local HTTP(S) feed server for the test suites of both targets.

Started once per test run (a CTest fixture: --start and --stop; the test command
for the Windows suite the same way). It makes a test CA and certificates with the openssl
command in its state folder, then serves a control port on 127.0.0.1: one JSON object
per line in, one per line out. A test opens a control connection, asks for listeners of
its own (plain HTTP, TLS with a trusted certificate for localhost, TLS for another host
name, TLS from a CA nobody trusts), scripts a response per path and reads back what the
listener was asked. A listener lives as long as the control connection that made it,
so tests running in parallel never see each other's scripts.

Control operations:
  {"op": "ca"}                                  -> {"pem": "..."}  the test CA
  {"op": "listen", "tls": "trusted" | "otherhost" | "untrusted" | "none" | "silent", "port": N}
                                                -> {"port": N}
                                                   (port optional: a free one; a given port
                                                   that is still being let go is waited for)
  {"op": "script", "port": N, "path": "/x", "response": {...}}   -> {"ok": true}
  {"op": "requests", "port": N[, "from": K]}    -> {"requests": [...], "connections": N}
                                                   (from K: the requests after the first K)

A response script (every field optional):
  status (200), headers ({name: value} or [[name, value], ...]), body (text) or bodyBase64, repeat (the
  body sent that many times), length ("auto": the real length, "none": no length and
  the connection closed at the end, or a number declared whatever is sent),
  cutAfter (send that many body bytes, then drop the connection), endless (body bytes
  forever), headerDelay / bodyDelay (seconds before the header / before the body),
  drop (close without answering), connectionBody (the body is the connection's number),
  chunked (the body in chunks of that many bytes, no length; with cutAfter the cut
  falls inside a chunk or, at the body's end, before the last, empty chunk),
  trickle (seconds between two body bytes, each sent alone), encode ("gzip", "deflate"
  or "br": the body sent compressed so, with that Content-Encoding).
Further listener kinds: "expired", TLS with a localhost certificate from the test CA
whose validity ended before the run; "tls1.1", the trusted certificate over TLS 1.0 and
1.1 only (what a client that asks for TLS 1.2 or later must refuse).
"""

import argparse
import base64
import errno
import gzip
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import warnings
import zlib


def run_openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def der_item(data, at):
    """(tag, start of content, end of content) of the DER item at offset at."""
    tag, size, at = data[at], data[at + 1], at + 2
    if size & 0x80:
        count = size & 0x7F
        size, at = int.from_bytes(data[at:at + count], "big"), at + count
    return tag, at, at + size


def full_width_signature(pem_path):
    """Whether both halves of the certificate's ECDSA signature are full 32-byte numbers.
    Wine's certificate chain check refuses a correct signature whose r or s is shorter
    (about one certificate in a hundred), and then every handshake of the run fails."""
    with open(pem_path) as f:
        body = "".join(line for line in f.read().splitlines() if not line.startswith("-----"))
    cert = base64.b64decode(body)
    _, at, end = der_item(cert, 0)
    _, _, at = der_item(cert, at)           # tbsCertificate
    _, _, at = der_item(cert, at)           # signatureAlgorithm
    _, bits, _ = der_item(cert, at)         # signatureValue
    _, at, end = der_item(cert, bits + 1)   # Ecdsa-Sig-Value, after the unused-bits byte
    while at < end:
        _, start, stop = der_item(cert, at)
        number = cert[start:stop].lstrip(b"\0")
        if len(number) != 32:
            return False
        at = stop
    return True


def make_certificates(folder):
    """A test CA, a server certificate for localhost and one for another host from it,
    and a self-signed localhost certificate from a CA that nobody trusts."""
    os.makedirs(folder, exist_ok=True)
    ext = os.path.join(folder, "ext")

    def ca(name, subject):
        while True:
            run_openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-keyout", name + ".key", "-out", name + ".pem", "-days", "30", "-subj", subject,
                         "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
            if full_width_signature(os.path.join(folder, name + ".pem")):
                return

    def leaf(name, issuer, san):
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n" % san)
        run_openssl(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name], folder)
        while True:
            run_openssl(["x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                         "-CAcreateserial", "-out", name + ".pem", "-days", "30", "-extfile", ext], folder)
            if full_width_signature(os.path.join(folder, name + ".pem")):
                return

    ca("ca", "/CN=Orvane test CA")
    ca("rogue-ca", "/CN=Untrusted test CA")
    # Wine reads only DNS names from the subject-alt-name: localhost must be one.
    leaf("localhost", "ca", "DNS:localhost,IP:127.0.0.1")
    leaf("otherhost", "ca", "DNS:other.invalid")
    leaf("rogue", "rogue-ca", "DNS:localhost,IP:127.0.0.1")
    expired_leaf(folder, "expired", "ca", "DNS:localhost,IP:127.0.0.1")


def expired_leaf(folder, name, issuer, san):
    """A leaf from `issuer` valid for a month long past: `openssl ca` is the command that
    takes explicit dates."""
    with open(os.path.join(folder, name + ".cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = past\n[past]\ndatabase = %s.index\nnew_certs_dir = .\n"
                "serial = %s.serial\ndefault_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n"
                "[leaf]\nsubjectAltName = %s\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
                "extendedKeyUsage = serverAuth\n" % (name, name, san))
    run_openssl(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name], folder)
    while True:
        open(os.path.join(folder, name + ".index"), "w").close()
        with open(os.path.join(folder, name + ".serial"), "w") as f:
            f.write("%016x\n" % int.from_bytes(os.urandom(8), "big"))
        run_openssl(["ca", "-batch", "-notext", "-config", name + ".cnf", "-extensions", "leaf",
                     "-cert", issuer + ".pem", "-keyfile", issuer + ".key", "-in", name + ".csr",
                     "-out", name + ".pem", "-startdate", "20200101000000Z", "-enddate", "20200201000000Z"], folder)
        if full_width_signature(os.path.join(folder, name + ".pem")):
            return


def compress(body, coding):
    """The body in one of the HTTP content codings."""
    if coding == "gzip":
        return gzip.compress(body)
    if coding == "deflate":
        return zlib.compress(body)
    if coding == "br":
        return brotli_stored(body)
    raise ValueError("unknown content coding " + coding)


def brotli_stored(data):
    """A brotli stream (RFC 7932) of uncompressed meta-blocks: a window-size bit, then per
    64 KiB a header (not last, four length nibbles, the length less one, uncompressed)
    padded to a byte and the bytes themselves, then an empty last meta-block."""
    out = bytearray()
    first = True
    for at in range(0, len(data), 65536):
        chunk = data[at:at + 65536]
        fields = ([(0, 1)] if first else []) + [(0, 1), (0, 2), (len(chunk) - 1, 16), (1, 1)]
        bits = width = 0
        for value, size in fields:
            bits |= value << width
            width += size
        out += bits.to_bytes((width + 7) // 8, "little") + chunk
        first = False
    # ISLAST and ISLASTEMPTY, after the window-size bit when nothing came before.
    out.append(0x06 if first else 0x03)
    return bytes(out)


class Listener:
    def __init__(self, tls_context, silent=False, port=0):
        self.tls = tls_context
        self.silent = silent
        self.lock = threading.Lock()
        self.scripts = {}
        self.requests = []
        self.connections = 0
        self.sockets = set()
        self.closed = False
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # A program built with a fixed origin needs its port; the listener of the test
        # before may still be closing on it.
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock.bind(("127.0.0.1", port))
                break
            except OSError as e:
                if not port or e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    self.sock.close()
                    raise
                time.sleep(0.02)
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def close(self):
        with self.lock:
            self.closed = True
            conns = list(self.sockets)
        # A thread blocked in accept keeps the socket listening after close alone;
        # shutdown wakes it, so that the port is free when this returns.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                if self.closed:
                    conn.close()
                    return
                self.connections += 1
                number = self.connections
            threading.Thread(target=self.serve, args=(conn, number), daemon=True).start()

    def serve(self, raw, number):
        conn = raw
        try:
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.sockets.add(raw)
            if self.silent:
                # Holds the connection without a byte of TLS or HTTP until it ends.
                while raw.recv(65536):
                    pass
                return
            if self.tls is not None:
                raw.settimeout(30)
                conn = self.tls.wrap_socket(raw, server_side=True)
                conn.settimeout(None)
            pending = b""
            while True:
                while b"\r\n\r\n" not in pending:
                    data = conn.recv(65536)
                    if not data:
                        return
                    pending += data
                    if self.tls is None and pending.startswith(b"\x16"):
                        # A TLS handshake at a plain listener gets a plain refusal at once,
                        # as web servers answer it, not a wait for the client's time-out.
                        conn.sendall(b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n")
                        return
                head, pending = pending.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                parts = lines[0].split(" ")
                if len(parts) != 3:
                    return
                method, path, version = parts
                headers = []
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers.append([name.strip(), value.strip()])
                with self.lock:
                    self.requests.append({"method": method, "path": path, "version": version,
                                          "headers": headers, "connection": number})
                    script = self.scripts.get(path, {"status": 404, "body": "not scripted\n"})
                if not self.respond(conn, script, number):
                    return
        except (OSError, ssl.SSLError, ValueError):
            return
        finally:
            with self.lock:
                self.sockets.discard(raw)
            try:
                conn.close()
            except OSError:
                pass

    def respond(self, conn, script, number):
        """Sends one scripted response; False when the connection must end."""
        if script.get("headerDelay"):
            time.sleep(script["headerDelay"])
        if script.get("drop"):
            return False
        status = int(script.get("status", 200))
        if "bodyBase64" in script:
            body = base64.b64decode(script["bodyBase64"])
        elif script.get("connectionBody"):
            body = str(number).encode()
        else:
            body = script.get("body", "").encode("utf-8")
        if script.get("encode"):
            body = compress(body, script["encode"])
            script = dict(script, headers=list(script.get("headers", [])) + [["Content-Encoding", script["encode"]]])
        repeat = int(script.get("repeat", 1))
        total = len(body) * repeat
        length = script.get("length", "auto")
        endless = bool(script.get("endless"))
        keep = not endless and length != "none" and "cutAfter" not in script
        chunked = int(script.get("chunked", 0))
        out = ["HTTP/1.1 %d %s" % (status, script.get("reason", "Scripted"))]
        if chunked:
            out.append("Transfer-Encoding: chunked")
        elif length == "auto" and not endless:
            out.append("Content-Length: %d" % total)
        elif isinstance(length, int):
            out.append("Content-Length: %d" % length)
            keep = keep and length == total
        headers = script.get("headers", [])
        for name, value in (headers.items() if isinstance(headers, dict) else headers):
            out.append("%s: %s" % (name, value))
        if not keep:
            out.append("Connection: close")
        conn.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
        if script.get("bodyDelay"):
            time.sleep(script["bodyDelay"])
        if endless:
            chunk = body or b"x" * 65536
            while True:
                conn.sendall(chunk)
        if script.get("trickle"):
            # One byte at a time, each after a pause: only the client's time-outs end it.
            for i in range(len(body) * repeat):
                time.sleep(float(script["trickle"]))
                conn.sendall(body[i % len(body):i % len(body) + 1])
            return keep
        limit = int(script["cutAfter"]) if "cutAfter" in script else total
        if chunked:
            self.send_chunked(conn, body * repeat, chunked, limit, "cutAfter" not in script)
            return keep
        sent = 0
        view = memoryview(body)
        while sent < limit and len(body) > 0:
            n = min(len(body), limit - sent)
            conn.sendall(view[:n])
            sent += n
        return keep


    @staticmethod
    def send_chunked(conn, data, size, limit, finish):
        """The first limit bytes of data in chunks of size; the last, empty chunk only
        when finish."""
        for start in range(0, min(len(data), limit), size):
            piece = data[start:start + size]
            conn.sendall(b"%x\r\n" % len(piece) + piece[:limit - start])
            if start + len(piece) > limit:
                return
            conn.sendall(b"\r\n")
        if finish:
            conn.sendall(b"0\r\n\r\n")


class Server:
    def __init__(self, folder):
        self.folder = folder
        certs = os.path.join(folder, "certs")
        make_certificates(certs)
        self.ca_pem = open(os.path.join(certs, "ca.pem")).read()
        self.contexts = {"none": None}
        for mode, name in (("trusted", "localhost"), ("otherhost", "otherhost"), ("untrusted", "rogue")):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
            self.contexts[mode] = ctx
        expired = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        expired.load_cert_chain(os.path.join(certs, "expired.pem"), os.path.join(certs, "expired.key"))
        self.contexts["expired"] = expired
        old = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        old.load_cert_chain(os.path.join(certs, "localhost.pem"), os.path.join(certs, "localhost.key"))
        # OpenSSL's default security level refuses these versions on both sides.
        old.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            old.minimum_version = ssl.TLSVersion.TLSv1
            old.maximum_version = ssl.TLSVersion.TLSv1_1
        self.contexts["tls1.1"] = old
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]

    def run(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.control, args=(conn,), daemon=True).start()

    def control(self, conn):
        listeners = {}
        stream = conn.makefile("rwb")
        try:
            for line in stream:
                try:
                    answer = self.command(json.loads(line), listeners)
                except (KeyError, ValueError, TypeError, OSError) as e:
                    answer = {"error": str(e)}
                stream.write(json.dumps(answer).encode() + b"\n")
                stream.flush()
        except OSError:
            pass
        finally:
            for listener in listeners.values():
                listener.close()
            try:
                conn.close()
            except OSError:
                pass

    def command(self, req, listeners):
        op = req["op"]
        if op == "ca":
            return {"pem": self.ca_pem}
        if op == "listen":
            mode = req.get("tls", "trusted")
            listener = Listener(self.contexts["trusted" if mode == "silent" else mode], silent=mode == "silent",
                                port=int(req.get("port", 0)))
            listeners[listener.port] = listener
            return {"port": listener.port}
        listener = listeners[int(req["port"])]
        if op == "script":
            with listener.lock:
                listener.scripts[req["path"]] = req["response"]
            return {"ok": True}
        if op == "requests":
            with listener.lock:
                start = int(req.get("from", 0))
                return {"requests": list(listener.requests[start:]), "connections": listener.connections}
        raise ValueError("unknown op " + op)


def server_pid(state):
    """The pid of the server that --start left in the state folder, if it still runs."""
    try:
        with open(os.path.join(state, "server.pid")) as f:
            pid = int(f.read())
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                return None
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except (OSError, ValueError, IndexError):
        return None
    # A pid reused by another program since is left alone.
    if os.fsencode(os.path.abspath(__file__)) in args and os.fsencode(state) in args:
        return pid
    return None


def stop(state):
    pid = server_pid(state)
    if pid is not None:
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while server_pid(state) == pid and time.monotonic() < deadline:
            time.sleep(0.02)
        if server_pid(state) == pid:
            os.kill(pid, signal.SIGKILL)
    for name in ("server.pid", "control.port"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass


def start(state):
    """Starts the server detached from the caller (its own session, its streams in
    server.log), so that a caller that waits for its child's streams, as ctest does,
    returns; and returns once the server listens. A server that an earlier run left
    behind is ended first."""
    stop(state)
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(state, "server.log"), "wb") as log:
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--state", state],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    with open(os.path.join(state, "server.pid"), "w") as f:
        f.write("%d\n" % child.pid)
    ready = os.path.join(state, "control.port")
    deadline = time.monotonic() + 60
    while not os.path.exists(ready):
        if child.poll() is not None or time.monotonic() > deadline:
            sys.stderr.write("the feed server did not start; its log:\n")
            with open(os.path.join(state, "server.log")) as f:
                sys.stderr.write(f.read())
            stop(state)
            return 1
        time.sleep(0.02)
    with open(ready) as f:
        print("feed server: control port %s, CA %s" % (f.read().strip(), os.path.join(state, "certs", "ca.pem")))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True, help="folder for the certificates and the ready file")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--start", action="store_true", help="start in the background, return once listening")
    mode.add_argument("--stop", action="store_true", help="end the server that --start left in --state")
    args = parser.parse_args()
    state = os.path.abspath(args.state)
    if args.start:
        sys.exit(start(state))
    if args.stop:
        stop(state)
        sys.exit(0)
    server = Server(state)
    # The ready file appears only when everything is listening.
    ready = os.path.join(state, "control.port")
    with open(ready + ".tmp", "w") as f:
        f.write("%d\n" % server.port)
    os.replace(ready + ".tmp", ready)
    try:
        server.run()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
