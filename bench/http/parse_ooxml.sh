#!/usr/bin/env bash
# POST /parse-ooxml against the in-process reader in the same run.
# Time: .docx files of 1,000 to 50,000 paragraphs (bench/http/make_docx.py), each read REPEAT
# times over HTTP (curl, request to last answer byte) and by bench_ooxml_parser; prints
# "http <n> paragraphs: <ms> ms", "in-process <n> paragraphs: <ms> ms" and
# "ratio <n> paragraphs: <x> x" from the medians, and the same for processor time ("cpu": the
# server's mean per request, the bench's median reading), the steadier figure on a busy machine.
# Memory, first, on the fresh server: files of 10 and 100 MB document.xml; before each request
# the server's peak resident size is reset (/proc/PID/clear_refs), so "peak" is that request's,
# "after" the resident size once it has answered, and "peak over document.xml" the growth during
# the request per byte.
#   parse_ooxml.sh [tavu_server] [bench_ooxml_parser]    (REPEAT=5, SIZES, MEMORY_MB, PORT)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-build/src/server/tavu_server/tavu_server}
bench=${2:-build/bench/ooxml_parser/bench_ooxml_parser}
repeat=${REPEAT:-5}
sizes=${SIZES:-1000 5000 10000 20000 50000}
memory_mb=${MEMORY_MB:-10 100}
work=$(mktemp -d)
. "$(dirname "$0")/server.sh"
start_server "$bin"
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT

post() {  # docx -> seconds to the last byte of the answer
  curl -sS -o "$work/answer" -w '%{time_total}' -H "Authorization: Bearer $nonce" \
    -H 'Content-Type: application/json' --data-binary "{\"file_path\":\"$1\"}" \
    "http://127.0.0.1:$port/parse-ooxml"
  grep -q '^{"status":"success"' "$work/answer" || { echo "failed: $(head -c 200 "$work/answer")" >&2; exit 1; }
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# The server's user and system time in nanoseconds, threads that have ended included.
cpu_ns() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.0f", ($14 + $15) * 1e9 / hz}' "/proc/$pid/stat"; }
kb() { awk -v k="$1:" '$1==k {print $2}' "/proc/$pid/status"; }

echo "load: $(uptime | sed 's/.*load average: //')"
for mb in $memory_mb; do
  python3 "$here/make_docx.py" "$work/m$mb.docx" --mb "$mb"
  xml_bytes=$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo("word/document.xml").file_size)' "$work/m$mb.docx")
  before=$(kb VmRSS)
  echo 5 >"/proc/$pid/clear_refs"
  ms=$(post "$work/m$mb.docx" | awk '{printf "%.0f", $1 * 1000}')
  peak=$(kb VmHWM)
  after=$(kb VmRSS)
  echo "document.xml $mb MB request: $ms ms"
  echo "document.xml $mb MB peak: $(( peak / 1024 )) MB"
  echo "document.xml $mb MB after request: $(( after / 1024 )) MB"
  awk -v mb="$mb" -v p="$peak" -v b="$before" -v x="$xml_bytes" \
    'BEGIN {printf "document.xml %s MB peak over document.xml: %.1f x\n", mb, (p - b) * 1024 / x}'
  rm -f "$work/m$mb.docx"
done
for n in $sizes; do
  python3 "$here/make_docx.py" "$work/p$n.docx" --paragraphs "$n"
  post "$work/p$n.docx" >/dev/null  # warms the pool and the page cache
  # HTTP and in-process readings alternate, so that both meet the same load of the machine.
  : >"$work/http"; : >"$work/local"
  cpu_before=$(cpu_ns)
  for _ in $(seq "$repeat"); do
    post "$work/p$n.docx" | awk '{printf "%.1f\n", $1 * 1000}' >>"$work/http"
    "$bench" "$work/p$n.docx" | awk '$1=="read:" {w=$2} $1=="read" && $2=="cpu:" {c=$3} END {print w, c}' >>"$work/local"
  done
  http=$(median <"$work/http")
  http_cpu=$(awk -v a="$cpu_before" -v b="$(cpu_ns)" -v r="$repeat" 'BEGIN {printf "%.1f", (b - a) / r / 1e6}')
  local_ms=$(awk '{print $1}' "$work/local" | median)
  local_cpu=$(awk '{print $2}' "$work/local" | median)
  echo "http $n paragraphs: $http ms"
  echo "in-process $n paragraphs: $local_ms ms"
  awk -v n="$n" -v h="$http" -v l="$local_ms" 'BEGIN {printf "ratio %s paragraphs: %.2f x\n", n, h / l}'
  echo "http cpu $n paragraphs: $http_cpu ms"
  echo "in-process cpu $n paragraphs: $local_cpu ms"
  awk -v n="$n" -v h="$http_cpu" -v l="$local_cpu" 'BEGIN {printf "cpu ratio %s paragraphs: %.2f x\n", n, h / l}'
  rm -f "$work/p$n.docx"
done

echo "load: $(uptime | sed 's/.*load average: //')"
