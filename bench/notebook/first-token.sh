#!/usr/bin/env bash
# Builds llama-bench (bench/llm_llamacpp/build-llama-bench) in a temporary folder, then runs
# bench_notebook --first-token against it on the generated bench model or the given GGUF.
# Usage: bench/notebook/first-token.sh [BUILD] [THREADS] [ASKS] [MODEL.gguf]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
threads="${2:-4}"
asks="${3:-8}"
model="${4:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/llama-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
llama_bench="$(bench/llm_llamacpp/build-llama-bench "$work")"
"$build/bench/notebook/bench_notebook" --first-token --llama-bench "$llama_bench" \
  --threads "$threads" --asks "$asks" ${model:+"$model"}
