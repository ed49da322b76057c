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


AUTHOR = 'w:author="Reviewer" w:date="2026-01-05T09:00:00Z"'


def deleted_whole(paragraph, change_id):
    """A paragraph whose runs and paragraph mark are both tracked deletions."""
    mark = f'<w:rPr><w:del w:id="{change_id}" {AUTHOR}/></w:rPr>'
    paragraph = (paragraph.replace("</w:pPr>", mark + "</w:pPr>", 1) if "<w:pPr>" in paragraph
                 else paragraph.replace("<w:p>", f"<w:p><w:pPr>{mark}</w:pPr>", 1))
    return re.sub(r"<w:r>(.*?)<w:t>(.*?)</w:t></w:r>",
                  lambda m: f'<w:del w:id="{change_id + 1}" {AUTHOR}><w:r>{m.group(1)}'
                            f"<w:delText>{m.group(2)}</w:delText></w:r></w:del>", paragraph)


def moved(paragraph, tag, change_id, whole):
    """The paragraph's runs (and, when `whole`, its mark) as one side of a tracked move."""
    name = "move1"
    start = f'<w:{tag}RangeStart w:id="{change_id}" {AUTHOR} w:name="{name}"/>'
    end = f'<w:{tag}RangeEnd w:id="{change_id}"/>'
    body = re.sub(r"(<w:r>.*</w:r>)",
                  lambda m: f'{start}<w:{tag} w:id="{change_id + 1}" {AUTHOR}>{m.group(1)}'
                            f"</w:{tag}>{end}", paragraph, flags=re.S)
    if whole:
        mark = f'<w:rPr><w:{tag} w:id="{change_id + 2}" {AUTHOR}/></w:rPr>'
        body = body.replace("<w:p>", f"<w:p><w:pPr>{mark}</w:pPr>", 1)
    return body


def redlines():
    """A reviewed contract: list items deleted whole (a style-numbered list, headings numbered
    through their style, a 第N条 list numbered directly) and tracked moves of a sentence and of a
    whole paragraph. Word writes each redline this way; python-docx cannot, so they are edited in."""
    d = docx.Document()
    for text in ["Alpha", "DEL Beta", "Gamma", "Delta"]:
        d.add_paragraph(text, style="List Number")
    for text in ["DEL Scope", "Term", "Fees"]:
        d.add_paragraph(text, style="Heading 1")
    for text in ["目的", "DEL 定義", "DEL 期間", "報酬", "解除"]:
        d.add_paragraph("ARTICLE " + text)
    d.add_paragraph("MOVEWHOLE The whole paragraph moves.")
    d.add_paragraph("Kept here. MOVEFROM")
    d.add_paragraph("Arrives here. MOVETO")
    d.add_paragraph("MOVEDEST The whole paragraph moves.")
    d.add_paragraph("The end.")
    xml = zipfile.ZipFile(io.BytesIO(saved(d))).read("word/document.xml").decode()
    change = [10]

    def edit(match):
        p = match.group(0)
        change[0] += 10
        if "ARTICLE " in p:
            p = p.replace("ARTICLE ", "").replace(
                "<w:p>", '<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="101"/>'
                         "</w:numPr></w:pPr>", 1)
        if "DEL " in p:
            p = deleted_whole(p.replace("DEL ", ""), change[0])
        elif "MOVEWHOLE " in p:
            p = moved(p.replace("MOVEWHOLE ", ""), "moveFrom", change[0], True)
        elif "MOVEDEST " in p:
            p = moved(p.replace("MOVEDEST ", ""), "moveTo", change[0], True)
        elif "MOVEFROM" in p:
            p = p.replace("<w:r><w:t>Kept here. MOVEFROM</w:t></w:r>",
                          '<w:r><w:t xml:space="preserve">Kept here. </w:t></w:r>'
                          '<w:moveFrom w:id="90" ' + AUTHOR + '><w:r><w:t>The sentence moves.'
                          "</w:t></w:r></w:moveFrom>")
        elif "MOVETO" in p:
            p = p.replace("<w:r><w:t>Arrives here. MOVETO</w:t></w:r>",
                          '<w:r><w:t xml:space="preserve">Arrives here. </w:t></w:r>'
                          '<w:moveTo w:id="91" ' + AUTHOR + '><w:r><w:t>The sentence moves.'
                          "</w:t></w:r></w:moveTo>")
        return p

    xml = re.sub(r"<w:p>.*?</w:p>", edit, xml)
    styles = zipfile.ZipFile(io.BytesIO(saved(d))).read("word/styles.xml").decode()
    styles = re.sub(r'(w:styleId="Heading1">.*?<w:pPr>)',
                    r'\1<w:numPr><w:numId w:val="100"/></w:numPr>', styles, count=1, flags=re.S)
    numbering = zipfile.ZipFile(io.BytesIO(saved(d))).read("word/numbering.xml").decode()
    numbering = numbering.replace("<w:num ", (
        '<w:abstractNum w:abstractNumId="100"><w:lvl w:ilvl="0"><w:start w:val="1"/>'
        '<w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum>'
        '<w:abstractNum w:abstractNumId="101"><w:lvl w:ilvl="0"><w:start w:val="1"/>'
        '<w:numFmt w:val="decimal"/><w:lvlText w:val="第%1条"/><w:suff w:val="space"/></w:lvl>'
        "</w:abstractNum><w:num "), 1)
    numbering = numbering.replace("</w:numbering>", (
        '<w:num w:numId="100"><w:abstractNumId w:val="100"/></w:num>'
        '<w:num w:numId="101"><w:abstractNumId w:val="101"/></w:num></w:numbering>'))
    return replace_parts(saved(d), {"word/document.xml": xml, "word/styles.xml": styles,
                                    "word/numbering.xml": numbering})


# Transitional namespaces and relationship types and their Strict Open XML names.
STRICT = [("http://schemas.openxmlformats.org/wordprocessingml/2006/main",
           "http://purl.oclc.org/ooxml/wordprocessingml/main"),
          ("http://schemas.openxmlformats.org/officeDocument/2006/relationships",
           "http://purl.oclc.org/ooxml/officeDocument/relationships"),
          ("http://schemas.openxmlformats.org/officeDocument/2006/math",
           "http://purl.oclc.org/ooxml/officeDocument/math"),
          ("http://schemas.openxmlformats.org/drawingml/2006/main",
           "http://purl.oclc.org/ooxml/drawingml/main"),
          ("http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
           "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing"),
          ("http://schemas.openxmlformats.org/drawingml/2006/picture",
           "http://purl.oclc.org/ooxml/drawingml/picture"),
          ("http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
           "http://purl.oclc.org/ooxml/officeDocument/extendedProperties")]


def strict(package):
    """The package as Word saves a Strict Open XML Document: Strict namespaces and relationship
    types, w:conformance="strict", and the Strict forms of the values the reader meets (start and
    end for left and right). No tool here writes Strict, so the parts are rewritten in place."""
    src = zipfile.ZipFile(io.BytesIO(package))
    parts = {}
    for name in src.namelist():
        if not name.endswith((".xml", ".rels")):
            continue
        text = src.read(name).decode()
        for old, new in STRICT:
            text = text.replace(old, new)
        text = re.sub(r"(<w:ind\b[^>]*?)w:left=", r"\1w:start=", text)
        text = re.sub(r"(<w:ind\b[^>]*?)w:right=", r"\1w:end=", text)
        text = re.sub(r'(<w:jc w:val=")left"', r'\1start"', text)
        text = re.sub(r'(<w:jc w:val=")right"', r'\1end"', text)
        if name == "word/document.xml":
            text = re.sub(r"<w:document\b", '<w:document w:conformance="strict"', text, count=1)
        parts[name] = text
    return replace_parts(package, parts)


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
    write("redlines.docx", redlines())
    write("redlines_strict.docx", strict(redlines()))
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
