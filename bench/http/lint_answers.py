#!/usr/bin/env python3
"""Compares the answers of two tavu_server binaries to /lint/check and /lint/youjiyougo.

Starts both servers and sends each the same bodies: the contract of bench/lint_check as one text
and as one text per line, the contract run together into single lines of the given sizes (as
lint_memory.py makes them) and into one of 1 MB with a space between its lines, lines of runs of
。, 、, 「 and （, a mixed text of those runs between contract sentences, English lines, a line
of characters no dictionary knows, random short lines as one text and as many, and kanji
numerals in one line and in lines. Prints one line per route and input, "same" or "DIFFERENT"
with the answers' sizes, and exits 1 when any answer differs.
  lint_answers.py OLD_BINARY NEW_BINARY [--sizes 1,3,10] [--routes check,youjiyougo]
"""
import argparse
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lint_memory  # noqa: E402

CONTRACT = lint_memory.CONTRACT


class Server:
    def __init__(self, binary):
        self.port = lint_memory.free_port()
        self.proc = subprocess.Popen([binary, str(self.port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.nonce = None
        for line in self.proc.stdout:
            if line.startswith("TAVU_SERVER_NONCE="):
                self.nonce = line.strip().split("=", 1)[1]
                break
        for _ in range(600):
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                break
            except OSError:
                time.sleep(0.05)

    def ask(self, route, texts, timeout):
        body = json.dumps({"lintId": f"answers-{route}", "texts": texts},
                          ensure_ascii=False).encode()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        conn.request("POST", f"/lint/{route}", body,
                     {"Authorization": f"Bearer {self.nonce}",
                      "Content-Type": "application/json"})
        raw = conn.getresponse().read()
        conn.close()
        return raw

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def inputs(sizes):
    contract = open(CONTRACT, encoding="utf-8").read()
    lines = contract.splitlines()
    out = [("contract as one text", [contract]), ("contract as lines", lines)]
    for size in sizes:
        out.append((f"one line of {size} MB", [lint_memory.long_text(float(size), "")]))
    out.append(("one line of 1 MB with spaces", [lint_memory.long_text(1, " ")]))
    runs = {"。": "。" * 3000, "、": "、" * 3000, "「": "「" * 3000, "（": "（" * 3000}
    for mark, run in runs.items():
        out.append((f"a line of {len(run)} {mark}", [run]))
    mixed = "".join(l + "「（。、" * 50 + "。" * 200 for l in lines[:200])
    out.append(("mixed runs and sentences", [mixed]))
    # A run of characters no dictionary knows, taken whole as the term the definition after it
    # defines.
    unknown = "".join(chr(0xAC00 + (i * 7919) % 11172) for i in range(20000))
    out.append(("unknown run before a definition", [unknown + contract[:400]]))
    # English, whose words carry their singular forms: defined terms used later in the plural.
    english = [
        'This Agreement (the "Agreement") is made between the Licensor and the Licensee.',
        '"Licensed Products" means the products listed in Schedule 1.',
        'The Licensee shall pay the fees for all Licensed Products and agreements.',
        'Each Party (the "Party") keeps its rights; the Parties agree as follows.',
    ] * 50
    out.append(("English lines", english))
    # Characters no dictionary knows in one line, Hangul words among them defined and used.
    pick = [chr(0xE000 + (i * 104729) % 0x1900) if i % 3 == 0 else
            chr(0xAC00 + (i * 7919) % 11172) if i % 3 == 1 else
            chr(0x1F300 + (i * 613) % 0x300) for i in range(300000)]
    out.append(("unknown characters in one line",
                ['"가나다" means the term. ' + "".join(pick) + " 가나다 가나다"]))
    # Lines of a few characters, which give a finding every few characters: in one text and cut
    # into many.
    rng = random.Random(1)
    short = "".join(rng.choice("あア一1（）。\"\\\n") for _ in range(700_000))
    out.append(("short lines", [short]))
    out.append(("short lines as texts", [short[i:i + 700] for i in range(0, len(short), 700)]))
    # Kanji numerals with 条 and 項 among them, where a run of 〇 every few characters is a
    # placeholder finding: in one line and cut into the lines of one text.
    numerals = "".join(rng.choice("〇一二三四五六七八九十百千万条項") for _ in range(300_000))
    out.append(("kanji numerals in one line", [numerals]))
    out.append(("kanji numerals as lines",
                ["\n".join(numerals[i:i + 40] for i in range(0, len(numerals), 40))]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--sizes", default="1,3,10")
    ap.add_argument("--routes", default="check,youjiyougo")
    ap.add_argument("--timeout", type=float, default=900)
    args = ap.parse_args()
    old, new = Server(args.old), Server(args.new)
    differ = False
    try:
        for route in args.routes.split(","):
            for name, texts in inputs(args.sizes.split(",")):
                a = old.ask(route, texts, args.timeout)
                b = new.ask(route, texts, args.timeout)
                same = a == b
                differ = differ or not same
                status = json.loads(b).get("status") if b.startswith(b"{") else "?"
                print(f"{route} {name}: {'same' if same else 'DIFFERENT'} "
                      f"({len(a)} / {len(b)} bytes, {status})", flush=True)
    finally:
        old.stop()
        new.stop()
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
