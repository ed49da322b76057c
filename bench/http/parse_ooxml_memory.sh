#!/usr/bin/env bash
# Resident memory of the server over one-at-a-time POST /parse-ooxml requests on a Word file whose
# document.xml is 10 MB (made by make_large_docx.py): the peak after the first request, the
# resident size after the last, and their ratio; the time per request beside it.
# Prints "peak after 1: <MB> MB", "resident after <n>: <MB> MB", "ratio: <x>", the same once the
# server has been idle for SETTLE seconds ("resident <s> s later", "ratio <s> s later"), and
# "request first: <ms> ms", "request median: <ms> ms".
#   parse_ooxml_memory.sh [tavu_server]    (REQUESTS=50, SETTLE=5; the server's environment, such as
#                                           MALLOC_ARENA_MAX or LD_PRELOAD, is passed on)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-build/src/server/tavu_server/tavu_server}
requests=${REQUESTS:-50}
settle=${SETTLE:-5}
scratch=$(mktemp -d)
trap 'kill ${pid:-} 2>/dev/null; rm -rf "$scratch"' EXIT
/usr/bin/python3 "$here/make_large_docx.py" "$scratch/large.docx"
printf '{"file_path":"%s"}' "$scratch/large.docx" >"$scratch/body.json"
source "$here/server.sh"
start_server "$bin"

kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }
: >"$scratch/times"
for i in $(seq "$requests"); do
  t0=$(date +%s%N)
  post /parse-ooxml "$scratch/body.json" >"$scratch/answer"
  [[ $(head -c 20 "$scratch/answer") == '{"status":"success"'* ]] || { echo "request $i failed" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 )) >>"$scratch/times"
  if ((i == 1)); then peak=$(kb VmHWM); first=$(( (t1 - t0) / 1000000 )); fi
done
rss=$(kb VmRSS)
sleep "$settle"
later=$(kb VmRSS)
awk -v p="$peak" -v r="$rss" -v l="$later" -v s="$settle" -v n="$requests" -v f="$first" \
  -v m="$(median <"$scratch/times")" 'BEGIN {
  printf "peak after 1: %.0f MB\nresident after %d: %.0f MB\nratio: %.2f\n", p / 1024, n, r / 1024, r / p
  printf "resident %d s later: %.0f MB\nratio %d s later: %.2f\n", s, l / 1024, s, l / p
  printf "request first: %d ms\nrequest median: %d ms\n", f, m }'
