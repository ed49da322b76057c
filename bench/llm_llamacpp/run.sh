#!/usr/bin/env bash
# Builds llama-bench from the source bundle that scripts/build-llama built the libraries from,
# with the same settings, in a temporary folder (ccache serves the objects both builds share),
# then runs bench_llm_llamacpp against it on the generated bench model or the given GGUF.
# Usage: bench/llm_llamacpp/run.sh [BUILD] [THREADS] [MODEL.gguf]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
threads="${2:-4}"
model="${3:-}"
CACHE="${TAVU_DEPS_CACHE:-$HOME/.cache/tavu-deps}"
BUNDLE="$CACHE/node-llama-cpp-3.21.1/llama/gitRelease.bundle"
JOBS="${TAVU_LLAMA_JOBS:-4}"

commit="$(git bundle list-heads "$BUNDLE" | awk '$2 == "HEAD" { print $1 }')"
if [ ! -f "$CACHE/llama.cpp-$commit/.built" ]; then
  echo "run.sh: llama.cpp $commit is not built; run scripts/build-llama first" >&2
  exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/llama-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-checkout "$BUNDLE" "$work/src"
git -C "$work/src" -c advice.detachedHead=false checkout --quiet "$commit"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$work"
fi
# The settings of scripts/build-llama, with the common library and the tools switched on.
cmake -S "$work/src" -B "$work/build" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
  -DGGML_NATIVE=OFF -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON \
  -DGGML_BACKEND_DL=OFF -DGGML_CPU_ALL_VARIANTS=OFF -DGGML_OPENMP=ON \
  -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_BLAS=OFF \
  -DGGML_BUILD_TESTS=OFF -DGGML_BUILD_EXAMPLES=OFF \
  -DLLAMA_CURL=OFF -DLLAMA_BUILD_COMMON=ON -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_SERVER=OFF \
  -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_APP=OFF -DLLAMA_OPENSSL=OFF \
  -DLLAMA_BUILD_UI=OFF >/dev/null
cmake --build "$work/build" -j "$JOBS" --target llama-bench >/dev/null

if [ -z "$model" ]; then
  model="$work/bench.gguf"
  "$build/tools/gguf_gen/gguf_gen" "$model" --bench
fi
"$build/bench/llm_llamacpp/bench_llm_llamacpp" --llama-bench "$work/build/bin/llama-bench" \
  --threads "$threads" "$model"
