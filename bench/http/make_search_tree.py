#!/usr/bin/env python3
"""Writes the folder tree of the /search bench: 10,000 .txt files of about 12 KB (122 MB in all)
in 20 folders of 5 sub-folders, English contract prose with a Japanese file in five. One file in
ten holds "indemnification", half of those only as "Indemnification".
    make_search_tree.py <folder> [files]"""
import os
import random
import sys

WORDS = ("agreement party parties shall hereby services term termination notice law governing "
         "confidential information obligation payment invoice days written consent breach remedy "
         "liability damages warranty represents warrants provided that subject to without limitation "
         "including the of and or in to by for with any such this each other under pursuant "
         "section clause schedule annex effective date fees costs expenses taxes").split()
JAPANESE = ("本契約 甲 乙 業務 委託 期間 解除 通知 秘密情報 損害 賠償 支払 条 項 号 "
            "定める ものとする 場合 書面 承諾 第三者 義務 責任").split()


def paragraph(rng, japanese):
    if japanese:
        return "".join(rng.choice(JAPANESE) for _ in range(rng.randint(12, 30))) + "。"
    words = [rng.choice(WORDS) for _ in range(rng.randint(8, 20))]
    return " ".join(words).capitalize() + "."


def main():
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(27)
    for i in range(files):
        folder = os.path.join(root, f"matter-{i % 20:02d}", f"part-{i // 20 % 5}")
        os.makedirs(folder, exist_ok=True)
        japanese = i % 5 == 4
        lines, size = [], 0
        target = rng.randint(8000, 16400)
        while size < target:
            line = paragraph(rng, japanese)
            lines.append(line)
            size += len(line.encode()) + 1
        if i % 10 == 3:
            word = "Indemnification" if i % 20 == 3 else "indemnification"
            lines.insert(rng.randrange(len(lines)), f"{word} of the other party.")
        with open(os.path.join(folder, f"doc-{i:05d}.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
