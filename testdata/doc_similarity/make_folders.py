#!/usr/bin/env python3
"""Builds the source folders of the document-similarity index tests with the tools that write
these files: python-docx (.docx), openpyxl (.xlsx), pandoc (.pptx, and .md from a Word file);
.txt is written directly. Beside them: a .git folder, a .env file, Contract.DOCX, a PDF (left out
by the default extensions) and an unsupported .csv. Without openpyxl the .xlsx file is left out
(and its absence is printed).
  /usr/bin/python3 testdata/doc_similarity/make_folders.py OUT
      OUT/docs, and OUT/stamp last
  /usr/bin/python3 testdata/doc_similarity/make_folders.py --bench-docx OUT N
      N Word documents of 5 to 20 KB of contract text in OUT (the index benchmark's)"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

import docx

try:
    import openpyxl
except ImportError:
    openpyxl = None

HERE = os.path.dirname(os.path.abspath(__file__))

JA = [
    "甲及び乙は、本契約の履行に関して知り得た相手方の秘密情報を第三者に開示してはならない。",
    "乙は、甲の事前の書面による承諾なく、本契約上の地位を第三者に譲渡してはならない。",
    "本契約の有効期間は、締結日から一年間とし、期間満了の一箇月前までに申出がないときは更新される。",
    "甲は、乙が本契約に違反したときは、催告の上、本契約を解除することができる。",
    "本契約に関する一切の紛争については、東京地方裁判所を第一審の専属的合意管轄裁判所とする。",
    "乙は、納入物の検収後六箇月以内に発見された瑕疵について、無償で修補する責任を負う。",
    "委託料は、毎月末日締めとし、翌月末日までに乙の指定する銀行口座に振り込む方法により支払う。",
    "個人情報の取扱いについては、個人情報の保護に関する法律その他の関係法令を遵守する。",
]
EN = [
    "The Receiving Party shall hold the Confidential Information in strict confidence.",
    "Either party may terminate this Agreement upon thirty days' written notice to the other party.",
    "The Supplier warrants that the Deliverables will conform to the Specifications.",
    "This Agreement shall be governed by and construed in accordance with the laws of Japan.",
    "Neither party shall be liable for any failure to perform caused by events beyond its control.",
    "The Customer shall pay each invoice within forty-five days of its receipt.",
    "Any amendment to this Agreement must be made in writing and signed by both parties.",
    "The Licensee shall not sublicense the Software without the prior consent of the Licensor.",
]


def clauses(rng, size):
    """Numbered clauses of Japanese and English sentences, about `size` bytes of UTF-8."""
    out, total, n = [], 0, 1
    while total < size:
        heading = f"第{n}条" if rng.random() < 0.5 else f"Article {n}"
        body = " ".join(rng.choice(JA if rng.random() < 0.6 else EN) for _ in range(rng.randint(2, 5)))
        out.append((heading, body))
        total += len(heading.encode()) + len(body.encode()) + 2
        n += 1
    return out


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def word(path, title, parts):
    document = docx.Document()
    document.add_heading(title, level=1)
    for heading, body in parts:
        document.add_heading(heading, level=2)
        document.add_paragraph(body)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    document.save(path)


def pandoc(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    subprocess.run(["pandoc", source, "-o", target], check=True, capture_output=True)


def folders(out):
    rng = random.Random(48)
    docs = os.path.join(out, "docs")
    shutil.rmtree(docs, ignore_errors=True)
    word(os.path.join(docs, "nda.docx"), "秘密保持契約書", clauses(rng, 3000))
    word(os.path.join(docs, "Contract.DOCX"), "業務委託契約書 Service Agreement", clauses(rng, 3000))
    pandoc(os.path.join(docs, "nda.docx"), os.path.join(docs, "notes", "terms.md"))
    with tempfile.TemporaryDirectory() as tmp:
        slides = os.path.join(tmp, "slides.md")
        write(slides, "".join(f"# {h}\n\n{b}\n\n" for h, b in clauses(rng, 1500)))
        pandoc(slides, os.path.join(docs, "slides", "overview.pptx"))
    if openpyxl is not None:
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.title = "料金表"
        sheet.append(["項目 Item", "金額 Amount"])
        for i in range(1, 11):
            sheet.append([f"保守料 maintenance fee {i}", i * 10000])
        os.makedirs(os.path.join(docs, "sheets"), exist_ok=True)
        book.save(os.path.join(docs, "sheets", "prices.xlsx"))
    else:
        print("openpyxl is not installed: sheets/prices.xlsx left out")
    write(os.path.join(docs, "memo.txt"),
          "\n\n".join(f"{h}\n{b}" for h, b in clauses(rng, 2000)) + "\n")
    write(os.path.join(docs, ".git", "HEAD.txt"), "ref: refs/heads/main\n")
    write(os.path.join(docs, ".git", "notes.md"), "# not a source\n")
    write(os.path.join(docs, ".env"), "SECRET=never-indexed\n")
    write(os.path.join(docs, "table.csv"), "clause,party\n1,甲\n2,乙\n")
    shutil.copyfile(os.path.join(HERE, "..", "pdf", "text.pdf"), os.path.join(docs, "manual.pdf"))
    write(os.path.join(out, "stamp"), "ok\n")


def bench_docx(out, count):
    rng = random.Random(1000)
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        word(os.path.join(out, f"contract-{i:04d}.docx"), f"契約書 {i}",
             clauses(rng, rng.randint(5000, 20000)))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--bench-docx":
        bench_docx(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 2:
        folders(sys.argv[1])
    else:
        sys.exit(__doc__)
