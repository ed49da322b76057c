#!/usr/bin/env python3
"""Plain Python caption enrichment over the same thesaurus JSON, the peer of the C++ enricher.

  reference.py <thesaurus.json> <chunks> <out>
Chunks and results are texts separated by U+001E; prints "seconds: <s>" for the enrichment loop.
"""
import json
import sys
import time

SEP = "\x1e"


def load(path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)["entries"]
    table = {k: v for k, v in entries.items() if isinstance(v, dict)}
    return [(t, table[t]) for t in sorted(table, key=lambda s: s.encode())]


def enrich(terms, text):
    head = text[:200]
    found = [(t, e) for t, e in terms if t in head]
    found.sort(key=lambda te: -len(te[0]))
    values = []
    for _, e in found[:3]:
        mode = e.get("enrich_mode", "both")
        if mode != "scenario_only":
            values += e["synonyms"]
        if mode != "literal_only":
            values += e["scenarios"]
    values = sorted(set(values), key=lambda s: s.encode())
    if not values:
        return text
    joined = ", ".join(values)
    close = text.find(")", 1) if text.startswith("(") else -1
    if close >= 0:
        return text[:close] + " ｜ シナリオ: " + joined + text[close:]
    return "(" + joined + ")\n" + text


def main():
    terms = load(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8", newline="") as f:
        chunks = f.read().split(SEP)
    start = time.perf_counter()
    out = [enrich(terms, c) for c in chunks]
    seconds = time.perf_counter() - start
    with open(sys.argv[3], "w", encoding="utf-8", newline="") as f:
        f.write(SEP.join(out))
    print(f"seconds: {seconds:.6f}")


if __name__ == "__main__":
    main()
