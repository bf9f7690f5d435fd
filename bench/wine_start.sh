#!/usr/bin/env bash
# Where a start of Orvane.exe goes under Wine: the Windows end-to-end build of the
# program against small Windows programs that each add one piece of it, all under the
# same Wine, in one prefix of this script's own, on one local HTTPS feed, in one run:
#   trivial  a program that returns at once: Wine's own start and end of a process
#   imports  the same importing the system DLLs the program imports (WinHTTP, bcrypt,
#            shell32, user32, advapi32, ws2_32), calling nothing
#   fetch    the same fetching release.json and its signature on one session over TLS
#            (Wine's WinHTTP, crypt32 and its TLS library, the certificate chain)
#   download the same fetching what a first install asks for: release.json, signature,
#            the core launcher, release.json and signature again
#   core     the stand-in core launcher started alone (a Windows program of its own)
#   nothing  Orvane.exe --check with the release installed: fetch, check, hand-off
#   install  Orvane.exe --check on an empty data folder: a first install
# The runs of one round go in turn, round after round; it prints each one's median wall
# time, its ratio to trivial, and the split of "nothing" and "install" into these
# pieces (what is left after them is the program's own work). It asserts nothing.
#
#   bench/wine_start.sh [RUNS]     RUNS rounds (default 7)
#   LAUNCHER_BYTES=N               the core launcher's size (default 33554432)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-7}
cmake --preset windows >/dev/null
cmake --build --preset windows --target orvane_e2e_program echo_child >/dev/null

work="$root/build/bench-wine"
rm -rf "$work/server" && mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. bench/serve_release.sh
wine_up=0
cleanup() {
  [ "$wine_up" -eq 0 ] || wineserver -k 2>/dev/null || true
  stop_release
}
trap cleanup EXIT

# The probes, as the program is built: i686, static C runtime.
cxx=i686-w64-mingw32-g++-posix
for probe in trivial imports fetch; do
  define=""
  [ "$probe" = imports ] && define=-DPROBE_IMPORTS
  [ "$probe" = fetch ] && define=-DPROBE_FETCH
  $cxx -std=c++23 -O2 -static $define bench/wine_start_probe.cpp -o "$work/$probe.exe" \
    -lwinhttp -lbcrypt -lshell32 -luser32 -ladvapi32 -lws2_32
done

program="$root/build/windows/tests/e2e-program/Orvane.exe"
serve_release "$work" "$root/build/windows/tests/e2e-program/feed.json" build/windows/tests/echo_child.exe \
  "$work/launcher.exe"

# The prefix trusts the feed's CA as a root, the way the demo's does; Wine's background
# processes start detached (they keep the standard error of whoever starts them).
mkdir -p "$WINEPREFIX"
wine_up=1
wineserver -p
wine wineboot </dev/null >/dev/null 2>&1
python3 scripts/demo-feed.py wine-root "$work/server/certs/ca.pem" >"$work/ca.reg"
wine regedit /S "$(winepath -w "$work/ca.reg")" </dev/null >/dev/null 2>&1
data=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')")/"Orvane Vask"
rm -rf "$data"
wine "$program" --check </dev/null >/dev/null 2>"$work/program.err" || { cat "$work/program.err"; exit 1; }

run() {
  case "$1" in
    trivial | imports) wine "$work/$1.exe" ;;
    fetch) wine "$work/fetch.exe" "$origin/release.json" "$origin/releases/25/release.sig" ;;
    download) wine "$work/fetch.exe" "$origin/release.json" "$origin/releases/25/release.sig" \
      "$origin/releases/25/files/Orvane-Core-windows-386.exe" "$origin/release.json" "$origin/releases/25/release.sig" ;;
    # the release folder of the last install (each install makes a fresh one)
    core) (cd "$data"/managed-windows-386/client-*/ && wine ./Orvane-Core-windows-386.exe --check 0 0) ;;
    nothing) wine "$program" --check ;;
    install) rm -rf "$data" && wine "$program" --check ;;
  esac </dev/null >/dev/null 2>>"$work/program.err"
}
# Wall time of one run in microseconds.
wall() {
  local start end
  start=$(date +%s%N)
  run "$1" || { echo "$1 failed (see $work/program.err)" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
cases=(trivial imports fetch download core nothing install)
declare -A times
for c in "${cases[@]}"; do run "$c"; done   # warm-up
for ((i = 0; i < runs; i++)); do
  for c in "${cases[@]}"; do times[$c]+="$(wall "$c") "; done
done
declare -A m
for c in "${cases[@]}"; do
  m[$c]=$(tr ' ' '\n' <<<"${times[$c]}" | grep . | median)
  awk -v c="$c" -v a="${m[$c]}" -v t="${m[trivial]}" -v n="$runs" \
    'BEGIN { printf "%-8s %8.1f ms   %5.2f x trivial   (median of %d)\n", c, a / 1000, a / t, n }'
done
for c in nothing install; do
  f=${m[fetch]}
  [ "$c" = install ] && f=${m[download]}
  awk -v c="$c" -v t="${m[trivial]}" -v i="${m[imports]}" -v f="$f" -v k="${m[core]}" -v a="${m[$c]}" \
    'BEGIN { printf "%s: %.0f ms = Wine process %.0f + system DLLs %.0f + WinHTTP/TLS exchanges %.0f + core launcher start %.0f + the program'"'"'s own %.0f\n",
             c, a / 1000, t / 1000, (i - t) / 1000, (f - i) / 1000, k / 1000, (a - f - k) / 1000 }'
done
