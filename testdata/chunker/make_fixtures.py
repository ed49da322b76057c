#!/usr/bin/env python3
"""Builds the numbered-contract fixtures of the retrieval tests: python-docx writes the Word file
(a contents page with dot-leader tab stops, then numbered clauses "1.1 ..." and a memo's
"1. ... 2. ..." list), LibreOffice Writer exports it as PDF.
Also the short-clause contracts as .txt (three of them also as .docx, one paragraph per line): a contract
whose governing-law and jurisdiction articles are one sentence each, a sale of three one-sentence
articles, a Japanese contract whose 第3条 has a second paragraph, a title page alone, and an
English contract of clauses 1.1 to 7.2 (also as LibreOffice's PDF), and a Word file whose clause
numbers come from automatic numbering. Also two redlined Word contracts numbered automatically,
and what Word shows of a body: short paragraphs, a table, breaks, hidden text (shown_short.docx),
a text box (shown_text_box.docx, by LibreOffice), a Japanese contract numbered by Word with a
restarted list (clauses_numbered_ja.docx) and a LibreOffice licence with a list inside a clause
(clauses_list_en.docx).
Run with Debian's python3 (python3-docx, libreoffice-writer-nogui):
/usr/bin/python3 testdata/chunker/make_fixtures.py [--short-clauses | --redlined | --shown (only these)]
  numbered_contract.docx, numbered_contract.pdf, clauses_*.txt, clauses_*.docx, clauses_en.pdf"""
import os
import shutil
import subprocess
import sys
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


SHORT_CLAUSES = {
    "clauses_law_ja": [
        "業務委託契約書",
        "（目的）\n第1条 本契約は、甲が乙に委託する調査業務の内容及び条件を定めることを目的とする。",
        "（委託料）\n第2条 甲は、乙に対し、委託料として毎月金五十万円を翌月末日までに支払う。",
        "（秘密保持）\n第3条 乙は、業務上知り得た甲の情報を、甲の書面による承諾なく第三者に開示しない。",
        "第4条（準拠法）\n本契約は日本法に準拠する。",
        "第5条（合意管轄）\n本契約に関する紛争は、東京地方裁判所を第一審の専属的合意管轄裁判所とする。",
    ],
    "clauses_sale_ja": [
        "第1条　売主は買主に対し、本件商品を引き渡す。",
        "第2条　買主は代金を支払う。",
        "第3条　所有権は完済時に移る。",
    ],
    "clauses_paragraph_ja": [
        "（目的）\n第1条 本契約は、甲が乙に委託するシステム保守業務の条件を定める。",
        "（業務）\n第2条 乙は、甲のシステムを善良な管理者の注意をもって保守する。",
        "（委託料）\n第3条 甲は、乙に対し、委託料を毎月末日までに支払う。\n"
        "２ 支払が遅れたときは、甲は年三パーセントの遅延損害金を支払う。",
        "（解除）\n第4条 甲又は乙は、相手方が本契約に違反したときは、本契約を解除できる。",
    ],
    "clauses_title_ja": ["売買契約書", "株式会社甲　株式会社乙"],
    "clauses_en": [
        "SERVICES AGREEMENT",
        "1. Definitions\n1.1 \u201cServices\u201d means the consulting work set out in Schedule A.\n"
        "1.2 \u201cFees\u201d means the amounts payable under clause 3.",
        "2. Services\n2.1 The Supplier shall perform the Services with reasonable care.\n"
        "2.2 The Supplier may use subcontractors with the Customer's consent.",
        "3. Fees\n3.1 The Customer shall pay the Fees within thirty days of each invoice.\n"
        "3.2 Late payments bear interest at five percent a year.",
        "4. Confidentiality\n4.1 Each party keeps the other party's information secret.\n"
        "4.2 This duty survives for three years.",
        "5. Liability\n5.1 Neither party is liable for indirect loss.\n"
        "5.2 Total liability is capped at the Fees of one year.",
        "6. Term\n6.1 This Agreement runs for two years.\n"
        "6.2 Either party may end it on ninety days notice.",
        "7. General\n7.1 This Agreement is governed by the laws of Japan.\n"
        "7.2 Notices are given in writing to the addresses above.",
    ],
}


WORD = ("clauses_law_ja", "clauses_sale_ja", "clauses_en")


# Headings numbered by Word's automatic numbering (the template's List Number style): the text
# holds no number.
AUTO_NUMBERED = [
    ("Definitions", "Terms have the meanings given in the Cover Page."),
    ("Services", "The Supplier performs the Services with reasonable care."),
    ("Fees", "The Customer pays each invoice within thirty days."),
    ("Term", "This Agreement runs for two years from the Effective Date."),
    ("Governing Law", "This Agreement is governed by the laws of Japan."),
]


def auto_numbered(folder):
    d = docx.Document()
    d.add_paragraph("MASTER AGREEMENT")
    for heading, text in AUTO_NUMBERED:
        d.add_paragraph(heading, style="List Number")
        d.add_paragraph(text)
    source = os.path.join(folder, "clauses_auto_numbered.docx")
    d.save(source)
    shutil.copy(source, HERE)


# Redlined contracts whose clause numbers come from Word's automatic numbering, with what Word
# writes inside a clause that python-docx has no call for (edited into the XML): a line break, a
# tab between a title and its text, a non-breaking hyphen, a footnote reference, a clause moved
# by a tracked move and a clause deleted whole.
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
REVISION = 'w:author="Reviewer" w:date="2026-01-05T09:00:00Z"'

REDLINED = {
    "clauses_redlined_ja": ("\u7b2c%1\u6761", "業務委託契約書", [
        ("plain", "（目的）本契約は、甲が乙に委託する調査業務の条件を定める。"),
        ("plain", "（秘密保持）乙は、業務上知り得た甲の情報を第三者に開示しない。<w:br/>"
         "ただし、法令に基づく開示はこの限りでない。"),
        ("plain", "（委託料）甲は、乙に対し、委託料を毎月末日までに支払う。<w:footnoteReference/>"
         "支払の方法は銀行振込とする。"),
        ("deleted", "（再委託）乙は、甲の承諾なく業務を再委託しない。"),
        ("plain", "（期間）本契約の有効期間は、締結日から一年間とする。"),
        ("plain", "（合意管轄）本契約に関する紛争は、東京地方裁判所を専属的合意管轄裁判所とする。"),
    ]),
    "clauses_redlined_en": ("%1.", "SALE AGREEMENT", [
        ("plain", "Delivery.<w:tab/>Delivery takes place at<w:tab/>the Buyer's premises in Osaka."),
        ("moved from", "Payment. The Buyer shall pay the price within thirty days of delivery."),
        ("plain", "Warranty. The Seller warrants the goods against defects for twelve months."),
        ("plain", "Non<w:noBreakHyphen/>disclosure. Each party keeps the terms of this Agreement "
         "secret."),
        ("moved to", "Payment. The Buyer shall pay the price within thirty days of delivery."),
        ("plain", "Governing Law. This Agreement is governed by the laws of Japan."),
    ]),
}

FOOTNOTES = (f'<w:footnotes xmlns:w="{W}">'
             '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p>'
             '</w:footnote><w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r>'
             '<w:continuationSeparator/></w:r></w:p></w:footnote><w:footnote w:id="1"><w:p><w:r>'
             '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteRef/></w:r><w:r>'
             '<w:t xml:space="preserve"> 消費税を含む。</w:t></w:r></w:p></w:footnote>'
             '</w:footnotes>')


def clause_xml(kind, text, number):
    """A numbered paragraph whose runs hold `text`, each markup in it a run of its own."""
    runs = []
    for i, piece in enumerate(text.replace(">", ">\x00").replace("<", "\x00<").split("\x00")):
        if not piece:
            continue
        if piece.startswith("<w:footnoteReference"):
            runs.append('<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
                        '<w:footnoteReference w:id="1"/></w:r>')
        elif piece.startswith("<"):
            runs.append(f"<w:r>{piece}</w:r>")
        elif kind == "deleted":
            runs.append(f'<w:r><w:delText xml:space="preserve">{piece}</w:delText></w:r>')
        else:
            runs.append(f'<w:r><w:t xml:space="preserve">{piece}</w:t></w:r>')
    body = "".join(runs)
    mark = ""
    if kind == "deleted":
        mark = f'<w:rPr><w:del w:id="{number}1" {REVISION}/></w:rPr>'
        body = f'<w:del w:id="{number}2" {REVISION}>{body}</w:del>'
    elif kind.startswith("moved"):
        tag = "moveFrom" if kind == "moved from" else "moveTo"
        mark = f'<w:rPr><w:{tag} w:id="{number}1" {REVISION}/></w:rPr>'
        body = (f'<w:{tag}RangeStart w:id="{number}3" w:name="move1" {REVISION}/>'
                f'<w:{tag} w:id="{number}2" {REVISION}>{body}</w:{tag}>'
                f'<w:{tag}RangeEnd w:id="{number}3"/>')
    return (f'<w:p xmlns:w="{W}"><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="90"/>'
            f'</w:numPr>{mark}</w:pPr>{body}</w:p>')


def redlined(folder):
    from docx.opc.constants import RELATIONSHIP_TYPE
    from docx.opc.packuri import PackURI
    from docx.opc.part import Part
    from docx.oxml import parse_xml
    for name, (label, title, clauses) in REDLINED.items():
        d = docx.Document()
        numbering = d.part.numbering_part.element
        numbering.insert(0, parse_xml(
            f'<w:abstractNum xmlns:w="{W}" w:abstractNumId="90"><w:lvl w:ilvl="0">'
            f'<w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="{label}"/>'
            '<w:lvlJc w:val="left"/></w:lvl></w:abstractNum>'))
        numbering.append(parse_xml(f'<w:num xmlns:w="{W}" w:numId="90"><w:abstractNumId '
                                   'w:val="90"/></w:num>'))
        d.add_paragraph(title)
        for number, (kind, text) in enumerate(clauses, 1):
            d.add_paragraph()._p.addnext(parse_xml(clause_xml(kind, text, number)))
            d.element.body.remove(d.paragraphs[-2]._p)
        if "footnoteReference" in "".join(text for _, text in clauses):
            footnotes = Part(PackURI("/word/footnotes.xml"),
                             "application/vnd.openxmlformats-officedocument.wordprocessingml."
                             "footnotes+xml", FOOTNOTES.encode(), d.part.package)
            d.part.relate_to(footnotes, RELATIONSHIP_TYPE.FOOTNOTES)
        source = os.path.join(folder, name + ".docx")
        d.save(source)
        shutil.copy(source, HERE)


def short_clauses(folder):
    for name, paragraphs in SHORT_CLAUSES.items():
        with open(os.path.join(HERE, name + ".txt"), "w", encoding="utf-8") as f:
            f.write("\n\n".join(paragraphs) + "\n")
        if name not in WORD:
            continue
        d = docx.Document()
        for paragraph in paragraphs:
            for line in paragraph.split("\n"):
                d.add_paragraph(line)
        source = os.path.join(folder, name + ".docx")
        d.save(source)
        shutil.copy(source, HERE)
    subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + folder +
                    "/profile", "--convert-to", "pdf", "--outdir", folder,
                    os.path.join(folder, "clauses_en.docx")],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(folder, "clauses_en.pdf"), HERE)


# What Word shows of a body, written by python-docx with the elements it has no call for edited
# into its XML (a carriage return, a positional tab): short paragraphs, a table row, a hidden run,
# leaders and a lone page number.
SHOWN_SHORT = ["契約書", "2026", "Fee", "本契約", "第3条", "1,000 yen",
               ("The term renews once.", "cr", "Either party may object."),
               ("検査する。", "ptab", "検査基準は別紙とする。"),
               ("Each party keeps this Agreement secret. ", "hidden", "HIDDEN DRAFTING NOTE"),
               "……………", "- 12 -"]
PRICES = [("Item", "Price"), ("Widget", "100 yen"), ("Gizmo", "300 yen")]


def shown_short(folder):
    from docx.oxml import parse_xml
    d = docx.Document()
    for i, paragraph in enumerate(SHOWN_SHORT):
        if isinstance(paragraph, str):
            d.add_paragraph(paragraph)
        elif paragraph[1] in ("cr", "ptab"):
            p = d.add_paragraph()
            p.add_run(paragraph[0])._r.append(parse_xml(
                f'<w:cr xmlns:w="{W}"/>' if paragraph[1] == "cr" else
                f'<w:ptab xmlns:w="{W}" w:relativeTo="margin" w:alignment="left" '
                'w:leader="none"/>'))
            p.add_run(paragraph[2])
        else:
            p = d.add_paragraph(paragraph[0])
            p.add_run(paragraph[2]).font.hidden = True
        if i == 5:
            table = d.add_table(rows=len(PRICES), cols=2)
            for row, cells in zip(table.rows, PRICES):
                for cell, text in zip(row.cells, cells):
                    cell.text = text
    source = os.path.join(folder, "shown_short.docx")
    d.save(source)
    shutil.copy(source, HERE)


# A Japanese contract whose clause numbers come from Word's automatic numbering (the template's
# List Number style, "%1."), each caption a paragraph of its own above its text, and after it a
# list of the same numbering restarted at 1.
NUMBERED_JA = [
    ("定義", "本契約において「成果物」とは、乙が甲に納入する調査報告書をいう。"),
    ("納入", "乙は、成果物を令和八年三月末日までに甲に納入する。"),
    ("検収", "甲は、納入後十日以内に成果物を検査する。"),
]
RESTARTED_JA = ["報告書は電子データで提出する。", "議事録は会議の翌日までに提出する。"]


def numbered_ja(folder):
    from docx.oxml import parse_xml
    d = docx.Document()
    d.add_paragraph("調査業務委託契約書")
    for caption, text in NUMBERED_JA:
        d.add_paragraph(caption, style="List Number")
        d.add_paragraph(text)
    d.add_paragraph("別記")
    # Word's "Restart at 1": a new list of the same definition whose first level starts again.
    style_num = d.styles["List Number"].element.pPr.numPr.numId.val
    numbering = d.part.numbering_part.element
    abstract = [n for n in numbering.findall(f"{{{W}}}num")
                if n.get(f"{{{W}}}numId") == str(style_num)][0].find(f"{{{W}}}abstractNumId")
    numbering.append(parse_xml(
        f'<w:num xmlns:w="{W}" w:numId="91"><w:abstractNumId w:val="{abstract.get(f"{{{W}}}val")}"/>'
        '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride></w:num>'))
    for text in RESTARTED_JA:
        p = d.add_paragraph(text, style="List Number")
        p._p.get_or_add_pPr().append(parse_xml(
            f'<w:numPr xmlns:w="{W}"><w:ilvl w:val="0"/><w:numId w:val="91"/></w:numPr>'))
    source = os.path.join(folder, "clauses_numbered_ja.docx")
    d.save(source)
    shutil.copy(source, HERE)


# A licence written by LibreOffice Writer: clauses of one list at its first level ("1."),
# sub-clauses at the second ("2.1") and, under clause 2.1, a list at the third that shows its
# own number alone ("1." to "6."), as Writer's own numbering does.
LIST_EN = [
    (1, "Definitions"),
    (None, "Terms have the meanings given in the Schedule."),
    (1, "Licence"),
    (2, "The Licensor grants the Licensee a licence to use the Software as follows:"),
    (3, "The Licensee may install the Software on one computer."),
    (3, "The Licensee may make one backup copy."),
    (3, "The Licensee may use the manuals."),
    (3, "The Licensee may ask for updates."),
    (3, "The Licensee may move the Software to a new computer."),
    (3, "The Licensee may end the licence at any time."),
    (1, "Fees"),
    (2, "The Licensee pays the fee within thirty days of the invoice."),
]


def list_en_fodt():
    levels = ('<text:list-level-style-number text:level="1" style:num-suffix="." '
              'style:num-format="1"/><text:list-level-style-number text:level="2" '
              'style:num-format="1" text:display-levels="2"/><text:list-level-style-number '
              'text:level="3" style:num-suffix="." style:num-format="1"/>')
    body = ["<text:p>LICENCE AGREEMENT</text:p>"]
    for level, text in LIST_EN:
        if level is None:
            body.append(f"<text:p>{text}</text:p>")
            continue
        item = f"<text:p>{text}</text:p>"
        for _ in range(level - 1):
            item = f"<text:list><text:list-item>{item}</text:list-item></text:list>"
        body.append('<text:list text:style-name="L1" text:continue-numbering="true">'
                    f"<text:list-item>{item}</text:list-item></text:list>"
                    if level == 1 else
                    '<text:list text:style-name="L1" text:continue-numbering="true">'
                    f"<text:list-header>{item}</text:list-header></text:list>")
    return ('<?xml version="1.0" encoding="UTF-8"?><office:document '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>'
            f'<text:list-style style:name="L1">{levels}</text:list-style>'
            "</office:automatic-styles><office:body><office:text>" + "".join(body) +
            "</office:text></office:body></office:document>")


# A text box as Writer saves it: mc:AlternateContent with the DrawingML box and its VML fallback.
TEXT_BOX_EN = ('<?xml version="1.0" encoding="UTF-8"?><office:document '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
               'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
               'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
               'office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">'
               "<office:body><office:text><text:p>SUPPLY AGREEMENT</text:p>"
               "<text:p>The Supplier delivers the goods to the Buyer's warehouse."
               '<draw:frame draw:name="Note" text:anchor-type="paragraph" svg:width="6cm" '
               'svg:height="2cm"><draw:text-box><text:p>Boxed note: deliveries arrive by '
               "courier.</text:p></draw:text-box></draw:frame></text:p>"
               "<text:p>The Buyer pays on delivery.</text:p>"
               "</office:text></office:body></office:document>")


def writer_files(folder):
    for name, fodt in [("clauses_list_en", list_en_fodt()), ("shown_text_box", TEXT_BOX_EN)]:
        source = os.path.join(folder, name + ".fodt")
        with open(source, "w", encoding="utf-8") as f:
            f.write(fodt)
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + folder +
                        "/profile", "--convert-to", "docx:MS Word 2007 XML", "--outdir", folder,
                        source], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(folder, name + ".docx"), HERE)


def shown(folder):
    shown_short(folder)
    numbered_ja(folder)
    writer_files(folder)


def main():
    with tempfile.TemporaryDirectory() as folder:
        if "--shown" in sys.argv:
            shown(folder)
            return
        redlined(folder)
        if "--redlined" in sys.argv:
            return
        short_clauses(folder)
        auto_numbered(folder)
        if "--short-clauses" not in sys.argv:
            shown(folder)
    if "--short-clauses" in sys.argv:
        return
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
