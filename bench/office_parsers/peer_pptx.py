#!/usr/bin/env python3
"""The peer of the PowerPoint parser: the standard library's zipfile and ElementTree over the slide
and notes parts, gathering the text of a:t elements per paragraph. Prints the time of the walk
alone, without the interpreter's start. Usage: peer_pptx.py FILE.pptx"""
import re
import sys
import time
import xml.etree.ElementTree as ET
import zipfile

A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"


def part_text(data):
    lines = []
    for p in ET.fromstring(data).iter(A + "p"):
        lines.append("".join(t.text or "" for t in p.iter(A + "t")))
    return "\n".join(lines).strip()


def main():
    start = time.perf_counter()
    with zipfile.ZipFile(sys.argv[1]) as z:
        names = [n for n in z.namelist() if re.fullmatch(r"ppt/slides/slide\d+\.xml", n)]
        names.sort(key=lambda n: int(re.search(r"\d+", n.rsplit("/", 1)[1]).group()))
        texts = []
        for name in names:
            texts.append(part_text(z.read(name)))
            notes = name.replace("slides/slide", "notesSlides/notesSlide")
            if notes in z.namelist():
                texts.append(part_text(z.read(notes)))
    print(f"{(time.perf_counter() - start) * 1000:.1f} {len(texts)}")


if __name__ == "__main__":
    main()
