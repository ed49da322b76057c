#!/usr/bin/env bash
# POST /search against ripgrep on the same tree: 10,000 .txt files (122 MB, made by
# make_search_tree.py), pattern "indemnification", ignoring letter case and not. Each round runs
# the route and `rg -F [-i] -c` once, alternating; the figures are the medians of the rounds (the
# files are read once first so that both read from the page cache).
# Prints "<case> search: <ms> ms", "<case> rg: <ms> ms" and "<case> ratio: <search / rg>", and
# the processor time of each per run ("<case> search cpu", "<case> rg cpu"), steadier than the
# wall time on a busy machine.
#   search_rg.sh [tavu_server]    (ROUNDS=7, TREE=folder to keep the tree in between runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-build/src/server/tavu_server/tavu_server}
rounds=${ROUNDS:-7}
tree=${TREE:-}
scratch=$(mktemp -d)
trap 'kill ${pid:-} 2>/dev/null; rm -rf "$scratch"' EXIT
if [[ -z $tree ]]; then tree=$scratch/tree; fi
[[ -d $tree ]] || /usr/bin/python3 "$here/make_search_tree.py" "$tree"
tree=$(cd "$tree" && pwd)
source "$here/server.sh"
start_server "$bin"

now() { date +%s%N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }  # the server's user + system time
echo "load: $(uptime | sed 's/.*load average: //')"
rg -F -c -j"$(nproc)" zzzz "$tree" >/dev/null || true  # into the page cache
for mode in folded exact; do
  ci=$([[ $mode == folded ]] && echo true || echo false)
  flag=$([[ $mode == folded ]] && echo -i || echo)
  body=$scratch/$mode.json
  printf '{"searchId":"%s","pattern":"indemnification","paths":["%s"],"options":{"caseInsensitive":%s,"maxDepth":10,"extensions":["txt"]}}' \
    "$mode" "$tree" "$ci" >"$body"
  hits=$(post /search "$body" | grep -o '"filePath"' | wc -l)
  rg_hits=$(rg -F $flag -c indemnification "$tree" | wc -l)
  echo "$mode files with a match: search $hits, rg $rg_hits"
  : >"$scratch/search.$mode"
  : >"$scratch/rg.$mode"
  : >"$scratch/rgcpu.$mode"
  ticks0=$(cpu_ticks)
  for _ in $(seq "$rounds"); do
    t0=$(now); post /search "$body" >/dev/null; t1=$(now)
    /usr/bin/time -a -o "$scratch/rgcpu.$mode" -f "%U %S" rg -F $flag -c indemnification "$tree" >/dev/null
    t2=$(now)
    echo $(( (t1 - t0) / 1000 )) >>"$scratch/search.$mode"
    echo $(( (t2 - t1) / 1000 )) >>"$scratch/rg.$mode"
  done
  search_cpu=$(awk -v t="$(( $(cpu_ticks) - ticks0 ))" -v n="$rounds" -v hz="$(getconf CLK_TCK)" \
    'BEGIN {print t / hz / n * 1e3}')
  rg_cpu=$(awk -v n="$rounds" '{t += $1 + $2} END {print t / n * 1e3}' "$scratch/rgcpu.$mode")
  s=$(median <"$scratch/search.$mode")
  r=$(median <"$scratch/rg.$mode")
  awk -v m="$mode" -v s="$s" -v r="$r" -v sc="$search_cpu" -v rc="$rg_cpu" 'BEGIN {
    printf "%s search: %.1f ms\n%s rg: %.1f ms\n%s ratio: %.2f\n", m, s / 1e3, m, r / 1e3, m, s / r
    printf "%s search cpu: %.0f ms\n%s rg cpu: %.0f ms\n", m, sc, m, rc }'
done
echo "load: $(uptime | sed 's/.*load average: //')"
