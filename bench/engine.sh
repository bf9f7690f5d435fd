#!/usr/bin/env bash
# The installation engine against curl and openssl, from one local HTTPS server (nginx):
#   1. a 1 GiB file without a block list: the patch  vs  curl -o + sync + openssl dgst;
#   2. the same file with a block list of 64 blocks: a first install, and an update in
#      which one block changed (one request, 16 MiB);
#   3. a check with nothing to do on 300 files of about 1 GiB in all  vs  curl of the
#      manifest and signature + openssl dgst of the same files.
# Prints the median wall time of each command over RUNS runs (default 5), taken in
# turns, the ratio of the medians, and the patch's peak resident memory. Asserts nothing.
# Needs about 5 GiB of disk in WORK (default: a folder under build/). An argument such
# as "13" runs only those of the three.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
sections=${1:-123}
tool="$root/build/native/bench/patch_tool"
[ -x "$tool" ] || { cmake --preset native >/dev/null && cmake --build --preset native --target patch_tool >/dev/null; }
if ! command -v nginx >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "engine.sh: nginx is missing; run as root to install it" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx >/dev/null
fi

work=${WORK:-$root/build/bench-engine}
rm -rf "$work" && mkdir -p "$work"/{feed,certs,logs}
cleanup() { [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; }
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
first=()
for ((k = 0; k < runs; k++)); do
  rm -rf "$m"; t0=$(date +%s.%N); "$tool" patch "$origin" "$m" >/dev/null; t1=$(date +%s.%N); first+=("$(awk "BEGIN{print $t1 - $t0}")")
done
"$tool" feed "$work/feed" blocks 201 17
update=()
for ((k = 0; k < runs; k++)); do
  rm -rf "$m.u" && cp -al "$m" "$m.u"
  before=$(requests)
  t0=$(date +%s.%N); out=$("$tool" patch "$origin" "$m.u"); t1=$(date +%s.%N); update+=("$(awk "BEGIN{print $t1 - $t0}")")
  objects=$(tail -n +"$((before + 1))" "$work/logs/access.log" | grep -c ' /objects/' || true)
done
printf '%-34s %7.3f s\n' "first install (64 blocks)" "$(printf '%s\n' "${first[@]}" | median)"
printf '%-34s %7.3f s   (%s; %s block request)\n' "update, one block changed" "$(printf '%s\n' "${update[@]}" | median)" "$out" "$objects"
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
fi
