#!/usr/bin/python3
"""Builds the benchmark model and sentences with testdata/static_jp/make_fixtures.py --bench, runs
bench_embed_static_jp on them, then a plain Python reference of the same model (spm ids, numpy
mean and unit length, per sentence), checks that both give the same vectors within 1e-5 and
prints the reference's sentences/s and the ratio.
  run_bench.py <bench_embed_static_jp binary> <work folder>"""
import json
import os
import struct
import subprocess
import sys
import time

import numpy as np
import sentencepiece as spm

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "testdata", "static_jp", "make_fixtures.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import make_fixtures  # noqa: E402


def main():
    binary, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if not os.path.exists(os.path.join(work, "sentences.txt")):
        subprocess.run(["/usr/bin/python3", SCRIPT, work, "--bench"], check=True)
    model_dir = os.path.join(work, "model")
    sentences = os.path.join(work, "sentences.txt")
    vectors_file = os.path.join(work, "vectors.f32")
    out = subprocess.run([binary, model_dir, sentences, vectors_file], check=True,
                         capture_output=True, text=True).stdout
    sys.stdout.write(out)
    ours16 = float(next(l for l in out.splitlines() if l.startswith("static_embedder_batch16"))
                   .split()[1])

    lines = open(sentences, encoding="utf-8").read().split("\n")[:-1]
    sp = spm.SentencePieceProcessor(model_file=os.path.join(work, "bench.model"))
    raw = open(os.path.join(model_dir, "model.safetensors"), "rb").read()
    n = struct.unpack("<Q", raw[:8])[0]
    meta = json.loads(raw[8:8 + n])["embedding.weight"]
    b, e = meta["data_offsets"]
    matrix = np.frombuffer(raw[8 + n + b:8 + n + e], dtype=np.float32).reshape(meta["shape"])

    start = time.perf_counter()
    ref = make_fixtures.reference_vectors(sp, matrix, lines)
    seconds = time.perf_counter() - start
    ref_rate = len(lines) / seconds

    ours = np.fromfile(vectors_file, dtype=np.float32).reshape(len(lines), matrix.shape[1])
    diff = float(np.max(np.abs(ours - np.stack(ref))))
    print("reference: %.0f sentences/s" % ref_rate)
    print("max_abs_difference: %.2e" % diff)
    print("ratio_batch16: %.2f x" % (ours16 / ref_rate))
    if diff > 1e-5:
        print("vectors differ from the reference", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
