# Sourced by the start benchmarks. serve_release WORK FEED_JSON CORE_LAUNCHER COPY: the
# feed server with its state in WORK/server, and release 25 served at the origin that
# FEED_JSON (beside an end-to-end build of the program) names, its core launcher a copy
# of CORE_LAUNCHER at COPY padded to LAUNCHER_BYTES (default 33554432; 0: as it is;
# trailing bytes leave a program runnable). Sets server_pid, feed_pid, origin and ca;
# the feed stays up while descriptor 3 is open.
serve_release() {
  local work=$1 feed_json=$2 launcher=$3 copy=$4
  python3 tests/support/feed_server.py --state "$work/server" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do [ -s "$work/server/control.port" ] && break; sleep 0.05; done
  ca="$work/server/certs/ca.pem"
  origin=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["origin"])' "$feed_json")
  cp "$launcher" "$copy"
  local bytes=${LAUNCHER_BYTES:-33554432}
  [ "$bytes" -eq 0 ] || truncate -s "$bytes" "$copy"
  rm -f "$work/feed.in" && mkfifo "$work/feed.in"
  python3 tests/e2e/local_feed.py "$(cat "$work/server/control.port")" "$feed_json" "$copy" \
    <"$work/feed.in" >"$work/feed.out" 2>&1 &
  feed_pid=$!
  exec 3>"$work/feed.in"
  for _ in $(seq 600); do grep -q '^ready' "$work/feed.out" 2>/dev/null && break; sleep 0.05; done
  grep -q '^ready' "$work/feed.out" || { cat "$work/feed.out"; return 1; }
}

# Ends what serve_release started, when it did.
server_pid="" feed_pid=""
stop_release() {
  [ -n "$feed_pid" ] && kill "$feed_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null || true
}
