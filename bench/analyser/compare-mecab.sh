#!/usr/bin/env bash
# Runs MeCab (Debian's mecab with mecab-ipadic-utf8, the whole process writing its full output)
# and each given bench_analyser on the same file, in turns, three rounds, and prints the best
# figures of each (for memory the highest) with the ratio to MeCab. Like the bench's figures,
# MeCab's is over processor time (user and system), so a busy machine skews neither.
# Usage: compare-mecab.sh FILE BENCH_ANALYSER...
# A corpus: python3 bench/analyser/japanese_text.py corpus /tmp/corpus.txt
set -euo pipefail
file=$1
shift
dic=/var/lib/mecab/dic/ipadic-utf8
[ -d "$dic" ] || { echo "$dic is missing: apt-get install mecab mecab-ipadic-utf8" >&2; exit 1; }
bytes=$(grep -v '^$' "$file" | tr -d '\n' | wc -c)

best() { grep . | sort -g | tail -1; }
declare -A figures
for round in 1 2 3; do
  cpu=$( { TIMEFORMAT='%U %S'; time mecab -d "$dic" "$file" > /dev/null; } 2>&1 )
  figures[mecab]+="$(echo "$bytes / (${cpu% *} + ${cpu#* }) / 1000000" | bc -l)"$'\n'
  for b in "$@"; do
    out=$("$b" "$file")
    figures["$b throughput"]+="$(sed -n 's/^throughput: \([0-9.]*\).*/\1/p' <<< "$out")"$'\n'
    figures["$b tokenizer"]+="$(sed -n 's/^tokenizer throughput: \([0-9.]*\).*/\1/p' <<< "$out")"$'\n'
    figures["$b peak"]+="$(sed -n 's/^peak memory: \([0-9.]*\).*/\1/p' <<< "$out")"$'\n'
  done
done
mecab=$(best <<< "${figures[mecab]}")
printf 'input: %d bytes\nmecab throughput: %.2f MB/s\n' "$bytes" "$mecab"
for b in "$@"; do
  t=$(best <<< "${figures[$b throughput]}")
  k=$(best <<< "${figures[$b tokenizer]}")
  m=$(best <<< "${figures[$b peak]}")
  printf '%s\n  throughput: %.2f MB/s (%.2fx mecab)\n  tokenizer throughput: %.2f MB/s (%.2fx mecab)\n  peak memory: %s MB\n' \
    "$b" "$t" "$(echo "$t / $mecab" | bc -l)" "$k" "$(echo "$k / $mecab" | bc -l)" "$m"
done
