#!/usr/bin/env python3
"""Writes pattern_spans.json: the spans of every English matcher pattern over a corpus of
sentences, as Python's re finds them, in UTF-8 byte offsets. The matcher's test replays the
corpus through its own compiled patterns and expects the same spans.

Run from anywhere: python3 make_pattern_spans.py (writes beside this script)."""

import json
import os
import re

KINDS = r"(?P<kind>Articles?|Sections?|Chapters?|Paragraphs?|Clauses?|Sec\.|Art\.)"
SUBS = r"(?P<sub1>\([a-zA-Z]+\))?(?P<sub2>\([a-zA-Z]+\))?"
LEAD = r"(?P<lead>\s*(?:,|;|and|or|through|thru|to|-|–|—)\s*)"
SINGLE = r"(?P<kind>Article|Section|Chapter|Paragraph|Clause)"
AFTER_HIT = r"(?i)^(?:\s*\([^)]*\))*\s*"
DOCUMENT_TERMS = ["Agreement", "Policy", "Bylaws", "Certificate", "Instrument"]

PATTERNS = {
    "EN_HEADING": r"(?i)^" + SINGLE + r"\s*(?P<num>\d+(?:\.\d+){0,3}|[IVXLCDM]{1,6})\b",
    "EN_LIST_NUMBER": r"^(?P<num>\d+(?:\.\d+){1,3}\.?|\d+\.)[ \t]+(?:\((?P<inline_sub>[a-zA-Z]+)\)[ \t]+)?[A-Z]",
    "EN_LETTER_LABEL": r"^\((?P<letter>[a-zA-Z]+)\)[ \t]+[(A-Z]",
    "EN_KIND_NUMBER": r"(?i)\b" + KINDS + r"\s*(?P<num>\d+(?:\.\d+){0,3})\b" + SUBS,
    "EN_KIND_ROMAN": r"(?i)\b" + KINDS + r"\s*(?P<roman>[IVXLCDM]{1,6})\b" + SUBS,
    "EN_MORE_NUMBERS": r"(?i)^" + LEAD + r"(?P<num>\d+(?:\.\d+){0,3})\b" + SUBS,
    "EN_MORE_ROMANS": r"(?i)^" + LEAD + r"(?P<roman>[IVXLCDM]{1,6})\b" + SUBS,
    "EN_CLAUSE_OF_SECTION": r"(?i)\b(?P<clause>clause\s+(?P<sub1>\([a-zA-Z]+\))(?P<sub2>\([a-zA-Z]+\))?)\s+of\s+(?P<kind>Sections?|Sec\.)\s*(?P<num>\d+(?:\.\d+){0,3})\b",
    "EN_EXHIBIT": r"(?i)\b(?P<kind>Exhibit|Schedule|Annex|Appendix)\s+(?P<label>[A-Z]+|[IVXLCDM]{1,6}|\d+(?:\.\d+){0,3})\b",
    "EN_SECTION_SIGN": r"(?P<kind>§§?)\s*(?P<num>\d+(?:\.\d+){0,3})\b" + SUBS,
    "EN_THIS": r"(?i)\bthis\s+" + SINGLE + r"\b",
    "EN_PRECEDING": r"(?i)\b(?:the\s+)?(?:preceding|foregoing|previous)\s+" + SINGLE + r"\b",
    "EN_FOLLOWING": r"(?i)\b(?:the\s+)?(?:following|next|succeeding)\s+" + SINGLE + r"\b",
    "EN_THE_SAME": r"(?i)\bthe\s+same\s+" + SINGLE + r"\b",
    "ATTACHMENT_TAIL": r"(?i)(?:Exhibit|Schedule|Annex|Appendix)\s+[A-Z0-9]+(?:\s*-\s*[A-Z0-9]+)?\s*$",
    "ATTACHMENT_OF": r"(?i)^(?:\s*\([^)]*\))*\s+of\s+(?:the\s+)?(?:(?:Exhibit|Schedule|Annex|Appendix)\s+[A-Z0-9IVX][A-Z0-9IVX.\-]*|[A-Z][A-Za-z0-9 \-]{0,60}\s+Disclosure\s+Letter)\b",
    "OF_THE_LAW": AFTER_HIT + r"of\s+the\s+[^\.,;]{0,80}\b(Act|Law|Code|Statute|Rules|Regulation|Indenture|Plan|Order|Constitution|Treaty|Directive|Convention)\b",
    "OF_THE_ACRONYM": r"^(?:\s*\([^)]*\))*\s*of\s+the\s+[A-Z]{2,8}\b",
    "SELF_REFERENCE": AFTER_HIT + r"(?:of\s+this\s+Agreement\b|hereof\b|herein\b|hereunder\b)",
    "OF_THE_AGREEMENT": AFTER_HIT + r"of\s+the\s+Agreement\b",
    "OF_THE_DOCUMENT": AFTER_HIT + r"of\s+the\s+[^\.,;]{0,80}\b("
    + "|".join(re.escape(t) for t in DOCUMENT_TERMS) + r")\b",
}

# Sentences as contracts write them, and the corners where engines part ways: letter case,
# Unicode blanks and digits, word boundaries next to non-ASCII letters, the dashes, the limits of
# the repetition counts.
CORPUS = [
    "Article 5", "ARTICLE IV Definitions", "Section 4.2 Definitions", "Section 1.2.3.4.5 x",
    "section 4.2(a)(iv) applies", "Sec.7 and Art. 3", "Articles 5", "  Section 5",
    "Chapter XXI", "Paragraph mmmmmmm", "Clause\t12(b)", "Section99999999999",
    "1. Definitions", "1.2. Scope", "1.2 Scope", "1.2 (a) Scope", "1.2 (ab) Scope",
    "1 Definitions", "1. definitions", "3.1\tTerm", "1.2.3.4.5 Big", "(a) The Company",
    "(B) (i) the", "(a) the Company", "(iv) (A) text", "(aa)\tThe",
    "Sections 3, 4 and 5 apply.", "Sections 3 through 5 and 7", "Sections 3 thru 4; 6 or 8",
    "Sections 2 – 4 — 6 - 8", ", 5 and 6", "through 9(b)", " and IV(a) and X", "to xx",
    "Articles II and IV", "Article IV(c) and Section II", "Section did and Section mix",
    "clause (b) of Section 7", "Clause (a)(ii) of Sections 4.1 and 5", "clause (a) of Sec. 9",
    "Exhibit A", "Schedule 2.1", "Annex IV", "Appendix C", "Exhibit AB", "schedule 3-1",
    "§5", "§§ 2 and 3", "§ 12(a)(b)", "this Section", "This Article applies", "thisSection",
    "the preceding Article", "foregoing Clause", "the following Section", "Next Chapter",
    "succeeding Paragraph", "the same Section", "the  same\nArticle", "the samesection",
    "Exhibit A Section 2", "Schedule 3-1 Section 4", "Schedule 3 - 1A ",
    " of Exhibit B", " (a)(b) of the Schedule 4.1-2", " of the Company Disclosure Letter",
    " of Exhibit", " of the Securities Act", "(b) of the Securities Act", " of the ERISA Plan",
    ", of the Act", " of the Stock Option Plan Agreement", " of the UCC", " of the LLC Agreement",
    " of the Ucc", " of the ABCDEFGHI", " hereof", " (x) herein", " of this Agreement",
    " of this Agreements", " hereunder", " of the Purchase Agreement", " of the Agreement",
    " of the agreement and the Escrow Agreement", " of the Trust Agreement", " of the Bylaws.",
    " of the Certificate of Incorporation", " of the instrument", " of the Policy; and",
    " of the " + "x" * 85 + " Agreement",
    "Section\u00a05 and Section\u20036", "Section\u30005", "Section \u0663", "Section \uff13",
    "caf\u00e9 Section 2", "\u00e9Section 2", "Section 2\u00e9", "Article I\u00e9",
    "Se\u0301ction 2", "\U0001D465 Section 2 \U0001D465", "SECTION 2 OF THE SECURITIES ACT",
    "start. art. 4", "\u017fection 5", "Exhibit \u212a", "Section 5 of Exhibit B",
    "the Same Article and the same Article", "Section 3 of the Purchase Agreement",
]


def byte_offset(text, index):
    return len(text[:index].encode("utf-8"))


def spans(compiled, text):
    """Each match as [start, end] and then [start, end] of every named group in name order,
    -1 for a group that took no part."""
    out = []
    for m in compiled.finditer(text):
        row = [byte_offset(text, m.start()), byte_offset(text, m.end())]
        for name in sorted(compiled.groupindex):
            s, e = m.span(name)
            row += [-1, -1] if s < 0 else [byte_offset(text, s), byte_offset(text, e)]
        out.append(row)
    return out


def main():
    fixture = {"corpus": CORPUS, "patterns": {}}
    for name, pattern in PATTERNS.items():
        compiled = re.compile(pattern)
        matches = {str(i): spans(compiled, text) for i, text in enumerate(CORPUS)}
        fixture["patterns"][name] = {
            "text": pattern,
            "groups": sorted(compiled.groupindex),
            # Corpus entries without a match are left out.
            "matches": {i: m for i, m in matches.items() if m},
        }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pattern_spans.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fixture, f, ensure_ascii=False, indent=0, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
