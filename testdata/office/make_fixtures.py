#!/usr/bin/env python3
"""Builds the fixtures of the Office text extractors' tests with the tools that write these files:
python-docx and LibreOffice Writer (.docx), pandoc and LibreOffice Impress (.pptx), openpyxl and
LibreOffice Calc (.xlsx). What no tool writes (slide names out of order, encrypted or damaged
entries, cut parts, a far-away cell) is zipped by hand from the XML the tools wrote. pandoc's plain
text of the Word files is recorded for the cross-check of paragraph texts.
Run with Debian's python3 (python3-docx, python3-openpyxl):
  /usr/bin/python3 testdata/office/make_fixtures.py            the test fixtures, here
  /usr/bin/python3 testdata/office/make_fixtures.py --bench DIR  the benchmark's large files"""
import datetime
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

import docx
import openpyxl
import openpyxl.chart

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data, folder=HERE):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def part(package, name):
    return zipfile.ZipFile(io.BytesIO(package)).read(name).decode()


def rezip(package, parts, order=None):
    """The package with some parts replaced (None removes one), in `order` when given."""
    src = zipfile.ZipFile(io.BytesIO(package))
    entries = {i.filename: src.read(i.filename) for i in src.infolist()}
    for name, content in parts.items():
        if content is None:
            entries.pop(name, None)
        else:
            entries[name] = content if isinstance(content, bytes) else content.encode()
    names = order if order is not None else list(entries)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name in names:
            dst.writestr(name, entries[name])
    return out.getvalue()


def soffice(source, target_format, outdir):
    """Converts with a profile of its own, so that no other LibreOffice run gets in the way."""
    profile = "file://" + os.path.join(outdir, "profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                    target_format, "--outdir", outdir, source], check=True, capture_output=True)


def resaved(name, data, target_format):
    """`data` as LibreOffice saves it again in `target_format`."""
    with tempfile.TemporaryDirectory() as tmp:
        src_dir = os.path.join(tmp, "in")
        os.mkdir(src_dir)
        source = os.path.join(src_dir, name)
        write(name, data, src_dir)
        soffice(source, target_format, tmp)
        return read(os.path.join(tmp, name))


def saved(document):
    buffer = io.BytesIO()
    document.save(buffer)
    return buffer.getvalue()


# Word ------------------------------------------------------------------------------------------

def word_runs():
    """Runs, tabs, breaks, table cells, ideographic spaces, references and tracked changes."""
    d = docx.Document()
    p = d.add_paragraph()
    p.add_run("Hello")
    r = p.add_run()
    r.add_tab()
    r.add_text("World")
    d.add_paragraph().add_run("Hello ").add_break()
    d.paragraphs[-1].add_run("again")
    d.add_paragraph("\u3000条文\u3000")
    p = d.add_paragraph()
    for text in ["第1条", "\u3000", "目的"]:
        p.add_run(text)
    p = d.add_paragraph()
    for text in ["第1条", " ", "目的"]:
        p.add_run(text)
    d.add_paragraph("A & B")
    d.add_paragraph("REFS")
    d.add_paragraph("TRACKED")
    d.add_paragraph("FIELD")
    d.add_paragraph("   ")
    d.add_paragraph()
    table = d.add_table(rows=2, cols=2)
    for i, text in enumerate(["甲", "乙", "丙", ""]):
        table.cell(i // 2, i % 2).text = text
    d.add_paragraph("以上")
    package = saved(d)
    xml = part(package, "word/document.xml")
    xml = xml.replace("<w:r><w:t>REFS</w:t></w:r>",
                      "<w:r><w:t>&#x41;&#66;C</w:t></w:r>")
    xml = xml.replace("<w:r><w:t>TRACKED</w:t></w:r>",
                      '<w:del w:id="1" w:author="a"><w:r><w:delText>消す</w:delText></w:r></w:del>'
                      '<w:ins w:id="2" w:author="a"><w:r><w:t>残す</w:t></w:r></w:ins>')
    xml = xml.replace("<w:r><w:t>FIELD</w:t></w:r>",
                      '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText '
                      'xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar '
                      'w:fldCharType="separate"/></w:r><w:r><w:t>7</w:t></w:r><w:r><w:fldChar '
                      'w:fldCharType="end"/></w:r>')
    return rezip(package, {"word/document.xml": xml})


TEXT_BOX_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>前の段落</text:p>
<text:p>枠の前<draw:frame draw:name="Box" text:anchor-type="as-char" svg:width="4cm"
 svg:height="2cm"><draw:text-box><text:p>枠の中</text:p></draw:text-box></draw:frame>枠の後</text:p>
<text:p>次の段落</text:p>
</office:text></office:body></office:document>
"""


def word_text_box():
    """A text box as LibreOffice Writer saves it: mc:AlternateContent with both branches."""
    return resaved("text_box.docx", resaved("text_box.fodt", TEXT_BOX_FODT.encode(),
                                            "docx:MS Word 2007 XML"), "docx:MS Word 2007 XML")


def word_fixtures():
    runs = word_runs()
    write("runs.docx", runs)
    xml = part(runs, "word/document.xml")
    cut = xml.index("第1条")  # inside the fourth paragraph
    write("cut.docx", rezip(runs, {"word/document.xml": xml[:cut]}))
    write("no_document.docx", rezip(runs, {"word/document.xml": None}))
    write("invalid_utf8.docx", rezip(runs, {"word/document.xml": b"<w:p>\xff</w:p>"}))
    write("not_a_zip.docx", b"this is not a zip archive")
    if shutil.which("soffice"):
        with tempfile.TemporaryDirectory() as tmp:
            fodt = os.path.join(tmp, "text_box.fodt")
            write("text_box.fodt", TEXT_BOX_FODT, tmp)
            soffice(fodt, "docx:MS Word 2007 XML", tmp)
            write("text_box.docx", read(os.path.join(tmp, "text_box.docx")))
    if shutil.which("pandoc"):
        for name in ["runs", "text_box"]:
            text = subprocess.run(["pandoc", "-f", "docx", "-t", "plain", "--wrap=none",
                                   os.path.join(HERE, name + ".docx")],
                                  check=True, capture_output=True).stdout
            write(name + ".pandoc.txt", text)


# PowerPoint ------------------------------------------------------------------------------------

DECK_MD = """# 第1条　目的

本契約は、業務の委託について定める。

- First
- Second

::: notes
Check the figures
:::

# Tom & Jerry

::: notes
Only notes on this slide's part
:::

# Third

Line1 and Line2
"""


def pandoc_deck():
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "deck.md")
        write("deck.md", DECK_MD, tmp)
        target = os.path.join(tmp, "deck.pptx")
        subprocess.run(["pandoc", source, "-o", target], check=True, capture_output=True)
        return read(target)


def set_flag_bits(package, entry, bits):
    """Sets general-purpose flag bits of one entry in its local and central headers."""
    data = bytearray(package)
    encoded = entry.encode()
    for signature, flags_at, name_at in ((b"PK\3\4", 6, 30), (b"PK\1\2", 8, 46)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(encoded)] == encoded:
                data[at + flags_at] |= bits
            at = data.find(signature, at + 4)
    return bytes(data)


def break_crc(package, entry):
    """Writes a wrong CRC-32 for one entry in both headers."""
    data = bytearray(package)
    encoded = entry.encode()
    for signature, crc_at, name_at in ((b"PK\3\4", 14, 30), (b"PK\1\2", 16, 46)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(encoded)] == encoded:
                crc = struct.unpack_from("<I", data, at + crc_at)[0]
                struct.pack_into("<I", data, at + crc_at, crc ^ 0xFFFF)
            at = data.find(signature, at + 4)
    return bytes(data)


def pptx_fixtures():
    deck = pandoc_deck()
    write("deck.pptx", deck)
    if shutil.which("soffice"):
        write("deck.impress.pptx", resaved("deck.pptx", deck, "pptx:Impress MS PowerPoint 2007 XML"))
    slide = part(deck, "ppt/slides/slide3.xml")
    notes = part(deck, "ppt/notesSlides/notesSlide1.xml")

    def slide_saying(text):
        return slide.replace("Line1 and Line2", text).replace("Third", "S")

    # Slide names out of order, with equal and missing numbers; no tool writes these.
    names = {"ppt/slides/slide10.xml": slide_saying("ten"),
             "ppt/slides/slide2.xml": slide_saying("two"),
             "ppt/slides/slide1.xml": slide_saying("one"),
             "ppt/slides/slide01.xml": slide_saying("zero one"),
             "ppt/slides/slideA.xml": slide_saying("letter"),
             "ppt/notesSlides/notesSlide1.xml": notes.replace("Check the figures", "notes one"),
             "ppt/notesSlides/notesSlide10.xml": notes.replace("Check the figures", "notes ten")}
    write("names.pptx", rezip(b"PK\5\6" + bytes(18), names))
    # Damage that drops a part or fails the parse.
    two = {"ppt/slides/slide1.xml": slide_saying("one"),
           "ppt/slides/slide2.xml": slide_saying("two"),
           "ppt/notesSlides/notesSlide1.xml": notes}
    empty = b"PK\5\6" + bytes(18)
    write("locked.pptx", set_flag_bits(rezip(empty, two), "ppt/slides/slide2.xml", 1))
    write("bad_crc.pptx", break_crc(rezip(empty, two), "ppt/slides/slide2.xml"))
    write("bad_notes_crc.pptx", break_crc(rezip(empty, two), "ppt/notesSlides/notesSlide1.xml"))
    cut_slide = slide_saying("one</a:t></a:r></a:p><a:p><a:r><a:t>two three")
    cut_slide = cut_slide[:cut_slide.index("two three") + len("two")]
    write("cut.pptx", rezip(empty, {"ppt/slides/slide1.xml": cut_slide,
                                    "ppt/notesSlides/notesSlide1.xml": notes[:notes.index("figures")]}))
    write("invalid_utf8_notes.pptx", rezip(empty, dict(two, **{
        "ppt/notesSlides/notesSlide1.xml": notes.encode().replace(b"Check", b"\xff")})))
    write("invalid_utf8_slide.pptx", rezip(empty, dict(two, **{
        "ppt/slides/slide2.xml": slide_saying("two").encode().replace(b"two", b"\xfe")})))
    write("no_slides.pptx", rezip(deck, {n: None for n in zipfile.ZipFile(io.BytesIO(deck)).namelist()
                                         if n.startswith("ppt/slides/")}))
    write("not_a_zip.pptx", b"this is not a zip archive")


# Excel -----------------------------------------------------------------------------------------

def book():
    """Text, numbers, Booleans, a date, a formula, a range away from A1, blank rows, 45 data
    rows, a single row, an empty, a hidden and a chart sheet."""
    wb = openpyxl.Workbook()
    sales = wb.active
    sales.title = "Sales"
    for row in [["Name", "Qty"], ["Apple", 3], ["Pear", 2.5]]:
        sales.append(row)
    types = wb.create_sheet("Types & kinds")
    for row in [["Kind", "Value"], ["integer", 1234567], ["fraction", 0.125], ["large", 1e20],
                ["true", True], ["false", False], ["date", datetime.datetime(2024, 1, 1)],
                ["formula", "=1/0"], ["padded", " a  b "], ["furigana", "FURIGANA"],
                ["", "  "], ["empty middle", None], ["Tom & Jerry", "<tag>"]]:
        types.append(row)
    types["C12"] = "c"
    offset = wb.create_sheet("Offset")
    offset["C3"], offset["D3"] = "Head1", "Head2"
    offset["C4"], offset["D4"] = "a", "b"
    offset["C6"] = "c"
    long = wb.create_sheet("Long")
    long.append(["No", "Item"])
    for i in range(1, 46):
        long.append([i, f"item {i}"])
    wb.create_sheet("Title")["A1"] = "Title"
    wb.create_sheet("Empty")
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "secret"
    hidden.sheet_state = "hidden"
    chart = wb.create_chartsheet("Chart")
    bar = openpyxl.chart.BarChart()
    bar.add_data(openpyxl.chart.Reference(long, min_col=1, min_row=1, max_row=46))
    chart.add_chart(bar)
    return saved(wb)


# Japanese workbooks keep the reading of a text in phonetic runs: 契約 read けいやく.
FURIGANA = ("<r><t>契</t></r><r><t>約</t></r><rPh sb=\"0\" eb=\"2\"><t>けいやく</t></rPh>"
            "<phoneticPr fontId=\"1\"/>")


def with_furigana(package, part_name, plain):
    xml = part(package, part_name)
    assert plain in xml, part_name
    return rezip(package, {part_name: xml.replace(plain, FURIGANA)})


def far_cell():
    """A value at A1 and one at XFD1048576 on the first sheet, a normal second sheet."""
    wb = openpyxl.Workbook()
    wb.active.title = "Far"
    wb.active["A1"] = "near"
    wb.active["XFD1048576"] = "far"
    wb.create_sheet("Near")["A1"] = "kept"
    return saved(wb)


def xlsx_fixtures():
    package = book()
    if shutil.which("soffice"):
        calc = resaved("book.xlsx", package, "xlsx:Calc MS Excel 2007 XML")
        write("book.calc.xlsx", with_furigana(calc, "xl/sharedStrings.xml",
                                                '<t xml:space="preserve">FURIGANA</t>'))
    package = with_furigana(package, "xl/worksheets/sheet2.xml", "<t>FURIGANA</t>")
    write("book.xlsx", package)
    # Cell types no tool here writes: inline strings, formula strings, ISO dates, errors.
    sheet = part(package, "xl/worksheets/sheet1.xml")
    sheet = sheet.replace('<c r="B3" t="n"><v>2.5</v></c>', '<c r="B3" t="inlineStr"><is><r><t>2.</t>'
                          '</r><r><t>5</t></r><rPh><t>x</t></rPh></is></c>')
    sheet = sheet.replace('</row></sheetData>', '</row><row r="4"><c r="A4" t="str"><v>f</v></c>'
                          '<c r="B4" t="d"><v>2024-01-01T00:00:00</v></c></row><row r="5"><c '
                          't="e"><v>#N/A</v></c><c><v>-0</v></c></row></sheetData>')
    write("cells.xlsx", rezip(package, {"xl/worksheets/sheet1.xml": sheet}))
    write("cut_sheet.xlsx", rezip(package, {"xl/worksheets/sheet1.xml": sheet[:sheet.index("Pear") - 40]}))
    write("far.xlsx", far_cell())
    write("not_a_zip.xlsx", b"this is not a zip archive")
    write("no_workbook.xlsx", read(os.path.join(HERE, "runs.docx")))


# Benchmark files ---------------------------------------------------------------------------------

CLAUSE = ("甲は、乙に対し、本契約に定める条件に従い、別紙記載の業務（以下「本業務」という。）を委託し、"
          "乙はこれを受託する。乙は、本業務の遂行に当たり、善良な管理者の注意をもって誠実に行うものとする。")


def bench_docx():
    """A contract of about 200 pages: articles of three paragraphs, a table every ten."""
    d = docx.Document()
    for article in range(1, 651):
        d.add_paragraph(f"第{article}条（目的）")
        for item in range(1, 4):
            p = d.add_paragraph(f"{item}　")
            p.add_run(CLAUSE)
            p.add_run(" Clause text in English follows the Japanese one.")
        if article % 10 == 0:
            table = d.add_table(rows=3, cols=3)
            for i in range(9):
                table.cell(i // 3, i % 3).text = f"項目{i}"
    return saved(d)


def bench_pptx(folder):
    """100 slides with a title, five bullets and notes, written by pandoc."""
    slides = []
    for n in range(1, 101):
        bullets = "\n".join(f"- 第{n}条第{k}項　{CLAUSE[:40]}" for k in range(1, 6))
        slides.append(f"# Slide {n}: 契約の要点\n\n{bullets}\n\n::: notes\n{CLAUSE}\n:::\n")
    source = os.path.join(folder, "deck.md")
    write("deck.md", "\n".join(slides), folder)
    target = os.path.join(folder, "bench.pptx")
    subprocess.run(["pandoc", source, "-o", target], check=True, capture_output=True)
    os.remove(source)


def bench_xlsx():
    """50,000 rows of eight columns: texts, whole and fractional numbers, Booleans."""
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Ledger")
    ws.append(["No", "Date", "Party", "Item", "Qty", "Price", "Paid", "Note"])
    for i in range(1, 50001):
        ws.append([i, 45292 + i % 365, f"取引先{i % 97}", f"item {i % 1000}", i % 13, i * 0.25,
                   i % 2 == 0, CLAUSE[:20] if i % 5 == 0 else None])
    return saved(wb)


def bench_files(folder):
    os.makedirs(folder, exist_ok=True)
    write("bench.docx", bench_docx(), folder)
    bench_pptx(folder)
    write("bench.xlsx", bench_xlsx(), folder)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        bench_files(sys.argv[2])
        return
    word_fixtures()
    pptx_fixtures()
    xlsx_fixtures()


if __name__ == "__main__":
    main()
