#!/usr/bin/env bash
# The installation engine against curl and openssl, from one local HTTPS server (nginx):
#   1. a 1 GiB file without a block list: the patch  vs  curl -o + sync + openssl dgst;
#   2. the same file with a block list of 64 blocks: a first install, an update in which
#      one block changed (one request, 16 MiB) and one with 1 MiB inserted at the front
#      (one request; the other blocks found in the old copy at the same distance from its
#      end), each with its peak resident memory beside the first install's;
#   3. a check with nothing to do on 300 files of about 1 GiB in all  vs  curl of the
#      manifest and signature + openssl dgst of the same files;
#   4. the Windows build under Wine beside the native one: the first install of section
#      2 by the engine's patch helper (tests/helpers/patch_runner) natively and as
#      patch_runner.exe, and the same 64 block objects fetched to the null device by
#      curl and by the plainest WinHTTP client (bench/wine_start_probe.cpp's fetch
#      probe: synchronous, the body read and dropped) under the same Wine: what Wine's
#      HTTP stack alone takes; and the install from a block store
#      that holds every block already (no download) natively and under Wine. Then the
#      Wine install with the plain WinHTTP download's time replaced by curl's, over the
#      native install, and what each install takes beyond its plain download;
#   5. the command orvane-update, as a core launcher runs it, on the same 1 GiB file with
#      64 blocks: the first install  vs  curl -o of the 64 objects + sync + openssl dgst;
#      the update of one block (its requests counted); a migration from --previous (the
#      installed folder as a plain folder)  vs  cp + openssl dgst of the same files; the
#      peak memory of each; and the first install of orvane-update.exe under Wine against
#      the same curl anchor.
# Prints the median wall time of each command over RUNS runs (default 5), taken in
# turns, the ratio of the medians, and the patch's peak resident memory. Asserts nothing.
# Needs about 5 GiB of disk in WORK (default: a folder under build/). An argument such
# as "13" runs only those of the five; "m" runs the migration pair of section 5 alone
# (after one install to migrate from).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
sections=${1:-12345}
migration_only=0
if [[ $sections == *m* ]]; then migration_only=1; sections=${sections//m/}5; fi
tool="$root/build/native/bench/patch_tool"
runner="$root/build/native/tests/patch_runner"
update="$root/build/native/orvane-update"
[ -x "$tool" ] && [ -x "$runner" ] && [ -x "$update" ] ||
  { cmake --preset native >/dev/null && cmake --build --preset native --target patch_tool patch_runner tool_update >/dev/null; }
win="$root/build/windows"
if [[ $sections == *4* || ($sections == *5* && $migration_only -eq 0) ]]; then
  [ -f "$win/tests/patch_runner.exe" ] && [ -f "$win/orvane-update.exe" ] ||
    { cmake --preset windows >/dev/null && cmake --build --preset windows --target patch_runner tool_update >/dev/null; }
fi
if ! command -v nginx >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "engine.sh: nginx is missing; run as root to install it" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx >/dev/null
fi

work=${WORK:-$root/build/bench-engine}
rm -rf "$work" && mkdir -p "$work"/{feed,certs,logs}
wine_started=0
cleanup() {
  [ "$wine_started" -eq 0 ] || wineserver -k 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
}
trap cleanup EXIT

# A CA of the run's own, trusted by curl and by the engine through SSL_CERT_FILE.
(cd "$work/certs"
 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
   -subj "/CN=bench CA" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1
 printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext
 openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout host.key -out host.csr -subj /CN=localhost >/dev/null 2>&1
 openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out host.pem -days 2 -extfile ext >/dev/null 2>&1)
export SSL_CERT_FILE="$work/certs/ca.pem"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log $work/logs/access.log;
  default_type application/octet-stream;
  sendfile on;
  gzip off;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $work/certs/host.pem;
    ssl_certificate_key $work/certs/host.key;
    root $work/feed;
    location / { try_files \$uri =404; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
origin="https://localhost:$port"
m="$work/managed"
requests() { wc -l <"$work/logs/access.log"; }

# Median of the wall times (seconds) on stdin.
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# Runs the two shell commands in turns; prints both medians and their ratio.
pair() {
  local name=$1 a=$2 b=$3 ta=() tb=()
  for ((k = 0; k < runs; k++)); do
    for which in a b; do
      local cmd=${!which} t0 t1
      t0=$(date +%s.%N); bash -c "$cmd" >/dev/null; t1=$(date +%s.%N)
      if [ "$which" = a ]; then ta+=("$(awk "BEGIN{print $t1 - $t0}")"); else tb+=("$(awk "BEGIN{print $t1 - $t0}")"); fi
    done
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | median); mb=$(printf '%s\n' "${tb[@]}" | median)
  printf '%-34s engine %7.3f s   anchor %7.3f s   ratio %.2f\n' "$name" "$ma" "$mb" "$(awk "BEGIN{print $ma / $mb}")"
}
peak() { /usr/bin/time -f '%M' bash -c "$1" 2>&1 >/dev/null | tail -n 1; }
# Runs a command, adding its wall time (seconds) to the array named $1 and its peak
# resident memory (KiB) to the array named $2; its standard output goes to $work/out.
measured() {
  local -n times=$1 peaks=$2
  shift 2
  local t0 t1
  t0=$(date +%s.%N); /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/out"; t1=$(date +%s.%N)
  times+=("$(awk "BEGIN{print $t1 - $t0}")"); peaks+=("$(tail -n 1 "$work/rss")")
}
largest() { printf '%s\n' "$@" | sort -n | tail -n 1; }
# A Wine prefix of the run's own that trusts the run's CA as a root, the way Windows
# trusts its roots; Wine's background processes start detached first (see scripts/test).
wine_prefix() {
  [ "$wine_started" -eq 0 ] || return 0
  export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wine_started=1
  wineserver -p
  wine wineboot </dev/null >/dev/null 2>&1
  python3 "$root/scripts/demo-feed.py" wine-root "$SSL_CERT_FILE" >"$work/ca.reg"
  wine regedit /S "$(winepath -w "$work/ca.reg")" </dev/null >/dev/null 2>&1
}
mib() { awk "BEGIN{printf \"%.1f MiB\", $1 / 1024}"; }

if [[ $sections == *1* ]]; then
echo "== 1 GiB, whole-file download"
only=$("$tool" feed "$work/feed" single 100)
pair "install 1 GiB" \
  "rm -rf '$m' && '$tool' patch '$origin' '$m' $only" \
  "rm -f '$work/out.bin' && curl -sf --cacert "$SSL_CERT_FILE" -o '$work/out.bin' '$origin/releases/100/files/big.bin' && sync && openssl dgst -sha256 '$work/out.bin'"
echo "peak resident memory of the patch: $(peak "rm -rf '$m' && exec '$tool' patch '$origin' '$m' $only") KiB"
rm -rf "$m" "$work/out.bin" "$work/feed"/*
fi

if [[ $sections == *2* ]]; then
echo "== 1 GiB with a block list"
"$tool" feed "$work/feed" blocks 200
first=() firstPeak=()
for ((k = 0; k < runs; k++)); do
  rm -rf "$m"; measured first firstPeak "$tool" patch "$origin" "$m"
done
# Each update starts from a copy of the first install (hard links: the engine never
# writes into an installed file).
update() {
  local before
  for ((k = 0; k < runs; k++)); do
    rm -rf "$m.u" && cp -al "$m" "$m.u"
    before=$(requests)
    measured "$1" "$2" "$tool" patch "$origin" "$m.u"
    objects=$(tail -n +"$((before + 1))" "$work/logs/access.log" | grep -c ' /objects/' || true)
  done
  out=$(cat "$work/out")
}
"$tool" feed "$work/feed" blocks 201 17
changed=() changedPeak=()
update changed changedPeak
changedOut="$out ($objects block request)"
"$tool" feed "$work/feed" shifted 202
shifted=() shiftedPeak=()
update shifted shiftedPeak
shiftedOut="$out ($objects block request)"
step() { printf '%-34s %7.3f s   peak %s\n' "$1" "$(printf '%s\n' "${@:3}" | median)" "$(mib "$2")"; }
step "first install (64 blocks)" "$(largest "${firstPeak[@]}")" "${first[@]}"
step "update, one block changed" "$(largest "${changedPeak[@]}")" "${changed[@]}"
echo "    $changedOut"
step "update, 1 MiB inserted at front" "$(largest "${shiftedPeak[@]}")" "${shifted[@]}"
echo "    $shiftedOut"
printf 'peak of the updates over the first install: %s, %s\n' \
  "$(mib $(( $(largest "${changedPeak[@]}") - $(largest "${firstPeak[@]}") )))" \
  "$(mib $(( $(largest "${shiftedPeak[@]}") - $(largest "${firstPeak[@]}") )))"
rm -rf "$m" "$m.u" "$work/feed"/*
fi

if [[ $sections == *3* ]]; then
echo "== check with nothing to do, 300 files"
"$tool" feed "$work/feed" many 300
"$tool" patch "$origin" "$m" >/dev/null
folder=$(sed -E 's/.*"Folder":"([^"]+)".*/\1/' "$m/active.json")
pair "no-change check" \
  "'$tool' check '$origin' '$m'" \
  "curl -sf --cacert "$SSL_CERT_FILE" -o '$work/r.json' '$origin/release.json' -o '$work/r.sig' '$origin/releases/300/release.sig' && find '$m/$folder' -type f -print0 | xargs -0 openssl dgst -sha256"
rm -rf "$m" "$work/feed"/*
fi

if [[ $sections == *4* ]]; then
echo "== the first install under Wine beside the native one (64 blocks)"
"$tool" feed "$work/feed" blocks 400
key=$("$tool" key)
(cd "$work/feed" && ls objects) | sed 's|^|/objects/|' >"$work/objects.txt"
urls=$(sed "s|^|-o /dev/null $origin|" "$work/objects.txt" | tr '\n' ' ')
wine_prefix
# Wine copies the debug sections of a RelWithDebInfo image into memory with the rest
# (about 26 MiB of patch_runner.exe): the Windows run uses a stripped copy, as a
# publisher's release build is.
i686-w64-mingw32-strip -o "$work/patch_runner.exe" "$win/tests/patch_runner.exe"
i686-w64-mingw32-g++-posix -std=c++23 -O2 -static -DPROBE_FETCH "$root/bench/wine_start_probe.cpp" \
  -o "$work/fetch.exe" -lwinhttp -lbcrypt -lshell32 -luser32 -ladvapi32 -lws2_32
wm="$work/managed-wine"
mkdir -p "$wm"
wm_windows=$(winepath -w "$wm")
# The same install with every block already in the block store (what a patch killed
# before its join leaves): the engine's own disk work and hashing, no download.
stored() {
  rm -rf "$1" && mkdir -p "$1/.blocks"
  for object in "$work/feed/objects"/*.bin; do ln "$object" "$1/.blocks/$(basename "$object" .bin)"; done
}
native=() nativePeak=() wined=() winePeak=() plain=() plainPeak=() curled=() curlPeak=()
nativeStore=() nativeStorePeak=() wineStore=() wineStorePeak=()
for ((k = 0; k < runs; k++)); do
  rm -rf "$m" && mkdir -p "$m"
  measured native nativePeak "$runner" "$origin" "$key" "$m" quiet
  rm -rf "$wm" && mkdir -p "$wm"
  measured wined winePeak wine "$work/patch_runner.exe" "$origin" "$key" "$wm_windows" quiet </dev/null
  measured plain plainPeak wine "$work/fetch.exe" $(sed "s|^|$origin|" "$work/objects.txt") </dev/null
  measured curled curlPeak bash -c "curl -sf --cacert '$SSL_CERT_FILE' $urls"
  stored "$m"
  measured nativeStore nativeStorePeak "$runner" "$origin" "$key" "$m" quiet
  stored "$wm"
  measured wineStore wineStorePeak wine "$work/patch_runner.exe" "$origin" "$key" "$wm_windows" quiet </dev/null
done
med() { printf '%s\n' "$@" | median; }
mn=$(med "${native[@]}"); mw=$(med "${wined[@]}"); mp=$(med "${plain[@]}"); mc=$(med "${curled[@]}")
msn=$(med "${nativeStore[@]}"); msw=$(med "${wineStore[@]}")
row() { printf '%-34s %7.3f s   %5.2fx native   peak %s\n' "$1" "$2" "$(awk "BEGIN{print $2 / $mn}")" "$(mib "$3")"; }
row "first install, native" "$mn" "$(largest "${nativePeak[@]}")"
row "first install, Wine" "$mw" "$(largest "${winePeak[@]}")"
row "the objects by curl" "$mc" "$(largest "${curlPeak[@]}")"
row "the objects by WinHTTP, Wine" "$mp" "$(largest "${plainPeak[@]}")"
row "from a full block store, native" "$msn" "$(largest "${nativeStorePeak[@]}")"
row "from a full block store, Wine" "$msw" "$(largest "${wineStorePeak[@]}")"
printf 'Wine over native: the install %.2fx; the plain download %.2fx; from the block store %.2fx\n' \
  "$(awk "BEGIN{print $mw / $mn}")" "$(awk "BEGIN{print $mp / $mc}")" "$(awk "BEGIN{print $msw / $msn}")"
printf "the Wine install minus (plain WinHTTP download - curl): %.3f s, %.2fx native\n" \
  "$(awk "BEGIN{print $mw - $mp + $mc}")" "$(awk "BEGIN{print ($mw - $mp + $mc) / $mn}")"
printf 'beyond the download: Wine (install - plain WinHTTP) %.3f s, native (install - curl) %.3f s, %.2fx\n' \
  "$(awk "BEGIN{print $mw - $mp}")" "$(awk "BEGIN{print $mn - $mc}")" "$(awk "BEGIN{print ($mw - $mp) / ($mn - $mc)}")"
echo "(peaks under Wine: the Windows process as the kernel counts it, Wine's own libraries included)"
rm -rf "$m" "$wm" "$work/feed"/*
fi

if [[ $sections == *5* ]]; then
echo "== the command orvane-update, 1 GiB with a block list"
"$tool" feed "$work/feed" blocks 500
flags="--origin $origin --key-hex $("$tool" key pem) --object-base OrvaneBench.$$"
quiet="2>/dev/null"
(cd "$work/feed" && ls objects) >"$work/objects.txt"
dl="$work/download"
fetches=$(sed "s|.*|-o $dl/& $origin/objects/&|" "$work/objects.txt" | tr '\n' ' ')
if [ "$migration_only" -eq 1 ]; then
  "$update" update --root "$m" $flags >/dev/null 2>&1
else
pair "install 1 GiB, orvane-update" \
  "rm -rf '$m' && '$update' update --root '$m' $flags $quiet" \
  "rm -rf '$dl' && mkdir '$dl' && curl -sf --cacert '$SSL_CERT_FILE' $fetches && sync && openssl dgst -sha256 '$dl'/*"
echo "peak resident memory of the install: $(mib "$(peak "rm -rf '$m' && exec '$update' update --root '$m' $flags $quiet")")"
fi
# A game installed some other way: the installed folder, read as a plain folder.
previous=$(ls -d "$m"/client-*)
pair "migration 1 GiB from --previous" \
  "rm -rf '$m.p' && '$update' update --root '$m.p' --previous '$previous' $flags $quiet" \
  "rm -rf '$work/copy' && cp -r '$previous' '$work/copy' && find '$work/copy' -type f -print0 | xargs -0 openssl dgst -sha256"
before=$(requests)
migrationPeak=$(peak "rm -rf '$m.p' && exec '$update' update --root '$m.p' --previous '$previous' $flags $quiet")
echo "peak resident memory of the migration: $(mib "$migrationPeak"), payload requests: $(tail -n +"$((before + 1))" "$work/logs/access.log" | grep -c -E ' /(objects|releases/[0-9]+/files)/' || true)"
if [ "$migration_only" -eq 0 ]; then
"$tool" feed "$work/feed" blocks 501 17
onePeak=() one=()
for ((k = 0; k < runs; k++)); do
  rm -rf "$m.u" && cp -al "$m" "$m.u"
  before=$(requests)
  measured one onePeak "$update" update --root "$m.u" $flags 2>/dev/null
  objects=$(tail -n +"$((before + 1))" "$work/logs/access.log" | grep -c ' /objects/' || true)
done
printf '%-34s %7.3f s   peak %s   (%s block request)\n' "update, one block changed" \
  "$(printf '%s\n' "${one[@]}" | median)" "$(mib "$(largest "${onePeak[@]}")")" "$objects"
wine_prefix
i686-w64-mingw32-strip -o "$work/orvane-update.exe" "$win/orvane-update.exe"
wm="$work/managed-wine"
wm_windows=$(winepath -w "$wm")
pair "install 1 GiB, orvane-update.exe, Wine" \
  "rm -rf '$wm' && wine '$work/orvane-update.exe' update --root '$wm_windows' $flags </dev/null $quiet" \
  "rm -rf '$dl' && mkdir '$dl' && curl -sf --cacert '$SSL_CERT_FILE' $fetches && sync && openssl dgst -sha256 '$dl'/*"
echo "peak resident memory of the Wine install: $(mib "$(peak "rm -rf '$wm' && exec wine '$work/orvane-update.exe' update --root '$wm_windows' $flags </dev/null $quiet")")"
fi
rm -rf "$m" "$m.u" "$m.p" "${wm:-}" "$dl" "$work/copy" "$work/feed"/*
fi
[ "$wine_started" -eq 0 ] || wineserver -k 2>/dev/null || true
wine_started=0
