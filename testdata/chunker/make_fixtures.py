#!/usr/bin/env python3
"""Builds the numbered-contract fixtures of the retrieval tests: python-docx writes the Word file
(a contents page with dot-leader tab stops, then numbered clauses "1.1 ..." and a memo's
"1. ... 2. ..." list), LibreOffice Writer exports it as PDF.
Run with Debian's python3 (python3-docx, libreoffice-writer-nogui):
/usr/bin/python3 testdata/chunker/make_fixtures.py
  numbered_contract.docx, numbered_contract.pdf"""
import os
import shutil
import subprocess
import tempfile

import docx
from docx.enum.text import WD_BREAK, WD_TAB_ALIGNMENT, WD_TAB_LEADER
from docx.shared import Inches

HERE = os.path.dirname(os.path.abspath(__file__))

CLAUSES = [
    ("1. Definitions", [
        "1.1 \u201cSoftware\u201d means the computer program that the Licensor supplies under "
        "this Agreement, with its manuals.",
        "1.2 \u201cLicensee\u201d means the company that accepts the terms of this Agreement.",
    ]),
    ("2. Grant of Licence", [
        "2.1 The Licensor grants the Licensee a non-exclusive licence to install the Software on "
        "one computer.",
        "2.2 The Licensee shall not sublicense, rent or lend the Software to any third party.",
    ]),
    ("3. Fees and Payment", [
        "3.1 The Licensee shall pay the licence fee within thirty days of the invoice date.",
        "3.2 Late payments bear interest at two percent per month until paid in full.",
    ]),
    ("4. Term and Termination", [
        "4.1 This Agreement continues until either party terminates it on sixty days written "
        "notice.",
        "4.2 Clauses 2.2 and 3.1 survive the termination of this Agreement.",
    ]),
]

CONTENTS = [
    ("1. Definitions", 2), ("1.1 Software", 2), ("1.2 Licensee", 2),
    ("2. Grant of Licence", 2), ("2.1 Scope of the licence", 2), ("2.2 Restrictions", 2),
    ("3. Fees and Payment", 3), ("3.1 Licence fee", 3), ("3.2 Late payment", 3),
    ("4. Term and Termination", 3), ("4.1 Notice of termination", 3), ("4.2 Survival", 3),
    ("5. Memorandum on delivery", 4),
]

MEMO = [
    "1. The Licensor delivers the installation media by courier within ten business days.",
    "2. The Licensee confirms receipt of the media in writing on the day of delivery.",
    "3. 受領後の不具合は、納品日から十四日以内に書面で通知する。",
]


def contents_line(d, title, page):
    p = d.add_paragraph()
    p.paragraph_format.tab_stops.add_tab_stop(Inches(6), WD_TAB_ALIGNMENT.RIGHT,
                                              WD_TAB_LEADER.DOTS)
    p.add_run(f"{title}\t{page}")


def page_break(d):
    d.add_paragraph().add_run().add_break(WD_BREAK.PAGE)


def contract():
    d = docx.Document()
    d.add_paragraph("Contents")
    for title, page in CONTENTS:
        contents_line(d, title, page)
    page_break(d)
    d.add_paragraph("SOFTWARE LICENCE AGREEMENT")
    for heading, clauses in CLAUSES:
        d.add_paragraph(heading)
        for clause in clauses:
            d.add_paragraph(clause)
    d.add_paragraph("5. Memorandum on delivery")
    for line in MEMO:
        d.add_paragraph(line)
    return d


def main():
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "numbered_contract.docx")
        contract().save(source)
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + folder +
                        "/profile", "--convert-to", "pdf", "--outdir", folder, source],
                       check=True, stdout=subprocess.DEVNULL)
        shutil.copy(source, HERE)
        shutil.copy(os.path.join(folder, "numbered_contract.pdf"), HERE)


if __name__ == "__main__":
    main()
