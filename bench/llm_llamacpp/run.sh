#!/usr/bin/env bash
# Builds llama-bench (build-llama-bench) in a temporary folder, then runs bench_llm_llamacpp
# against it on the generated bench model or the given GGUF.
# Usage: bench/llm_llamacpp/run.sh [BUILD] [THREADS] [MODEL.gguf]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
threads="${2:-4}"
model="${3:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/llama-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
llama_bench="$(bench/llm_llamacpp/build-llama-bench "$work")"

if [ -z "$model" ]; then
  model="$work/bench.gguf"
  "$build/tools/gguf_gen/gguf_gen" "$model" --bench
fi
"$build/bench/llm_llamacpp/bench_llm_llamacpp" --llama-bench "$llama_bench" \
  --threads "$threads" "$model"
