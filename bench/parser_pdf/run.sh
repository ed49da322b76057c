#!/usr/bin/env bash
# Makes the 100-page text PDF with LibreOffice (once) and runs bench_parser_pdf on it.
# Usage: bench/parser_pdf/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
pdf="$build/bench/parser_pdf/contract-100-pages.pdf"
[ -f "$pdf" ] || /usr/bin/python3 "$root/testdata/pdf/make_fixtures.py" --bench "$pdf"
exec "$build/bench/parser_pdf/bench_parser_pdf" "$pdf"
