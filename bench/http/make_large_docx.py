#!/usr/bin/env python3
"""Writes a Word package whose word/document.xml is about 10 MB: python-docx builds a contract of
numbered articles, which is then repeated until the part reaches the size.
    make_large_docx.py <out.docx> [megabytes]"""
import io
import sys
import zipfile

import docx


def main():
    out = sys.argv[1]
    target = int(float(sys.argv[2] if len(sys.argv) > 2 else 10) * 1e6)
    d = docx.Document()
    for n in range(1, 41):
        d.add_paragraph(f"第{n}条（目的）", style="Heading 2")
        d.add_paragraph(f"本契約は、甲及び乙の間における業務委託に関する第{n}項の条件を定めるものとする。"
                        "This Agreement sets out the terms on which the services are provided.")
        d.add_paragraph("前項の規定にかかわらず、甲は書面により通知することができる。", style="List Number")
    buffer = io.BytesIO()
    d.save(buffer)
    package = zipfile.ZipFile(buffer)
    xml = package.read("word/document.xml").decode()
    head, rest = xml.split("<w:body>", 1)
    body, tail = rest.rsplit("<w:sectPr", 1)
    copies = max(1, target // len(body.encode()))
    big = head + "<w:body>" + body * copies + "<w:sectPr" + tail
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in package.infolist():
            data = big.encode() if item.filename == "word/document.xml" else package.read(item)
            dst.writestr(item, data)


if __name__ == "__main__":
    main()
