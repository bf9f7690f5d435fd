#!/usr/bin/env bash
# orvane-feed publish and upload against the plain tools that do the same work:
#   1. publish of a game folder (GAME_MIB MiB in all, one file of BIG_MIB MiB, the
#      rest in small files) as a first release into an empty feed folder
#      vs  openssl dgst -sha256 of every file + cp -r of the folder + sync;
#   2. upload of that feed folder to an empty rclone remote (a local folder, and
#      rclone's own WebDAV server on loopback)  vs  rclone copy of the same folder to
#      the same kind of remote; and the bytes each sent. The upload's cost over the
#      copy is its own checks: the remote's release read, and every file hashed
#      against release.json while rclone sends the ones hashed before.
# Prints the median wall time of each over RUNS runs (default 5), taken in turns, and
# the ratio of the medians. Asserts nothing. An argument "1", "2" (the local folder) or
# "3" (WebDAV, and the bytes) runs only those parts. Defaults: a game of about 2.4 GiB with one
# 2 GiB file (GAME_MIB=2458 BIG_MIB=2048); needs three times that in WORK.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
sections=${1:-123}
game_mib=${GAME_MIB:-2458}
big_mib=${BIG_MIB:-2048}
tool="$root/build/native/orvane-feed"
[ -x "$tool" ] || { cmake --preset native >/dev/null && cmake --build --preset native --target tool_feed >/dev/null; }
command -v rclone >/dev/null || { echo "publish.sh: rclone is missing (scripts/setup installs it)" >&2; exit 1; }

work=${WORK:-$root/build/bench-publish}
rm -rf "$work" && mkdir -p "$work"/{game,launchers}
dav_pid=""
cleanup() { [ -n "$dav_pid" ] && kill "$dav_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
# rclone reads nothing of the user's own configuration.
export RCLONE_CONFIG="$work/rclone.conf"
: >"$RCLONE_CONFIG"

# The game: its required files, one big file, and small files for the rest (1 MiB each).
required=$(sed -n '/kRequiredFiles = {/,/};/p' "$root/launcher/release.cpp" | grep -o '"[^"]*"' | tr -d '"')
for p in $required; do mkdir -p "$work/game/$(dirname "$p")"; printf 'content of %s\n' "$p" >"$work/game/$p"; done
head -c $((big_mib << 20)) /dev/urandom >"$work/game/data.grf"
mkdir -p "$work/game/sprite"
for ((i = 0; i < game_mib - big_mib; i++)); do head -c $((1 << 20)) /dev/urandom >"$work/game/sprite/s$i.spr"; done
for name in Orvane-Core-darwin-arm64 Orvane-Core-darwin-amd64 Orvane-Core-windows-386.exe Orvane-Core-windows-amd64.exe; do
  head -c 4096 /dev/urandom >"$work/launchers/$name"
done
"$tool" keygen "$work/feed.key" >/dev/null
key_hex=$("$tool" public "$work/feed.key" | sed -n 's/^ORVANE_FEED_KEY_HEX=//p')
launchers=()
for f in "$work"/launchers/*; do launchers+=(--launcher "$f"); done
sync

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# Runs "$@" once and prints its wall time in seconds.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

publish_run() {
  rm -rf "$work/feed" && sync
  timed "$tool" publish --key "$work/feed.key" --feed "$work/feed" --from "$work/game" --release 30 --notice bench "${launchers[@]}"
}
anchor_run() {
  rm -rf "$work/copy" && sync
  timed sh -c "cd '$work/game' && find . -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null && cp -r '$work/game' '$work/copy' && sync"
}

pairs() {  # name A-function B-function
  local a=() b=()
  for ((r = 0; r < runs; r++)); do a+=("$($2)"); b+=("$($3)"); done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-44s %8.2f s   anchor %8.2f s   ratio %.2fx\n' "$1" "$ma" "$mb" "$(echo "$ma / $mb" | bc -l)"
}

echo "game: $(du -sm "$work/game" | cut -f1) MiB in $(find "$work/game" -type f | wc -l) files, one of $big_mib MiB; $runs runs each"
[[ "$sections" == *1* ]] && pairs "publish  vs  openssl dgst + cp + sync" publish_run anchor_run
[[ "$sections" == *[23]* ]] || exit 0

# The feed to upload: the last publish's.
[ -f "$work/feed/release.json" ] || publish_run >/dev/null
feed_bytes=$(du -sb "$work/feed" | cut -f1)

upload_local() { rm -rf "$work/remote" && sync; timed "$tool" upload --key-hex "$key_hex" "$work/feed" "$work/remote"; }
copy_local() { rm -rf "$work/remote" && sync; timed rclone copy "$work/feed" "$work/remote"; }
[[ "$sections" == *2* ]] && pairs "upload  vs  rclone copy (local folder)" upload_local copy_local
[[ "$sections" == *3* ]] || exit 0

dav_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/dav"
rclone serve webdav "$work/dav" --addr "127.0.0.1:$dav_port" >"$work/dav.log" 2>&1 &
dav_pid=$!
export RCLONE_CONFIG_BENCHDAV_TYPE=webdav RCLONE_CONFIG_BENCHDAV_URL="http://127.0.0.1:$dav_port" RCLONE_CONFIG_BENCHDAV_VENDOR=other
for _ in $(seq 100); do rclone lsf benchdav: >/dev/null 2>&1 && break; sleep 0.1; done
# A folder of a new name for each run: the server keeps a cache of what it served, so
# a name removed behind its back would still look there to it.
upload_dav() { rm -rf "$work/dav"/* && sync; timed "$tool" upload --key-hex "$key_hex" "$work/feed" "benchdav:u$(date +%s%N)"; }
copy_dav() { rm -rf "$work/dav"/* && sync; timed rclone copy "$work/feed" "benchdav:c$(date +%s%N)"; }
pairs "upload  vs  rclone copy (WebDAV on loopback)" upload_dav copy_dav

# Bytes: what each sent to an empty remote (the upload's own count, and rclone's).
rm -rf "$work/dav"/*
sent=$("$tool" upload --key-hex "$key_hex" "$work/feed" benchdav:bytes-u --json | python3 -c 'import json,sys; print([j for j in map(json.loads, sys.stdin) if j["type"]=="summary"][0]["sent"]["bytes"])')
rm -rf "$work/dav"/*
copied=$(rclone copy "$work/feed" benchdav:bytes-c --use-json-log -v 2>&1 |
  python3 -c 'import json,sys; print([json.loads(l) for l in sys.stdin if "\"stats\"" in l][-1]["stats"]["bytes"])')
echo "bytes: feed folder $feed_bytes; upload sent $sent; rclone copy: ${copied:-?}"
