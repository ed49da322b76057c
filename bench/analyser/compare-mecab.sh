#!/usr/bin/env bash
# Runs MeCab (Debian's mecab with mecab-ipadic-utf8, the whole process writing its full output)
# and each given bench_analyser on the same file, in turns, ROUNDS rounds (5 unless set), and
# prints the median figures of each with their range (for memory the highest) and the ratio of
# the medians to MeCab's. Figures swing between rounds on a shared machine, while the ratios
# taken within one round hold steady, so it also prints the median of the per-round ratios:
# each build to MeCab of the same round, and each build to the first one given. Like the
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
ratio() { echo "$1 / $2" | bc -l; }
declare -A figures
for ((round = 1; round <= rounds; ++round)); do
  cpu=$( { TIMEFORMAT='%U %S'; time mecab -d "$dic" "$file" > /dev/null; } 2>&1 )
  m=$(echo "$bytes / (${cpu% *} + ${cpu#* }) / 1000000" | bc -l)
  figures[mecab]+="$m"$'\n'
  first_t='' first_k=''
  for b in "$@"; do
    out=$("$b" "$file")
    t=$(sed -n 's/^throughput: \([0-9.]*\).*/\1/p' <<< "$out")
    k=$(sed -n 's/^tokenizer throughput: \([0-9.]*\).*/\1/p' <<< "$out")
    : "${first_t:=$t}" "${first_k:=$k}"
    figures["$b throughput"]+="$t"$'\n'
    figures["$b tokenizer"]+="$k"$'\n'
    figures["$b peak"]+="$(sed -n 's/^peak memory: \([0-9.]*\).*/\1/p' <<< "$out")"$'\n'
    figures["$b throughput/mecab"]+="$(ratio "$t" "$m")"$'\n'
    figures["$b tokenizer/mecab"]+="$(ratio "$k" "$m")"$'\n'
    figures["$b throughput/first"]+="$(ratio "$t" "$first_t")"$'\n'
    figures["$b tokenizer/first"]+="$(ratio "$k" "$first_k")"$'\n'
  done
done
# "median (lowest-highest)" of the per-round ratios named by `key`.
paired() {
  read -r r r_lo r_hi <<< "$(stats <<< "${figures[$1]}")"
  printf '%.3f (%.3f-%.3f)' "$r" "$r_lo" "$r_hi"
}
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
  printf '  per-round ratio, throughput: to mecab %s, to %s %s\n' \
    "$(paired "$b throughput/mecab")" "$1" "$(paired "$b throughput/first")"
  printf '  per-round ratio, tokenizer throughput: to mecab %s, to %s %s\n' \
    "$(paired "$b tokenizer/mecab")" "$1" "$(paired "$b tokenizer/first")"
done
