#!/usr/bin/env python3
"""Resident memory of POST /lint/check and /lint/youjiyougo on one text of one line.

Starts tavu_server, then for each route and size sends a body whose one text is the contract of
bench/lint_check run together into one line (with --lines: its lines kept; with --short-lines:
random short lines of あ, ア, 一, 1, （, ）and 。), cut to that many megabytes. For each request it
prints the peak resident memory during the request (VmHWM, reset before it through clear_refs)
and the resident memory a second after the answer, both from /proc, and what the peak adds to
the resident memory before the request per body byte, as
  "<route> <size> MB peak: <MB> MB", "<route> <size> MB after: <MB> MB",
  "<route> <size> MB peak per body byte: <x>",
  "<route> <size> MB time: <s> s" and "<route> <size> MB status: <status>".
  lint_memory.py [tavu_server] [--sizes 1,3,10] [--routes check,youjiyougo] [--lines | --short-lines]
"""
import argparse
import http.client
import json
import os
import random
import re
import socket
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


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(rf"^{field}:\s+(\d+) kB", f.read(), re.M)
    return int(m.group(1))


def long_text(megabytes, separator):
    text = "".join(l + separator for l in open(CONTRACT, encoding="utf-8").read().splitlines())
    want = int(megabytes * 1e6)
    data = (text * (want // len(text.encode()) + 1)).encode()[:want]
    return data.decode("utf-8", "ignore")


def short_lines(megabytes):
    rng = random.Random(1)
    chars = "あア一1（）。\n"
    # 2.6 bytes a character on average
    return "".join(rng.choice(chars) for _ in range(int(megabytes * 1e6 / 2.6)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/src/server/tavu_server/tavu_server")
    ap.add_argument("--sizes", default="1,3,10")
    ap.add_argument("--routes", default="check,youjiyougo")
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--lines", dest="separator", action="store_const", const="\n", default="",
                    help="keep the contract's lines inside the one text")
    ap.add_argument("--short-lines", action="store_true", help="random short lines instead")
    args = ap.parse_args()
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
    try:
        print(f"start: {status_kb(proc.pid, 'VmRSS') / 1024:.0f} MB")
        for route in args.routes.split(","):
            for size in args.sizes.split(","):
                text = (short_lines(float(size)) if args.short_lines
                        else long_text(float(size), args.separator))
                body = json.dumps({"lintId": f"mem-{route}-{size}", "texts": [text]},
                                  ensure_ascii=False).encode()
                del text
                before = status_kb(proc.pid, "VmRSS") / 1024
                with open(f"/proc/{proc.pid}/clear_refs", "w") as f:
                    f.write("5")
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=args.timeout)
                t = time.time()
                conn.request("POST", f"/lint/{route}", body,
                             {"Authorization": f"Bearer {nonce}",
                              "Content-Type": "application/json"})
                reply = conn.getresponse()
                raw = reply.read()
                try:
                    answer = json.loads(raw)
                except ValueError:
                    answer = {"status": f"HTTP {reply.status}", "message": raw[:80].decode()}
                took = time.time() - t
                conn.close()
                peak = status_kb(proc.pid, "VmHWM") / 1024
                time.sleep(1)
                after = status_kb(proc.pid, "VmRSS") / 1024
                name = f"{route} {size} MB"
                print(f"{name} status: {answer.get('status')} {answer.get('message', '')[:80]}")
                print(f"{name} time: {took:.2f} s")
                print(f"{name} peak: {peak:.0f} MB")
                print(f"{name} after: {after:.0f} MB")
                print(f"{name} peak per body byte: {(peak - before) * 2**20 / len(body):.2f}",
                      flush=True)
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    sys.exit(main())
