#!/usr/bin/env python3
"""Builds jp_law_thesaurus.json from the tables beside this script.

tables/terms.tsv     term, category, mode ("both" writes no "enrich_mode" key)
tables/comments.tsv  the comment rows, key and banner
tables/entries.tsv   term, synonyms, scenarios; the lists are separated by " | ". A synonym
                     ending in "@given" is one of the rows kept as first written.

  make_thesaurus.py               checks the tables and writes the JSON
  make_thesaurus.py --check       checks the tables and compares with the checked-in JSON
  make_thesaurus.py --candidates  prints, per term, synonym candidates from EDICT (other written
                                  forms; headwords sharing a gloss, legal ones first) and from the
                                  law-title lists, to be chosen by hand
"""
import json
import re
import sys
import unicodedata
from collections import Counter
from pathlib import Path

HERE = Path(__file__).resolve().parent
TABLES = HERE / "tables"
OUT = HERE / "jp_law_thesaurus.json"
TITLE_LISTS = [HERE.parents[2] / "lint" / "law_name_lint" / "data" / n
               for n in ("titles.txt", "short_names.txt")]

EDICT = Path("/usr/share/edict/edict")  # Debian's edict package, EUC-JP

NAME = "jp-law-thesaurus-v8"
COMMENT = (
    "日本法令 / 法律 / 例規 / 規程 / 特許 / 契約書 / 特許明細書 / 判例系に共通する法律ターム ↔ "
    "日常シナリオ表現の静的辞書。chunk caption / body に key (法律ターム) が出現したら scenarios と "
    "synonyms を caption に append することで、retrieval 時に paraphrase gap を埋める。pure string "
    "match で <1ms/chunk、LLM 不要・hallucination 無し。\n\n"
    "v1 (105) → v2 (246) → v3 (340) → v4 (385) → v5 (445+, 判例構造 + 民訴/刑訴/行政訴訟/家事 "
    "手続用語を追加)。")
LICENSE = ("Hand-compiled for this program; the synonyms and scenarios are its own wording and "
           "carry no third-party data.")
SOURCE = ("Terms, categories and comment rows from the thesaurus layout; synonyms from Japanese "
          "legal usage and statute titles; scenarios written as everyday phrasings.")

# Figures the tables must reproduce.
TERMS, CATEGORIES, BOTH, LITERAL = 649, 117, 354, 295
CONTAINMENT_PAIRS, MIN_LEN, MAX_LEN, LEN4 = 92, 2, 14, 222
COMMENTS = 35
# The shape aimed at; reported, not enforced.
AIM = {"synonyms": 1572, "scenarios": 781, "literal_only without scenarios": 191,
       "literal_only with scenarios": 104}


def rows(name):
    for line in (TABLES / name).read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            yield line.split("\t")


def split_list(cell):
    return [v.strip() for v in cell.split(" | ")] if cell.strip() else []


def fail(msg):
    sys.exit("make_thesaurus: " + msg)


def load():
    terms = {}
    for term, category, mode in rows("terms.tsv"):
        if term in terms:
            fail(f"term twice: {term}")
        if mode not in ("both", "literal_only"):
            fail(f"mode of {term}: {mode}")
        terms[term] = (category, mode)
    comments = [tuple(r) for r in rows("comments.tsv")]
    entries = {}
    for r in rows("entries.tsv"):
        if len(r) != 3:
            fail(f"entries row needs three cells: {r}")
        term, syn, scen = r
        if term in entries:
            fail(f"entry twice: {term}")
        entries[term] = (split_list(syn), split_list(scen))
    return terms, comments, entries


def check(terms, comments, entries):
    if len(terms) != TERMS:
        fail(f"{len(terms)} terms, not {TERMS}")
    cats = Counter(c for c, _ in terms.values())
    if len(cats) != CATEGORIES:
        fail(f"{len(cats)} categories, not {CATEGORIES}")
    for cat in cats:
        if len({m for c, m in terms.values() if c == cat}) != 1:
            fail(f"category {cat} mixes modes")
    modes = Counter(m for _, m in terms.values())
    if (modes["both"], modes["literal_only"]) != (BOTH, LITERAL):
        fail(f"modes {dict(modes)}")
    pairs = sum(1 for a in terms for b in terms if a != b and b in a)
    if pairs != CONTAINMENT_PAIRS:
        fail(f"{pairs} containment pairs, not {CONTAINMENT_PAIRS}")
    lengths = Counter(len(t) for t in terms)
    if (min(lengths), max(lengths), lengths[4]) != (MIN_LEN, MAX_LEN, LEN4):
        fail(f"term lengths {min(lengths)}..{max(lengths)}, {lengths[4]} of four")
    if len(comments) != COMMENTS or not all(k.startswith("____comment_v") for k, _ in comments):
        fail("comment rows")
    if set(entries) != set(terms):
        missing = sorted(set(terms) - set(entries))
        extra = sorted(set(entries) - set(terms))
        fail(f"entries missing {len(missing)} {missing[:20]}, unknown {extra}")
    for term, (syn, scen) in entries.items():
        plain = [s.removesuffix("@given") for s in syn]
        if not 1 <= len(syn) <= 9:
            fail(f"{term}: {len(syn)} synonyms")
        if len(scen) > 5:
            fail(f"{term}: {len(scen)} scenarios")
        if terms[term][1] == "both" and not scen:
            fail(f"{term}: no scenario")
        if term in plain or len(set(plain)) != len(plain) or len(set(scen)) != len(scen):
            fail(f"{term}: a synonym equals the term or a value repeats")
        for s in [term, terms[term][0], *plain, *scen]:
            if not s or unicodedata.normalize("NFKC", s) != s:
                fail(f"{term}: {s!r} changes under NFKC")


def build(terms, comments, entries):
    table = {}
    for term, (category, mode) in terms.items():
        syn, scen = entries[term]
        e = {"category": category, "synonyms": [s.removesuffix("@given") for s in syn],
             "scenarios": scen}
        if mode == "literal_only":
            e["enrich_mode"] = "literal_only"
        table[term] = e
    table.update(comments)
    root = {"name": NAME, "comment": COMMENT, "license": LICENSE, "source": SOURCE,
            "entries": {k: table[k] for k in sorted(table)}}
    return json.dumps(root, ensure_ascii=False, indent=2) + "\n"


def title_names():
    names = set()
    for p in TITLE_LISTS:
        names.update(l.strip() for l in p.read_text(encoding="utf-8").splitlines() if l.strip())
    return names


def report(terms, entries):
    titles = title_names()
    origin = Counter()
    for syn, _ in entries.values():
        for s in syn:
            origin["given" if s.endswith("@given") else "hand, in the law-title lists" if s in titles else "hand"] += 1
    lit = [entries[t][1] for t, (_, m) in terms.items() if m == "literal_only"]
    got = {"synonyms": sum(len(s) for s, _ in entries.values()),
           "scenarios": sum(len(s) for _, s in entries.values()),
           "literal_only without scenarios": sum(1 for s in lit if not s),
           "literal_only with scenarios": sum(1 for s in lit if s)}
    for k, v in got.items():
        print(f"{k}: {v} (aim {AIM[k]})", file=sys.stderr)
    print("synonyms by origin: " + ", ".join(f"{k} {v}" for k, v in sorted(origin.items())),
          file=sys.stderr)


def edict_index():
    """Headword -> (readings, glosses, legal) from the EDICT text; empty without the package."""
    index = {}
    if not EDICT.exists():
        return index
    for line in EDICT.read_bytes().decode("euc_jp", errors="replace").splitlines()[1:]:
        m = re.match(r"(\S+)(?: \[([^\]]*)\])? /(.*)/$", line)
        if not m:
            continue
        head, reading, body = m.group(1), m.group(2) or m.group(1), m.group(3)
        glosses = {re.sub(r"\([^)]*\)\s*", "", g).strip().lower() for g in body.split("/")}
        glosses.discard("")
        r, g, legal = index.setdefault(head, (set(), set(), [False]))
        r.update(reading.split(";"))
        g.update(glosses)
        legal[0] = legal[0] or "(law)" in body
    return index


def candidates(terms):
    titles = sorted(title_names())
    index = edict_index()
    by_gloss = {}
    for head, (_, glosses, _) in index.items():
        for g in glosses:
            by_gloss.setdefault(g, []).append(head)
    for term in terms:
        found = []
        if term in index:
            readings, glosses, _ = index[term]
            shared = {h for g in glosses for h in by_gloss.get(g, []) if h != term}
            forms = sorted(h for h in shared if index[h][0] & readings)
            rest = sorted(shared - set(forms), key=lambda h: (not index[h][2][0], h))
            found = forms + rest
        law = [t for t in titles if t != term and (term in t or (len(t) >= 3 and t in term))]
        print(f"{term}\tedict: {' | '.join(found[:10])}\ttitles: {' | '.join(law[:8])}")


def main():
    terms, comments, entries = load()
    if sys.argv[1:] == ["--candidates"]:
        candidates(terms)
        return
    check(terms, comments, entries)
    text = build(terms, comments, entries)
    report(terms, entries)
    if sys.argv[1:] == ["--check"]:
        if OUT.read_text(encoding="utf-8") != text:
            fail(f"{OUT.name} differs from the tables; run make_thesaurus.py")
        return
    tmp = OUT.with_suffix(".tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(OUT)


if __name__ == "__main__":
    main()
