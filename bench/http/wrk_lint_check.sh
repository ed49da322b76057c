#!/usr/bin/env bash
# Load on POST /lint/check: wrk sends the contract of bench/lint_check (one text per line) at 1, 4
# and 16 connections, then the in-process bench runs the same engine call, and the HTTP and JSON
# overhead is the share of in-process throughput that the route loses.
# "edited": every request changes the first text (a revision mark), so each one is really checked;
# "repeated": the same texts each time, answered from the linter's memo of its last check.
# Prints "<case>: <requests/s> req/s, p99 <latency>, server cpu <ms> ms/req, runqueue wait <ms>
# ms/req" and "<case> overhead: <percent> %" against the in-process figure of the same case (at 4
# and 16 connections also against as many threads checking in process), how far 4
# connections scale over 1, and at one connection how the overhead splits into the cost of a
# request without a check (the repeated case) and a check that runs slower in the server. On a
# busy machine the CPU time per request ("cpu overhead") is the steadier comparison, and the
# runqueue wait (the time the server's threads were ready to run but had no core) tells lost
# cores from a lock: "scaling ... less the runqueue wait" is the scaling with that time taken out
# of each request's.
# Needs wrk and python3.
#   wrk_lint_check.sh [tavu_server] [bench_lint_check]    (DURATION=10s, PORT=free one)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-build/src/server/tavu_server/tavu_server}
bench=${2:-build/bench/lint_check/bench_lint_check}
contract=$here/../lint_check/contract.txt
duration=${DURATION:-10s}
out=$(mktemp)
. "$(dirname "$0")/server.sh"
start_server "$bin"
trap 'kill $pid 2>/dev/null; rm -f "$out" "$out.lua" "$out.json"' EXIT

# The body with the places of the lint id and of the revision mark.
python3 - "$contract" "$out.json" <<'PY'
import json, sys
texts = open(sys.argv[1], encoding="utf-8").read().splitlines()
texts[0] += "（改訂@REV@）"
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump({"lintId": "@ID@", "texts": texts}, f, ensure_ascii=False, separators=(",", ":"))
PY
cat >"$out.lua" <<LUA
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer ${nonce}"
wrk.headers["Content-Type"] = "application/json"
local f = assert(io.open("$out.json", "rb"))
local template = f:read("*a")
f:close()
local id_at = template:find("@ID@", 1, true)
local rev_at = template:find("@REV@", 1, true)
local head = template:sub(1, id_at - 1)
local middle = template:sub(id_at + 4, rev_at - 1)
local tail = template:sub(rev_at + 5)

local threads = {}
function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end
function init(args)
  mode, sent, failed = args[1], 0, 0
end
function request()
  sent = sent + 1
  local id = tid .. "-" .. sent
  return wrk.format(nil, nil, nil, head .. id .. middle .. (mode == "edited" and id or "0") .. tail)
end
function response(status, headers, body)
  if status ~= 200 or not body:find('"status":"success"', 1, true) then failed = failed + 1 end
end
function done(summary, latency, requests)
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("failed") end
  io.write("failed: " .. n .. "\n")
end
LUA

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }  # the server's user + system time
# Nanoseconds the server's threads waited on a runqueue, summed over its threads.
runqueue_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{s += $2} END {printf "%.0f\n", s}'; }
run_wrk() {  # mode conns duration
  wrk -t"$(( $2 < 4 ? 1 : 2 ))" -c"$2" -d"$3" --latency -s "$out.lua" \
    "http://127.0.0.1:$port/lint/check" -- "$1"
}
echo "load: $(uptime | sed 's/.*load average: //')"
run_wrk edited 1 2s >/dev/null  # warms the caches and the blocking pool
declare -A http_rps http_cpu http_wait
for mode in edited repeated; do
  for conns in 1 4 16; do
    before=$(cpu_ticks)
    waited=$(runqueue_ns)
    res=$(run_wrk "$mode" "$conns" "$duration")
    ticks=$(( $(cpu_ticks) - before ))
    waited=$(( $(runqueue_ns) - waited ))
    requests=$(awk '/requests in/ {print $1}' <<<"$res")
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$res")
    p99=$(awk '$1=="99%" {print $2}' <<<"$res")
    failed=$(awk '/^failed:/ {print $2}' <<<"$res")
    http_rps[$mode.$conns]=$rps
    http_cpu[$mode.$conns]=$(awk -v t="$ticks" -v n="$requests" -v hz="$(getconf CLK_TCK)" \
      'BEGIN {printf "%.3f", t / hz / n * 1e3}')
    http_wait[$mode.$conns]=$(awk -v w="$waited" -v n="$requests" 'BEGIN {printf "%.3f", w / n / 1e6}')
    echo "$mode c=$conns: $rps req/s, p99 $p99, server cpu ${http_cpu[$mode.$conns]} ms/req," \
      "runqueue wait ${http_wait[$mode.$conns]} ms/req, failed $failed"
  done
done
kill $pid
wait $pid 2>/dev/null || true
trap 'rm -f "$out" "$out.lua" "$out.json"' EXIT

inproc=$("$bench" "$contract")
echo "$inproc" | sed 's/^/in-process /'
overhead() {  # case http_rps base_rps label
  awk -v c="$1" -v h="$2" -v b="$3" -v l="$4" \
    'BEGIN {printf "%s overhead%s: %.1f %%\n", c, l, (1 - h / b) * 100}'
}
direct() { awk -v m="$1" '$1==m && $2=="requests:" {print $3}' <<<"$inproc"; }
threaded() { awk -v n="x$1" '$1=="edited" && $2==n && $3=="requests:" {print $4}' <<<"$inproc"; }
threaded_cpu() { awk -v n="x$1" '$1=="edited" && $2==n && $3=="cpu:" {print $4}' <<<"$inproc"; }
pooled=$(awk '/^edited on the pool requests:/ {print $6}' <<<"$inproc")
cpu=$(awk '/^edited cpu:/ {print $3}' <<<"$inproc")
for mode in edited repeated; do
  for conns in 1 4 16; do
    overhead "$mode c=$conns" "${http_rps[$mode.$conns]}" "$(direct "$mode")" ""
    if [[ $mode == edited ]]; then
      overhead "$mode c=$conns" "${http_rps[$mode.$conns]}" "$pooled" " over the pool figure"
      if [[ $conns != 1 ]]; then
        overhead "$mode c=$conns" "${http_rps[$mode.$conns]}" "$(threaded "$conns")" \
          " over $conns threads in process"
      fi
      awk -v c="$mode c=$conns" -v h="${http_cpu[$mode.$conns]}" -v b="$cpu" \
        'BEGIN {printf "%s cpu overhead: %.1f %%\n", c, (h / b - 1) * 100}'
      if [[ $conns != 1 && -n $(threaded_cpu "$conns") ]]; then
        awk -v c="$mode c=$conns" -v h="${http_cpu[$mode.$conns]}" -v b="$(threaded_cpu "$conns")" \
          -v n="$conns" 'BEGIN {printf "%s cpu overhead over %d threads in process: %.1f %%\n", c, n, (h / b - 1) * 100}'
      fi
    fi
  done
done
# A repeated request is answered from the memo, so its time over HTTP is what the route, its JSON
# and the transport (the client included) add to every request: the least overhead an edited
# check can have at one connection. What the edited figure loses beyond it, the check itself
# lost in the server.
awk -v r="${http_rps[repeated.1]}" -v m="$(direct repeated)" -v h="${http_rps[edited.1]}" \
  -v e="$(direct edited)" 'BEGIN {
    cost = 1 / r - 1 / m; check = 1 / e
    printf "http cost per request (repeated c=1 less the memo answer): %.3f ms\n", cost * 1e3
    printf "edited c=1 overhead floor from that cost: %.1f %%\n", cost / (cost + check) * 100
    printf "edited c=1 check time in the server over in process: %.1f %%\n", \
      ((1 / h - cost) / check - 1) * 100 }'
awk -v a="${http_rps[edited.4]}" -v b="${http_rps[edited.1]}" \
  'BEGIN {printf "edited scaling c=4 over c=1: %.2f x\n", a / b}'
# A request's time at c connections is c / rps; without its runqueue wait, rps would be
# c / (c / rps - wait). That holds while one thread serves a request: a server whose threads
# together waited longer than a request took hands each request on between threads.
awk -v a="${http_rps[edited.4]}" -v b="${http_rps[edited.1]}" -v wa="${http_wait[edited.4]}" \
  -v wb="${http_wait[edited.1]}" 'BEGIN {
    ta = 4 / a - wa / 1e3; tb = 1 / b - wb / 1e3
    if (ta <= 0 || tb <= 0) print "edited scaling c=4 over c=1 less the runqueue wait: n/a" \
      " (the threads waited longer than a request took)"
    else printf "edited scaling c=4 over c=1 less the runqueue wait: %.2f x\n", (4 / ta) / (1 / tb) }'
echo "load: $(uptime | sed 's/.*load average: //')"
