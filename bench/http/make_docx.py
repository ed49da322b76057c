#!/usr/bin/env python3
"""Writes a .docx of numbered contract articles (a heading and three items with a cross-reference
field, a hyperlink and a tracked deletion each, a small table every ten articles) for the
/parse-ooxml benches: make_docx.py OUT (--paragraphs N | --mb M)."""
import argparse
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
NUMBERING = (f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0">'
             '<w:numFmt w:val="japaneseCounting"/><w:lvlText w:val="第%1条"/></w:lvl>'
             '<w:lvl w:ilvl="1"><w:numFmt w:val="decimal"/><w:lvlText w:val="%2."/><w:pPr>'
             '<w:ind w:left="420" w:hanging="420"/></w:pPr></w:lvl></w:abstractNum>'
             '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')
HEADING = ('<w:p w14:paraId="{id:08X}"><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/>'
           '</w:numPr></w:pPr><w:r><w:t>（目的）</w:t></w:r></w:p>')
ITEM = ('<w:p><w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r>'
        '<w:rPr><w:rFonts w:hint="eastAsia"/></w:rPr><w:t>甲は、乙に対し、本契約に定める条件に従い'
        '業務を委託し、乙はこれを受託する。</w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/>'
        '</w:r><w:r><w:instrText xml:space="preserve"> REF _Ref1 \\h </w:instrText></w:r><w:r>'
        '<w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>第2条</w:t></w:r><w:r><w:fldChar '
        'w:fldCharType="end"/></w:r><w:hyperlink w:anchor="a"><w:r><w:t>参照</w:t></w:r>'
        '</w:hyperlink><w:del w:id="1" w:author="x"><w:r><w:delText>旧条項</w:delText></w:r>'
        '</w:del></w:p>')
TABLE = ('<w:tbl><w:tr><w:tc><w:p><w:r><w:t>項目</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>'
         '<w:t>内容</w:t></w:r></w:p></w:tc></w:tr></w:tbl>')
CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats'
                 '.org/package/2006/content-types"><Default Extension="rels" ContentType="applicat'
                 'ion/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" Cont'
                 'entType="application/xml"/><Override PartName="/word/document.xml" ContentType='
                 '"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xm'
                 'l"/></Types>')
RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats'
        '.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlfor'
        'mats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
        '</Relationships>')
DOC_RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlfo'
            'rmats.org/package/2006/relationships"><Relationship Id="rId2" Type="http://schemas.o'
            'penxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml'
            '"/></Relationships>')


def body(paragraphs, size):
    parts, count, length, article = [], 0, 0, 0
    while (paragraphs and count < paragraphs) or (size and length < size):
        article += 1
        block = [HEADING.format(id=0x10000000 + article)] + [ITEM] * 3
        if article % 10 == 0:
            block.append(TABLE)
        for chunk in block:
            parts.append(chunk)
            count += 3 if chunk is TABLE else 1  # two cells and the row end
            length += len(chunk.encode())
            if paragraphs and count >= paragraphs:
                break
    return "".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--paragraphs", type=int, default=0)
    ap.add_argument("--mb", type=float, default=0)
    args = ap.parse_args()
    document = (f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{W}" xmlns:w14="http:'
                '//schemas.microsoft.com/office/word/2010/wordml"><w:body>' +
                body(args.paragraphs, int(args.mb * (1 << 20))) + "</w:body></w:document>")
    with zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", RELS)
        z.writestr("word/_rels/document.xml.rels", DOC_RELS)
        z.writestr("word/document.xml", document)
        z.writestr("word/numbering.xml", NUMBERING)


if __name__ == "__main__":
    main()
