#!/usr/bin/env python3
"""Builds the Word fixtures of the reader's tests: python-docx writes the packages, a few parts
it cannot express (hyperlinks, tracked changes, number formats) are raw XML zipped in place.
Run with Debian's python3 (python3-docx): /usr/bin/python3 testdata/word/make_fixtures.py
With pandoc installed it also records pandoc's plain-text reading of contract.docx; with
LibreOffice installed it writes east_asian_lists.docx from an ODF text of East Asian list formats
and records LibreOffice's plain-text reading of it."""
import io
import os
import re
import shutil
import subprocess
import tempfile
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


def bullets():
    """Word's default bullet lists of python-docx's template (Symbol and its U+F0B7)."""
    d = docx.Document()
    for style in ["List Bullet", "List Bullet 2", "List Bullet 3"]:
        d.add_paragraph(style, style=style)
    return saved(d)


# LibreOffice's list formats (ODF style:num-format) and the first values of each list; LibreOffice
# saves them as taiwaneseCountingThousand, chineseLegalSimplified, ideographLegalTraditional and
# ideographZodiac. The zodiac stops at 12: past it LibreOffice writes decimal digits.
LO_LISTS = [("一, 二, 三, ...", [1, 10, 19, 101, 1010, 10001]),
            ("壹, 贰, 叁, ...", [1, 10, 19, 101, 1010, 10001]),
            ("壹, 貳, 參, ...", [1, 10, 19, 101, 1010, 10001]),
            ("子, 丑, 寅, ...", [1, 10])]


def east_asian_lists_fodt():
    """An ODF text with three numbered paragraphs per list, each list with its own start."""
    styles, body = [], []
    for i, (fmt, starts) in enumerate(LO_LISTS):
        for start in starts:
            name = f"L{i}_{start}"
            styles.append(f'<text:list-style style:name="{name}"><text:list-level-style-number '
                          f'text:level="1" style:num-suffix="、" style:num-format="{fmt}" '
                          f'text:start-value="{start}"/></text:list-style>')
            items = "".join(f"<text:list-item><text:p>本文{i}-{start}-{k}</text:p></text:list-item>"
                            for k in range(3))
            body.append(f'<text:list text:style-name="{name}">{items}</text:list>')
    return ('<?xml version="1.0" encoding="UTF-8"?><office:document '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>' +
            "".join(styles) + "</office:automatic-styles><office:body><office:text>" +
            "".join(body) + "</office:text></office:body></office:document>")


def soffice_convert(source, target_format, outdir):
    subprocess.run(["soffice", "--headless", "--convert-to", target_format, "--outdir", outdir,
                    source], check=True, capture_output=True)


def east_asian_lists():
    """east_asian_lists.docx as LibreOffice saves it, and LibreOffice's text of that file."""
    with tempfile.TemporaryDirectory() as tmp:
        fodt = os.path.join(tmp, "east_asian_lists.fodt")
        with open(fodt, "w", encoding="utf-8") as f:
            f.write(east_asian_lists_fodt())
        soffice_convert(fodt, "docx:MS Word 2007 XML", tmp)
        shutil.copy(os.path.join(tmp, "east_asian_lists.docx"), HERE)
        soffice_convert(os.path.join(HERE, "east_asian_lists.docx"), "txt:Text", tmp)
        shutil.copy(os.path.join(tmp, "east_asian_lists.txt"),
                    os.path.join(HERE, "east_asian_lists.soffice.txt"))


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
    write("bullets.docx", bullets())
    if shutil.which("soffice"):
        east_asian_lists()
    # pandoc's reading of the same package, for the cross-check of texts and labels.
    if shutil.which("pandoc"):
        for mode in ["accept", "reject"]:
            text = subprocess.run(["pandoc", f"--track-changes={mode}", "-t", "plain", "--wrap=none",
                                   os.path.join(HERE, "contract.docx")],
                                  check=True, capture_output=True).stdout
            write(f"contract.pandoc-{mode}.txt", text)


if __name__ == "__main__":
    main()
