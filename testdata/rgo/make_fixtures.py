#!/usr/bin/env python3
"""Builds the folder tree of the file search's golden test: text files in several encodings and
line-break styles, Word packages from python-docx, a workbook from openpyxl, a slide deck from
pandoc, lock files, hidden entries and nested folders.
Run with Debian's python3 (python3-docx, python3-openpyxl): /usr/bin/python3
testdata/rgo/make_fixtures.py; needs pandoc on PATH."""
import os
import shutil
import subprocess
import tempfile

import docx
import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.join(HERE, "tree")

TEXTS = {
    "contract.txt": "MASTER SERVICES AGREEMENT\nThis Agreement is made between the parties.\n"
                    "Governing law: the laws of Japan.\nConfidential information stays secret.\n",
    "crlf.txt": "The governing\r\nlaw is\r\n\r\nthat of England.\r\nPrice: $100 (net).\r\n",
    "split.txt": "agree\nment across lines, and a.b beside axb\nend",
    "lone_cr.txt": "agree\rment is split by a lone carriage return\n",
    "japanese.txt": "業務委託契約書\n第1条　本契約は、業務の委託について定める。\n"
                    "第2条　本契\n約の期間は一年とする。\n",
    "greek.txt": "ΟΔΟΣ ΚΑΙ ΝΟΜΟΣ\nagreement in Greek letters\n",
    "turkish.txt": "İSTANBUL AGREEMENT\nKelvin sign: \u212a and long s: \u017ftatute\n",
    "german.txt": "STRASSE und Straße, Vereinbarung (agreement)\n",
    "empty.txt": "",
    "bom.txt": "\ufeffagreement after a byte order mark\n",
    "UPPER.TXT": "AGREEMENT IN AN UPPER-CASE NAME\n",
    "notes.md": "agreement in a kind of file that is not searched\n",
    "noext": "agreement in a file without an extension\n",
    "sub/deep.txt": "a deeper agreement\nsecond line\n",
    "sub/inner/deeper.txt": "the deepest AGREEMENT\n",
    "sub/inner/most/bottom.txt": "agreement at depth four\n",
    "Backup/old.txt": "an old agreement kept in a backup\n",
    "backup2/old.txt": "agreement in a folder whose name only starts like backup\n",
    "a/one.txt": "agreement in a\n",
    "b/two.txt": "agreement in b\n",
    ".hidden/secret.txt": "a hidden agreement\n",
    ".dotfile.txt": "agreement in a hidden file\n",
    "~$lock.txt": "agreement in a lock file\n",
    ".~lock.contract.txt#": "agreement in a LibreOffice lock\n",
    "sub/.~draft.txt": "agreement in a dotted lock\n",
    "keywords.txt": "agreement, draft only\nDRAFT\n",
    "big.txt": "".join(f"line {i} of filler text\n" for i in range(20000)) + "the final agreement\n",
}
BYTES = {
    "sjis.txt": "本契約".encode("shift_jis"),
    "latin1.txt": "agreement caf\xe9".encode("latin-1"),
    "truncated.txt": b"agreement \xe6\x9c",
    "surrogate.txt": b"agreement \xed\xa0\x80",
    "nul.txt": b"agree\x00ment and agreement\n",
}


def write_docx(path, paragraphs):
    d = docx.Document()
    for p in paragraphs:
        d.add_paragraph(p)
    d.save(path)


def main():
    shutil.rmtree(TREE, ignore_errors=True)
    for name, text in TEXTS.items():
        path = os.path.join(TREE, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
    for name, data in BYTES.items():
        with open(os.path.join(TREE, name), "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(TREE, "office"))
    write_docx(os.path.join(TREE, "office", "contract.docx"),
               ["業務委託契約書", "第1条　本契約は、業務の委託について定める。",
                "This Agreement is CONFIDENTIAL."])
    write_docx(os.path.join(TREE, "office", "~$contract.docx"), ["agreement in a Word lock"])
    with open(os.path.join(TREE, "office", "broken.docx"), "wb") as f:
        f.write(b"not a zip package")
    with open(os.path.join(TREE, "office", "broken.xlsx"), "wb") as f:
        f.write(b"PK\x03\x04 truncated")
    book = openpyxl.Workbook()
    sheet = book.active
    for row in [("item", "price"), ("licence agreement", 100), ("保守契約", 200)]:
        sheet.append(row)
    book.create_sheet("second").append(["Agreement on the second sheet"])
    book.save(os.path.join(TREE, "office", "prices.xlsx"))
    with tempfile.TemporaryDirectory() as tmp:
        md = os.path.join(tmp, "slides.md")
        with open(md, "w", encoding="utf-8") as f:
            f.write("# Agreement overview\n\nKey terms\n\n# 契約の概要\n\nSecond slide\n")
        subprocess.run(["pandoc", md, "-o", os.path.join(TREE, "office", "slides.pptx")],
                       check=True)


if __name__ == "__main__":
    main()
