#!/usr/bin/env bash
# The release step as a publisher runs it (scripts/release), checked from outside:
# what it refuses to write (no certificate without --unsigned, the placeholder settings
# without --test-build, a signature that needs --ca to verify) and that its message
# says why; the shipped size, the symbols and their debug link, two builds of one tree
# in other folders and at other times byte for byte, and the Authenticode signature
# against a test CA made here (PEM and PKCS#12 keys, a time stamp from a local
# time-stamp server), refused once a byte changes. Ends with "release: N passed, N failed".
#
#   tests/release/release_test.sh WORK_DIR
#
# WORK_DIR keeps the two build folders for the next run, so that a tree that did not
# change builds nothing; the copy of the tree that the second build uses is made again.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "$1")
mkdir -p "$work"
passed=0 failed=0
check() {  # name, command...
  local name=$1; shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1)); echo "ok      $name"
  else
    failed=$((failed + 1)); echo "FAILED  $name"; sed 's/^/        /' "$work/check.log" | tail -n 15
  fi
}
fails() { ! "$@"; }
kMaxBytes=1500000

# ---- a test CA, a publisher's certificate and a time-stamp server's, made for this run ----
pki="$work/pki"
rm -rf "$pki" && mkdir -p "$pki"
(cd "$pki"
 for ca in ca other-ca; do
   openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $ca.key -out $ca.pem -days 2 \
     -subj "/CN=Orvane test $ca" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
 done
 leaf() {  # name, extended key usage
   openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=Orvane test $1"
   printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,%s\n' "$2" >"$1.ext"
   openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 -extfile "$1.ext"
 }
 leaf signer codeSigning
 leaf tsa timeStamping
 echo "a password of the test's own" >pass
 openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:pass -out signer.p12
) >"$work/pki.log" 2>&1 || { cat "$work/pki.log"; echo "release: 0 passed, 1 failed"; exit 1; }

tsa_pid=""
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null' EXIT
rm -f "$pki/tsa.port"
python3 "$root/tests/release/tsa.py" "$pki" "$pki/tsa.port" 2>"$work/tsa.log" &
tsa_pid=$!
for _ in $(seq 100); do [ -s "$pki/tsa.port" ] && break; sleep 0.05; done

# says STATUS PATTERN ARGS...: the release step ($step) with ARGS ends with STATUS (0, or
# non-zero: 1) and prints a line that matches PATTERN.
step="$root/scripts/release"
says() {
  local want=$1 pattern=$2 got=0
  shift 2
  "$step" "$@" >"$work/says.log" 2>&1 || got=$?
  cat "$work/says.log"
  echo "(status $got)"
  { [ "$want" -eq 0 ] && [ "$got" -eq 0 ]; } || { [ "$want" -ne 0 ] && [ "$got" -ne 0 ]; } || return 1
  grep -qE -- "$pattern" "$work/says.log"
}
no_program() { ! ls "$1"/Orvane.exe "$1"/Orvane-unsigned.exe 2>/dev/null; }

# ---- what the step refuses to write, each before anything is built ----
r="$work/refused"
# The step caches the settings it was given in its build folder: each run starts without
# what the last case of the run before left there.
rm -rf "$r"
check "no certificate and no --unsigned: refused, naming --unsigned" says 1 'no code-signing certificate.*--unsigned' \
  --build "$r" -DORVANE_FEED_ORIGIN=https://feed.example.com
check "the placeholder origin and key without --test-build: refused, naming both and --test-build" \
  says 1 'ORVANE_FEED_ORIGIN and ORVANE_FEED_KEY_HEX still hold the placeholder.*--test-build' --build "$r" --unsigned
check "an origin of its own with the placeholder key: refused, naming the key" \
  says 1 'release: ORVANE_FEED_KEY_HEX still holds? the placeholder' --build "$r" --unsigned \
  -DORVANE_FEED_ORIGIN=https://feed.example.com
check "a setting that cmake refuses: cmake's own line reaches the publisher" \
  says 1 'ORVANE_FEED_ORIGIN "https://feed.example.com/" is refused: ' --build "$r" --unsigned --test-build \
  -DORVANE_FEED_ORIGIN=https://feed.example.com/
check "and none of them wrote a program" no_program "$r"

a="$work/a"
check "release build A (a test build), signed with a PEM certificate and key, verified by the step" \
  says 0 '^release: .*/Orvane.exe \([0-9]+ bytes, signed with SHA-256, verified\)' \
  --build "$a" --test-build --cert "$pki/signer.pem" --cert-key "$pki/signer.key" --ca "$pki/ca.pem"
exe="$a/Orvane.exe"
cp "$exe" "$work/a-signed.exe"
check "signed by a private CA without --ca: refused, naming --ca" \
  says 1 'does not verify against the system.s roots.*--ca FILE' \
  --build "$a" --test-build --cert "$pki/signer.pem" --cert-key "$pki/signer.key"
check "and the verified Orvane.exe before it stays as it was" cmp "$exe" "$work/a-signed.exe"
check "the old spelling --key still signs, with a warning naming --cert-key" \
  says 0 'warning: --key is now --cert-key' \
  --build "$a" --test-build --cert "$pki/signer.pem" --key "$pki/signer.key" --ca "$pki/ca.pem"

size_within() { local n; n=$(stat -c %s "$1") && echo "$n bytes" && [ "$n" -le "$kMaxBytes" ]; }
check "unsigned Orvane.exe at most $kMaxBytes bytes" size_within "$a/unsigned/Orvane.exe"
check "signed Orvane.exe at most $kMaxBytes bytes" size_within "$exe"

# The symbols: the program names its .debug file, and an address reads back as a source
# line of the tree, named relative to it.
stripped_with_link() {
  i686-w64-mingw32-objdump -s -j .gnu_debuglink "$exe" | grep -q 'Orvane.exe.debu' &&
    ! i686-w64-mingw32-nm "$exe" 2>/dev/null | grep -q .
}
check "the program carries a debug link to Orvane.exe.debug and no symbols of its own" stripped_with_link
entry_line() {
  local addr
  addr=$(i686-w64-mingw32-nm "$a/Orvane.exe.debug" | awk '$3 == "_wWinMain@16" {print $1}')
  [ -n "$addr" ] || return 1
  line=$(i686-w64-mingw32-addr2line -e "$a/Orvane.exe.debug" "0x$addr") && echo "$line" &&
    [[ "$line" =~ ^build/\./launcher/main_windows\.cpp:[0-9]+$ ]]
}
check "a crash address reads back from Orvane.exe.debug as a line of launcher/main_windows.cpp" entry_line

osv() { osslsigncode verify "$@"; }
check "osslsigncode verify against the test CA" osv -in "$exe" -CAfile "$pki/ca.pem"
check "verification against another CA fails" fails osv -in "$exe" -CAfile "$pki/other-ca.pem"
check "an unsigned build does not verify" fails osv -in "$a/unsigned/Orvane.exe" -CAfile "$pki/ca.pem"
damaged() {  # offset: one byte of a copy of the signed file changed, which must not verify
  cp "$exe" "$work/damaged.exe"
  python3 -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2])); b=f.read(1); f.seek(-1,1); f.write(bytes([b[0]^1]))' \
    "$work/damaged.exe" "$1"
  ! osv -in "$work/damaged.exe" -CAfile "$pki/ca.pem"
}
# A byte of the code, one of the version resource's text, and one of the signature itself.
read -r code resource sig < <(python3 - "$exe" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 0x3C)[0]
sections, optional = struct.unpack_from("<HxxxxxxxxxxxxH", d, pe + 6)[0], struct.unpack_from("<H", d, pe + 20)[0]
text = next(struct.unpack_from("<I", d, pe + 24 + optional + 40 * i + 20)[0]
            for i in range(sections) if d[pe + 24 + optional + 40 * i:][:5] == b".text")
# The certificate table's entry among the PE32 optional header's data directories.
cert, size = struct.unpack_from("<II", d, pe + 24 + 96 + 4 * 8)
print(text + 0x200, d.index("ProductName".encode("utf-16-le")), cert + size // 2)
PY
)
for where in "code $code" "resource $resource" "signature $sig"; do
  check "one byte changed after signing ($where) fails verification" damaged "${where#* }"
done

check "re-signed from the same build with a PKCS#12 file, its password from a file, and a time stamp" \
  "$root/scripts/release" --build "$a" --test-build --pkcs12 "$pki/signer.p12" --pass-file "$pki/pass" --ca "$pki/ca.pem" \
  --timestamp "http://127.0.0.1:$(cat "$pki/tsa.port" 2>/dev/null)"
timestamped() { osv -in "$exe" -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" | grep -q 'Timestamp Server Signature verification: ok'; }
check "the time stamp verifies against the time-stamp server's CA" timestamped

# ---- a second build: the tree copied to another folder, built into another, later ----
src="$work/src"
rm -rf "$src" && mkdir -p "$src"
# File times kept, so that the second build folder, too, rebuilds only what changed.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
   tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$src"
b="$work/b"
sleep 1
step="$src/scripts/release"
check "release build B of a copy of the tree, in another folder, unsigned: Orvane-unsigned.exe" \
  says 0 '^release: .*/Orvane-unsigned.exe \([0-9]+ bytes, NOT signed' --build "$b" --test-build --unsigned
check "and no Orvane.exe, the name players download" test ! -e "$b/Orvane.exe"
check "build B's program is byte-identical to build A's unsigned one" cmp "$a/unsigned/Orvane.exe" "$b/Orvane-unsigned.exe"
check "and so are their symbol files" cmp "$a/Orvane.exe.debug" "$b/Orvane.exe.debug"

echo "release: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
