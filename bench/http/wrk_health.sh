#!/usr/bin/env bash
# Load on the HTTP layer: wrk against POST /health and an unknown guarded path, 5 s each at 1 and
# 64 connections. Prints "<case>: <requests/s> req/s, p99 <latency>".
set -euo pipefail
bin=${1:-build/src/server/tavu_server/tavu_server}
port=${PORT:-50111}
out=$(mktemp)
"$bin" "$port" >"$out" 2>/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out" "$out.lua"' EXIT
for _ in $(seq 100); do grep -q TAVU_SERVER_NONCE "$out" && break; sleep 0.05; done
sleep 0.2
nonce=$(sed -n 's/^TAVU_SERVER_NONCE=//p' "$out")
cat >"$out.lua" <<LUA
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer ${nonce}"
LUA
for conns in 1 64; do
  for path in /health /no-such-route; do
    res=$(wrk -t"$(( conns < 2 ? 1 : 2 ))" -c"$conns" -d5s --latency -s "$out.lua" "http://127.0.0.1:$port$path")
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$res")
    p99=$(awk '$1=="99%" {print $2}' <<<"$res")
    echo "$path c=$conns: $rps req/s, p99 $p99"
  done
done
