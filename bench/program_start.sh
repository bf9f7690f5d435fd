#!/usr/bin/env bash
# The real program (the Linux end-to-end build) against the plain tools doing the same
# work, on one local HTTPS feed in one run:
#   nothing : a start with nothing to do (the program fetches release.json and its
#             signature, checks the installed core launcher, starts it; the stand-in ends
#             at once) against curl fetching the same two objects on one connection plus
#             openssl dgst -sha256 of the installed core launcher;
#   install : a first install of a 32 MiB core launcher (the largest the rules allow)
#             against curl -o + sync + openssl dgst of the same file.
# Prints the median wall time of each and the ratio; asserts nothing.
#
#   bench/program_start.sh [RUNS]     times RUNS pairs (default 7), A and B in turn
#   LAUNCHER_BYTES=N                  the core launcher's size (default 33554432; 0: the
#                                     stand-in as it is, about 1 MiB)
#   bench/program_start.sh serve      sets everything up, writes the four commands to
#                                     build/bench-start/{nothing,install}-{program,tools}.sh
#                                     and keeps the feed up until Enter, for another timer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=${1:-7}
cmake --preset native >/dev/null
cmake --build --preset native --target orvane_e2e_program echo_child >/dev/null

work="$root/build/bench-start"
rm -rf "$work" && mkdir -p "$work"
. bench/serve_release.sh
trap stop_release EXIT

program="$root/build/native/tests/e2e-program/orvane"
launcher="$work/launcher"
serve_release "$work" "$root/build/native/tests/e2e-program/feed.json" build/native/tests/echo_child "$launcher"

# A data folder with the release installed, for the start with nothing to do.
installed="$work/installed"
SSL_CERT_FILE="$ca" LocalAppData="$installed" "$program" --check >/dev/null
core=$(ls "$installed/Orvane Vask/managed-windows-386"/client-*/Orvane-Core-windows-386.exe)

cat >"$work/nothing-program.sh" <<EOF
#!/bin/sh
SSL_CERT_FILE='$ca' LocalAppData='$installed' exec '$program' --check >/dev/null 2>>'$work/program.err'
EOF
cat >"$work/nothing-tools.sh" <<EOF
#!/bin/sh
curl -sf --cacert '$ca' -o /dev/null '$origin/release.json' -o /dev/null '$origin/releases/25/release.sig' &&
exec openssl dgst -sha256 '$core' >/dev/null
EOF
cat >"$work/install-program.sh" <<EOF
#!/bin/sh
rm -rf '$work/fresh' && SSL_CERT_FILE='$ca' LocalAppData='$work/fresh' exec '$program' --check >/dev/null 2>>'$work/program.err'
EOF
cat >"$work/install-tools.sh" <<EOF
#!/bin/sh
rm -f '$work/copy' && curl -sf --cacert '$ca' -o '$work/copy' '$origin/releases/25/files/Orvane-Core-windows-386.exe' &&
sync && exec openssl dgst -sha256 '$work/copy' >/dev/null
EOF
chmod +x "$work"/*.sh

if [ "$mode" = serve ]; then
  echo "commands in $work: nothing-program.sh nothing-tools.sh install-program.sh install-tools.sh"
  read -r -p "the feed is up; Enter ends it " _ || true
  exit 0
fi

# Wall time of one run in microseconds.
wall() {
  local start end
  start=$(date +%s%N)
  "$1" || { echo "$1 failed (see $work/program.err)" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for case in nothing install; do
  "$work/$case-program.sh" && "$work/$case-tools.sh"   # warm-up
  a=() b=()
  for ((i = 0; i < mode; i++)); do
    a+=("$(wall "$work/$case-program.sh")")
    b+=("$(wall "$work/$case-tools.sh")")
  done
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  awk -v c="$case" -v a="$ma" -v b="$mb" -v n="$mode" \
    'BEGIN { printf "%-8s program %8.1f ms   tools %8.1f ms   ratio %.2f   (median of %d)\n", c, a / 1000, b / 1000, a / b, n }'
done
