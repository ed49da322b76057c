#!/usr/bin/env bash
# Runs MeCab (Debian's mecab with mecab-ipadic-utf8, the whole process writing its full output)
# and each given bench_analyser on the same file, in turns, ROUNDS rounds (5 unless set), and
# prints the median figures of each with their range (for memory the highest) and the ratio of
# the medians to MeCab's. Like the
# bench's figures, MeCab's is over processor time (user and system), so a busy machine skews
# neither much; pin the whole run to one core for figures that compare.
# Usage: taskset -c 3 compare-mecab.sh FILE BENCH_ANALYSER...
# A corpus: python3 bench/analyser/japanese_text.py corpus /tmp/corpus.txt
set -euo pipefail
file=$1
shift
rounds=${ROUNDS:-5}
dic=/var/lib/mecab/dic/ipadic-utf8
[ -d "$dic" ] || { echo "$dic is missing: apt-get install mecab mecab-ipadic-utf8" >&2; exit 1; }
bytes=$(grep -v '^$' "$file" | tr -d '\n' | wc -c)

# "median lowest highest" of the figures, one a line.
stats() {
  grep . | sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
}
highest() { grep . | sort -g | tail -1; }
declare -A figures
for ((round = 1; round <= rounds; ++round)); do
  cpu=$( { TIMEFORMAT='%U %S'; time mecab -d "$dic" "$file" > /dev/null; } 2>&1 )
  figures[mecab]+="$(echo "$bytes / (${cpu% *} + ${cpu#* }) / 1000000" | bc -l)"$'\n'
  for b in "$@"; do
    out=$("$b" "$file")
    figures["$b throughput"]+="$(sed -n 's/^throughput: \([0-9.]*\).*/\1/p' <<< "$out")"$'\n'
    figures["$b tokenizer"]+="$(sed -n 's/^tokenizer throughput: \([0-9.]*\).*/\1/p' <<< "$out")"$'\n'
    figures["$b peak"]+="$(sed -n 's/^peak memory: \([0-9.]*\).*/\1/p' <<< "$out")"$'\n'
  done
done
read -r mecab mecab_lo mecab_hi <<< "$(stats <<< "${figures[mecab]}")"
printf 'input: %d bytes, %d rounds, medians (range)\nmecab throughput: %.2f MB/s (%.2f-%.2f)\n' \
  "$bytes" "$rounds" "$mecab" "$mecab_lo" "$mecab_hi"
for b in "$@"; do
  read -r t t_lo t_hi <<< "$(stats <<< "${figures[$b throughput]}")"
  read -r k k_lo k_hi <<< "$(stats <<< "${figures[$b tokenizer]}")"
  m=$(highest <<< "${figures[$b peak]}")
  printf '%s\n  throughput: %.2f MB/s (%.2f-%.2f), %.2fx mecab\n' \
    "$b" "$t" "$t_lo" "$t_hi" "$(echo "$t / $mecab" | bc -l)"
  printf '  tokenizer throughput: %.2f MB/s (%.2f-%.2f), %.2fx mecab\n  peak memory: %s MB\n' \
    "$k" "$k_lo" "$k_hi" "$(echo "$k / $mecab" | bc -l)" "$m"
done
