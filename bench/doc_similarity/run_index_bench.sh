#!/usr/bin/env bash
# Runs bench_doc_similarity_index with a folder of 1,000 .docx documents made by the fixture
# script (kept in the work folder for later runs).
#   bench/doc_similarity/run_index_bench.sh <bench_doc_similarity_index> <work folder>
set -euo pipefail
program=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
if [ ! -f "$work/docx/contract-0999.docx" ]; then
  /usr/bin/python3 "$here/../../testdata/doc_similarity/make_folders.py" --bench-docx "$work/docx" 1000
fi
exec "$program" "$work" "$work/docx"
