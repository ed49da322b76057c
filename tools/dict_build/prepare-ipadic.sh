#!/bin/sh
# prepare-ipadic.sh SOURCE_DIR OUT_DIR: turns Debian's mecab-ipadic sources (EUC-JP) into the
# four UTF-8 inputs of tavu-dict-build: lexicon.csv (every *.csv in byte order of file names),
# matrix.def, char.def and unk.def.
#
# Two lines of Debian's lexicon differ from the IPADIC 2.7.0 release our dictionary is pinned
# to, and are put back: the 令和 entry that Debian added to Noun.proper.csv is dropped, and
# the Symbol.csv dash that Debian's conversion reads as U+2015 is the release's U+2014 (the
# compiler then adds its own U+2015 entry).
set -eu
src=$1
out=$2
mkdir -p "$out"
export LC_ALL=C
for f in $(ls "$src"/*.csv | sort); do
  iconv -f EUC-JP -t UTF-8 "$f"
done |
  grep -v -x -F '令和,1288,1288,5904,名詞,固有名詞,一般,*,*,*,令和,レイワ,レイワ' |
  sed 's/^―,5,5,3970,記号,一般,\*,\*,\*,\*,―,―,―$/—,5,5,3970,記号,一般,*,*,*,*,—,—,—/' \
    >"$out/lexicon.csv.tmp"
mv "$out/lexicon.csv.tmp" "$out/lexicon.csv"
for f in matrix.def char.def unk.def; do
  iconv -f EUC-JP -t UTF-8 "$src/$f" >"$out/$f.tmp"
  mv "$out/$f.tmp" "$out/$f"
done
