#!/usr/bin/env python3
"""What one edited text costs in POST /lint/check, by the size of the document around it.

Starts tavu_server, then for each document size (texts made of the contract of bench/lint_check,
each text a line of it with its place appended, so that no two are equal) sends the whole
document once, then ROUNDS times the same document with one text edited (a different text each
round, so that the edit itself is always new). The other texts are answered from the server's
caches; the figure is the median time of an edited request, and its ratio to the smallest
document's. Prints "<n> texts edit: <ms> ms", "<n> texts first: <ms> ms" and
"<n> texts edit ratio: <x>" (against the first size).
  lint_edit.py [tavu_server] [--sizes 10,1000,10000] [--rounds 15]
"""
import argparse
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONTRACT = os.path.join(HERE, "..", "lint_check", "contract.txt")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/src/server/tavu_server/tavu_server")
    ap.add_argument("--sizes", default="10,1000,10000")
    ap.add_argument("--rounds", type=int, default=15)
    args = ap.parse_args()
    lines = [l for l in open(CONTRACT, encoding="utf-8").read().splitlines() if l.strip()]
    port = free_port()
    proc = subprocess.Popen([args.binary, str(port)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    nonce = None
    for line in proc.stdout:
        if line.startswith("TAVU_SERVER_NONCE="):
            nonce = line.strip().split("=", 1)[1]
            break
    for _ in range(600):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            time.sleep(0.05)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    headers = {"Authorization": f"Bearer {nonce}", "Content-Type": "application/json"}

    def check(texts, lint_id):
        body = json.dumps({"lintId": lint_id, "texts": texts}, ensure_ascii=False).encode()
        t = time.perf_counter()
        conn.request("POST", "/lint/check", body, headers)
        reply = conn.getresponse()
        raw = reply.read()
        took = time.perf_counter() - t
        if b'"status":"success"' not in raw:
            sys.exit(f"check failed: {raw[:200]!r}")
        return took

    try:
        base = None
        for n in (int(x) for x in args.sizes.split(",")):
            texts = [f"{lines[i % len(lines)]}（{n}-{i}）" for i in range(n)]
            first = check(texts, f"edit-{n}")
            times = []
            for r in range(args.rounds):
                edited = list(texts)
                k = (r * 7919) % n
                edited[k] = edited[k] + f"（改訂{r}）"
                times.append(check(edited, f"edit-{n}"))
            edit = statistics.median(times)
            base = base or edit
            print(f"{n} texts first: {first * 1e3:.1f} ms")
            print(f"{n} texts edit: {edit * 1e3:.1f} ms")
            print(f"{n} texts edit ratio: {edit / base:.2f}", flush=True)
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    sys.exit(main())
