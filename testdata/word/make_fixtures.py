#!/usr/bin/env python3
"""Builds the Word fixtures of the reader's tests: python-docx writes the packages, a few parts
it cannot express (hyperlinks, tracked changes, number formats) are raw XML zipped in place.
Run with Debian's python3 (python3-docx): /usr/bin/python3 testdata/word/make_fixtures.py
With pandoc installed it also records pandoc's plain-text reading of contract.docx."""
import io
import os
import re
import shutil
import subprocess
import zipfile

import docx

HERE = os.path.dirname(os.path.abspath(__file__))
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
FORMATS = ["decimal", "decimalZero", "decimalFullWidth", "decimalEnclosedCircle", "upperRoman",
           "lowerRoman", "upperLetter", "lowerLetter", "ordinal", "cardinalText", "ordinalText",
           "hex", "chicago", "ideographDigital", "ideographTraditional", "japaneseCounting",
           "japaneseDigitalTenThousand", "japaneseLegal", "aiueo", "aiueoFullWidth", "iroha",
           "irohaFullWidth", "none", "decimalEnclosedParen"]


def replace_parts(data, parts):
    """Rewrites the package `data` with some parts replaced or added."""
    src = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            if item.filename not in parts:
                dst.writestr(item, src.read(item.filename))
        for name, content in parts.items():
            if content is not None:
                dst.writestr(name, content)
    return out.getvalue()


def saved(document):
    buffer = io.BytesIO()
    document.save(buffer)
    return buffer.getvalue()


def contract():
    d = docx.Document()
    d.add_paragraph("業務委託契約書")
    d.add_paragraph("（目的）")
    d.add_paragraph("第1条　本契約は、業務の委託について定める。")
    d.add_paragraph("第一項の内容", style="List Number")
    d.add_paragraph("第二項の内容", style="List Number")
    table = d.add_table(rows=1, cols=2)
    table.cell(0, 0).text = "甲"
    table.cell(0, 1).text = "乙"
    d.add_paragraph("LINK")
    d.add_paragraph("DELETED")
    d.add_paragraph("第2条　本契約の期間は一年とする。")
    xml = zipfile.ZipFile(io.BytesIO(saved(d))).read("word/document.xml").decode()
    xml = xml.replace("<w:r><w:t>LINK</w:t></w:r>",
                      '<w:hyperlink r:id="rIdLink"><w:r><w:t>リンク</w:t></w:r></w:hyperlink>')
    xml = xml.replace("<w:r><w:t>DELETED</w:t></w:r>",
                      '<w:r><w:t xml:space="preserve">残す</w:t></w:r><w:del w:id="1" w:author="a">'
                      "<w:r><w:delText>消す</w:delText></w:r></w:del>")
    rels = zipfile.ZipFile(io.BytesIO(saved(d))).read("word/_rels/document.xml.rels").decode()
    rels = rels.replace("</Relationships>",
                        '<Relationship Id="rIdLink" Type="http://schemas.openxmlformats.org/'
                        'officeDocument/2006/relationships/hyperlink" Target="https://example.com/"'
                        ' TargetMode="External"/></Relationships>')
    return replace_parts(saved(d), {"word/document.xml": xml, "word/_rels/document.xml.rels": rels})


def formats():
    d = docx.Document()
    for _ in FORMATS:
        d.add_paragraph("本文")
    xml = zipfile.ZipFile(io.BytesIO(saved(d))).read("word/document.xml").decode()
    for i, _ in enumerate(FORMATS):
        xml = xml.replace("<w:p><w:r><w:t>本文</w:t></w:r></w:p>",
                          f'<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="{i + 1}"/>'
                          f"</w:numPr></w:pPr><w:r><w:t>本文</w:t></w:r></w:p>", 1)
    abstract = "".join(
        f'<w:abstractNum w:abstractNumId="{i}"><w:lvl w:ilvl="0"><w:start w:val="12"/>'
        f'<w:numFmt w:val="{f}"/><w:lvlText w:val="%1"/><w:suff w:val="space"/></w:lvl>'
        f"</w:abstractNum>" for i, f in enumerate(FORMATS))
    nums = "".join(f'<w:num w:numId="{i + 1}"><w:abstractNumId w:val="{i}"/></w:num>'
                   for i, _ in enumerate(FORMATS))
    numbering = f'<w:numbering xmlns:w="{W}">{abstract}{nums}</w:numbering>'
    return replace_parts(saved(d), {"word/document.xml": xml, "word/numbering.xml": numbering})


def flat_opc(package):
    """The same package as one Flat-OPC XML text."""
    z = zipfile.ZipFile(io.BytesIO(package))
    parts = []
    for name in ["word/document.xml", "word/styles.xml", "word/numbering.xml",
                 "word/_rels/document.xml.rels"]:
        body = z.read(name).decode()
        body = body[body.index("?>") + 2:] if body.startswith("<?xml") else body
        # Latent, table and character styles are unread by the reader; dropping them keeps
        # the fixture small.
        body = re.sub(r"<w:latentStyles.*?</w:latentStyles>", "", body, flags=re.S)
        body = re.sub(r'<w:style w:type="(?:table|character|numbering)".*?</w:style>', "", body,
                      flags=re.S)
        parts.append(f'<pkg:part pkg:name="/{name}" pkg:contentType="application/xml">'
                     f"<pkg:xmlData>{body}</pkg:xmlData></pkg:part>")
    return ('<?xml version="1.0" encoding="UTF-8"?><pkg:package xmlns:pkg='
            '"http://schemas.microsoft.com/office/2006/xmlPackage">' + "".join(parts) +
            "</pkg:package>")


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    package = contract()
    write("contract.docx", package)
    write("contract_flat.xml", flat_opc(package))
    write("formats.docx", formats())
    write("bad_styles.docx", replace_parts(package, {"word/styles.xml": "<w:styles><a></b>"}))
    write("no_document.docx", replace_parts(package, {"word/document.xml": None}))
    write("invalid_utf8.docx", replace_parts(package, {"word/document.xml": b"<a>\xff\xfe</a>"}))
    write("not_a_zip.docx", b"this is not a zip archive")
    # pandoc's reading of the same package, for the cross-check of texts and labels.
    if shutil.which("pandoc"):
        for mode in ["accept", "reject"]:
            text = subprocess.run(["pandoc", f"--track-changes={mode}", "-t", "plain", "--wrap=none",
                                   os.path.join(HERE, "contract.docx")],
                                  check=True, capture_output=True).stdout
            write(f"contract.pandoc-{mode}.txt", text)


if __name__ == "__main__":
    main()
