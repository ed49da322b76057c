#!/usr/bin/env bash
# Writes the benchmark's 200-page contract, 100-slide deck and 50,000-row workbook with the
# fixture script and runs bench_office_parsers on each. Usage: bench/office_parsers/run.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 testdata/office/make_fixtures.py --bench "$work"
for file in "$work"/bench.docx "$work"/bench.pptx "$work"/bench.xlsx; do
  echo "== $(basename "$file")"
  "$build/bench/office_parsers/bench_office_parsers" "$file"
done
