#!/usr/bin/env bash
# Builds and runs the outbound client benchmark: the client and the curl command against one fake
# peer on loopback, in the same run. Prints "<figure>: <value> <unit>" lines.
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target bench_http_client >/dev/null
exec "$build/bench/http/bench_http_client"
