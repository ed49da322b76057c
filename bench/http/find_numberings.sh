#!/usr/bin/env bash
# POST /find-numberings with 10,000 contract paragraphs built as bench_numbering_matcher builds
# them, and in the same run the in-process engine call and the writing of its answer. ROUNDS
# rounds alternate REPEAT requests with one run of the in-process bench: its figures differ from
# one process to the next by up to half (where its memory lies), so each round has a fresh one.
# Prints each round's figures, then the medians over the rounds: "http: <ms> ms",
# "in-process find: <ms> ms", "in-process answer: <ms> ms" and
# "answer share of the route: <percent> %" (the median of the rounds' shares).
#   find_numberings.sh [tavu_server] [bench_numbering_matcher]    (ROUNDS=5, REPEAT=5, PORT)
set -euo pipefail
bin=${1:-build/src/server/tavu_server/tavu_server}
bench=${2:-build/bench/numbering_matcher/bench_numbering_matcher}
repeat=${REPEAT:-5}
rounds=${ROUNDS:-5}
work=$(mktemp -d)
. "$(dirname "$0")/server.sh"
start_server "$bin"
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT

# The paragraphs of the in-process bench: every fifth opens an article, half cite others.
python3 - "$work/body.json" <<'PY'
import json, random, sys
bodies = ["甲は、乙に対し、本契約に定める条件に従い、業務を委託し、乙はこれを受託する。",
          "乙は、前項の規定により通知を受けたときは、速やかに甲に報告しなければならない。",
          "本契約の有効期間は、締結の日から一年間とし、期間満了の一箇月前までに申出がないときは更新する。",
          "甲及び乙は、相手方の書面による承諾なく、本契約上の地位を第三者に譲渡してはならない。"]
rnd = random.Random(1)
paragraphs = []
for i in range(10000):
    article = i // 5 + 1
    text = (f"第{article}条（目的）　" if i % 5 == 0 else "") + bodies[rnd.randrange(4)]
    if rnd.randrange(2) == 0:
        text += (f"第{1 + rnd.randrange(50)}条第{1 + rnd.randrange(3)}項第一号、第二号及び第三号、"
                 "前条並びに別紙第2条の定めによる。")
    paragraphs.append({"id": f"p{i}", "text": text, "parse_branch": True,
                       "context": {"jou": {"number": {"text": f"第{article}条", "num": article},
                                           "is_jou": True},
                                   "kou": {"number": {"text": "第1項", "num": 1}}}})
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump({"locale": "auto", "resolution_policy": "strict", "include_classifications": True,
               "paragraphs": paragraphs}, f, ensure_ascii=False, separators=(",", ":"))
PY
post() {
  curl -sS -o "$work/answer" -w '%{time_total}\n' -H "Authorization: Bearer $nonce" \
    -H 'Content-Type: application/json' --data-binary "@$work/body.json" \
    "http://127.0.0.1:$port/find-numberings"
  grep -q '^{"status":"success"' "$work/answer" || { echo "failed: $(head -c 200 "$work/answer")" >&2; exit 1; }
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "load: $(uptime | sed 's/.*load average: //')"
post >/dev/null
for round in $(seq "$rounds"); do
  http=$(for _ in $(seq "$repeat"); do post | awk '{printf "%.1f\n", $1 * 1000}'; done | median)
  local=$("$bench" --benchmark_filter='^BM_FindNumberings(Answer)?/' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
  find_ms=$(awk -F, '$1 ~ /^"BM_FindNumberings\/real_time_median"/ {print $3}' <<<"$local")
  answer_ms=$(awk -F, '$1 ~ /^"BM_FindNumberingsAnswer\/real_time_median"/ {print $3}' <<<"$local")
  share=$(awk -v a="$answer_ms" -v h="$http" 'BEGIN {printf "%.1f", a / h * 100}')
  printf 'round %d: http %s ms, find %.1f ms, answer %.1f ms, share %s %%\n' \
    "$round" "$http" "$find_ms" "$answer_ms" "$share"
  echo "$http $find_ms $answer_ms $share" >>"$work/rounds"
done
column_median() { awk -v c="$1" '{print $c}' "$work/rounds" | median; }
echo "http: $(column_median 1) ms"
echo "in-process find: $(column_median 2) ms"
echo "in-process answer: $(column_median 3) ms"
echo "answer share of the route: $(column_median 4) %"
echo "load: $(uptime | sed 's/.*load average: //')"
