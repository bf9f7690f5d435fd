#!/usr/bin/env python3
"""Helpers of scripts/demo.

  demo-feed.py game DIR RELEASE
      writes the demo's sample game into DIR for that release: the 26 files a game must
      have (small texts) and a 20 MiB "data.grf", whose second 16 MiB block differs
      from one release to the next (the first stays, so the feed reuses its object).
  demo-feed.py port PATH
      a port for the demo's origin, the same for the same checkout (so that a second
      run needs no new build), and free now.
  demo-feed.py wine-root CA_PEM
      a registry file that puts the CA into the current user's root store of a Wine
      prefix (for `wine regedit /S`): the demo's own prefix trusts its local feed the
      way Windows trusts a root, without any switch in the program.
"""
import hashlib
import os
import random
import socket
import subprocess
import sys

REQUIRED = [
    "Launcher.exe", "Velmor.exe", "Setup.exe", "launch.json", "data.grf", "ftwrk.lex",
    "data/orvane_local.xml", "data/orvane_second.xml", "BGM/01.mp3", "Mp3dec.asi", "Mss32.dll",
    "Mssfast.m3d", "binkw32.dll", "cps.dll", "dbghelp.dll", "ddraw.dll", "granny2.dll", "ijl15.dll",
    "macos/.support/launch.py", "macos/.support/launch.json", "macos/.support/client-integrity.json",
    "macos/.support/native-window.dylib", "macos/.support/wine-install.py",
    "macos/.support/wine-settings.reg", "macos/.support/wine-support.json",
    "macos/.support/wine-support.tar.gz",
]
BLOCK = 16 * 1024 * 1024


def game(folder, release):
    for path in REQUIRED:
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full) or folder, exist_ok=True)
        if path == "data.grf":
            data = random.Random("first block").randbytes(BLOCK)
            data += random.Random("release %d" % release).randbytes(4 * 1024 * 1024)
        else:
            data = ("%s of the demo game\n" % path).encode()
        with open(full, "wb") as f:
            f.write(data)


def port(path):
    start = 20000 + int(hashlib.sha256(path.encode()).hexdigest()[:6], 16) % 12000 + 1
    for p in list(range(start, 32000)) + list(range(20000, start)):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", p))
            return p
        except OSError:
            continue
        finally:
            s.close()
    raise SystemExit("no free port")


def wine_root(ca_pem):
    der = subprocess.run(["openssl", "x509", "-in", ca_pem, "-outform", "der"],
                         capture_output=True, check=True).stdout
    # The store's serialised form: one property, the certificate itself (id 32),
    # under its SHA-1 thumbprint.
    blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
    digits = ["%02x" % b for b in blob]
    rows = [",".join(digits[i:i + 24]) for i in range(0, len(digits), 24)]
    key = "HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
    text = "Windows Registry Editor Version 5.00\r\n\r\n[%s%s]\r\n\"Blob\"=hex:%s\r\n" % (
        key, hashlib.sha1(der).hexdigest().upper(), ",\\\r\n  ".join(rows))
    sys.stdout.write(text)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "game":
        game(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "port":
        print(port(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "wine-root":
        wine_root(sys.argv[2])
    else:
        raise SystemExit(__doc__)
