#!/usr/bin/env python3
"""Serves a signed bootstrap release to the end-to-end build of the program, for the
demo and the benchmarks: asks the feed server (tests/support/feed_server.py) for a TLS
listener at the port of the program's built-in origin, publishes release N whose core
launcher is the given file, and keeps it served until its standard input ends.

Usage: local_feed.py CONTROL_PORT FEED_JSON LAUNCHER_FILE [RELEASE]
  FEED_JSON  the feed.json beside the end-to-end program (origin, port, signing seed)
Prints "ready <origin>" once the release is served."""
import base64
import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile

control_port, feed_json, launcher_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
number = int(sys.argv[4]) if len(sys.argv) > 4 else 25
settings = json.load(open(feed_json))
launcher = open(launcher_file, "rb").read()


def entry(path, content):
    return {"Path": path, "Bytes": len(content), "SHA256": hashlib.sha256(content).hexdigest(), "Executable": True}


manifest = {
    "Schema": 1, "World": "orvane", "State": "ready", "Release": number,
    "files_base": "releases/%d/files/" % number,
    "launchers": [entry("Orvane-Core-windows-386.exe", launcher)] + [
        entry(name, ("core launcher " + name).encode()) for name in (
            "Orvane-Core-darwin-arm64", "Orvane-Core-darwin-amd64", "Orvane-Core-windows-amd64.exe")],
}
body = json.dumps(manifest, indent=1).encode()

# The seed as a PKCS#8 key, so that openssl signs with it.
with tempfile.TemporaryDirectory() as work:
    key = os.path.join(work, "key.der")
    with open(key, "wb") as f:
        f.write(bytes.fromhex("302e020100300506032b657004220420" + settings["seed"]))
    with open(os.path.join(work, "release.json"), "wb") as f:
        f.write(body)
    subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-keyform", "DER", "-rawin",
                    "-in", os.path.join(work, "release.json"), "-out", os.path.join(work, "release.sig")], check=True)
    signature = open(os.path.join(work, "release.sig"), "rb").read()

conn = socket.create_connection(("127.0.0.1", control_port))
lines = conn.makefile("rw")


def ask(request):
    lines.write(json.dumps(request) + "\n")
    lines.flush()
    answer = json.loads(lines.readline())
    if "error" in answer:
        sys.exit("feed server: " + answer["error"])
    return answer


port = ask({"op": "listen", "tls": "trusted", "port": settings["port"]})["port"]
for path, content in (("/release.json", body), ("/releases/%d/release.sig" % number, signature),
                      ("/releases/%d/files/Orvane-Core-windows-386.exe" % number, launcher)):
    ask({"op": "script", "port": port, "path": path, "response": {"bodyBase64": base64.b64encode(content).decode()}})
print("ready " + settings["origin"], flush=True)
sys.stdin.read()
