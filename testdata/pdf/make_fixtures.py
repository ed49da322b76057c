#!/usr/bin/env python3
"""Builds the PDF fixtures of the PDF parser's tests: python-docx writes Word files, LibreOffice
Writer exports them as PDF, and pdftotext records its reading of each for the cross-check.
Run with Debian's python3 (python3-docx, libreoffice-writer-nogui, poppler-utils,
fonts-ipafont-gothic): /usr/bin/python3 testdata/pdf/make_fixtures.py
  text.pdf      three pages of English and Japanese paragraphs
  image_page.pdf  text, then a page holding only a picture, then text
  password.pdf  text.pdf's document exported with an opening password
With --bench OUT.pdf it writes instead the 100-page text PDF of bench/parser_pdf."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import docx
from docx.enum.text import WD_BREAK
from docx.shared import Inches

HERE = os.path.dirname(os.path.abspath(__file__))


def png(width, height):
    """A grey gradient as a PNG file's bytes."""
    rows = b"".join(b"\x00" + bytes(x * 255 // width for x in range(width))
                    for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def page_break(d):
    d.add_paragraph().add_run().add_break(WD_BREAK.PAGE)


def text_document():
    d = docx.Document()
    d.add_paragraph("Service Agreement")
    d.add_paragraph("This Agreement is made between the Client and the Contractor.")
    d.add_paragraph("Article 1. The Contractor shall perform the services described below.")
    page_break(d)
    d.add_paragraph("業務委託契約書")
    d.add_paragraph("第1条　委託者は、受託者に対し、本業務を委託する。")
    page_break(d)
    d.add_paragraph("Article 2. This Agreement ends on the last day of March.")
    return d


def image_page_document(folder):
    picture = os.path.join(folder, "gradient.png")
    with open(picture, "wb") as f:
        f.write(png(200, 120))
    d = docx.Document()
    d.add_paragraph("The page after this one holds only a picture.")
    page_break(d)
    d.add_picture(picture, width=Inches(3))
    page_break(d)
    d.add_paragraph("The last page holds text again.")
    return d


def bench_document(pages):
    d = docx.Document()
    for page in range(1, pages + 1):
        d.add_paragraph(f"Article {page}. Obligations of the parties")
        for n in range(1, 9):
            d.add_paragraph(
                f"{page}.{n} The Contractor shall deliver the work products listed in Schedule {n} "
                "no later than the dates set out there, and the Client shall pay the fees within "
                "thirty days of each accepted delivery. 受託者は、成果物を期日までに納入する。")
        if page < pages:
            page_break(d)
    return d


def export(document, folder, name, filter_options=None):
    """Saves `document` as name.docx in `folder` and returns the path of its PDF export."""
    source = os.path.join(folder, name + ".docx")
    document.save(source)
    target = "pdf"
    if filter_options:
        target += ":writer_pdf_Export:" + json.dumps(filter_options)
    subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + folder + "/profile",
                    "--convert-to", target, "--outdir", folder, source],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, name + ".pdf")


def pdftotext(pdf, out):
    subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, out], check=True)


def main():
    with tempfile.TemporaryDirectory() as folder:
        if len(sys.argv) == 3 and sys.argv[1] == "--bench":
            shutil.copy(export(bench_document(100), folder, "bench"), sys.argv[2])
            return
        password = {"EncryptFile": {"type": "boolean", "value": "true"},
                    "DocumentOpenPassword": {"type": "string", "value": "secret"}}
        made = {
            "text": export(text_document(), folder, "text"),
            "image_page": export(image_page_document(folder), folder, "image_page"),
            "password": export(text_document(), folder, "password", password),
        }
        for name, pdf in made.items():
            shutil.copy(pdf, os.path.join(HERE, name + ".pdf"))
        for name in ("text", "image_page"):
            pdftotext(os.path.join(HERE, name + ".pdf"), os.path.join(HERE, name + ".pdftotext.txt"))


if __name__ == "__main__":
    main()
