#!/usr/bin/env python3
"""The demo's feed: publishes a signed bootstrap release on the local HTTPS test server
and lets orvane-feed-check fetch and verify it, then shows two refusals.

Usage: demo-feed.py CONTROL_PORT WORK_DIR FEED_CHECK"""
import base64
import hashlib
import json
import socket
import subprocess
import sys

control_port, work, feed_check = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# The publisher's key pair: the program carries the public half as the hex of its PEM.
openssl("genpkey", "-algorithm", "ed25519", "-out", work + "/publisher.key")
openssl("pkey", "-in", work + "/publisher.key", "-pubout", "-out", work + "/publisher.pub")
key_hex = open(work + "/publisher.pub", "rb").read().hex()


def launcher(name, content):
    return {"Path": name, "Bytes": len(content), "SHA256": hashlib.sha256(content).hexdigest(), "Executable": True}


release = 31
manifest = {
    "Schema": 1, "World": "orvane", "State": "ready", "Release": release,
    "files_base": "releases/%d/files/" % release,
    "launchers": [launcher(n, ("core launcher " + n).encode()) for n in (
        "Orvane-Core-darwin-arm64", "Orvane-Core-darwin-amd64",
        "Orvane-Core-windows-386.exe", "Orvane-Core-windows-amd64.exe")],
}
body = json.dumps(manifest, indent=1).encode()
open(work + "/release.json", "wb").write(body)
openssl("pkeyutl", "-sign", "-inkey", work + "/publisher.key", "-rawin",
        "-in", work + "/release.json", "-out", work + "/release.sig")
signature = open(work + "/release.sig", "rb").read()

conn = socket.create_connection(("127.0.0.1", control_port))
lines = conn.makefile("rw")


def ask(req):
    lines.write(json.dumps(req) + "\n")
    lines.flush()
    return json.loads(lines.readline())


port = ask({"op": "listen", "tls": "trusted"})["port"]
origin = "https://localhost:%d" % port


def serve(manifest_bytes):
    ask({"op": "script", "port": port, "path": "/release.json",
         "response": {"bodyBase64": base64.b64encode(manifest_bytes).decode()}})
    ask({"op": "script", "port": port, "path": "/releases/%d/release.sig" % release,
         "response": {"bodyBase64": base64.b64encode(signature).decode()}})


def check(title, mode):
    print("== " + title, flush=True)
    print("   $ orvane-feed-check %s <key> %s" % (origin, mode), flush=True)
    done = subprocess.run([feed_check, origin, key_hex, mode], capture_output=True, text=True)
    for line in (done.stdout + done.stderr).splitlines():
        print("   " + line)
    print("   exit status: %d\n" % done.returncode, flush=True)


serve(body)
check("The signed bootstrap release, as the program fetches it (HTTPS, test CA):", "bootstrap")
check("The same release judged by the full player-channel rules (it lists no game files):", "player")
serve(body.replace(b'"Release": 31', b'"Release": 31 '))
check("One byte added to the manifest after signing:", "bootstrap")
print("   the server was asked for: " + ", ".join(
    r.get("path", "?") for r in ask({"op": "requests", "port": port})["requests"]))
