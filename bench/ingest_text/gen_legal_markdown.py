#!/usr/bin/env python3
"""Writes a CommonMark legal text of about 5 MB: chapters and articles of a Japanese services
contract with captions, numbered items, lists, emphasis, links and entities, and an English
schedule. Usage: gen_legal_markdown.py OUT [MEGABYTES]"""
import sys

out_path = sys.argv[1]
target = int(float(sys.argv[2] if len(sys.argv) > 2 else 5) * 1_000_000)
parts = ["# 業務委託基本契約書\n\n株式会社甲（以下「甲」という。）と株式会社乙（以下「乙」という。）は、"
         "次のとおり契約を締結する。\n\n"]
size = len(parts[0].encode())
article = 0
chapter = 0
while size < target:
    chapter += 1
    block = [f"## 第{chapter}章 業務の遂行\n\n"]
    for _ in range(12):
        article += 1
        block.append(f"### 第{article}条（業務の内容）\n\n")
        block.append("甲は、乙に対し、本契約に定める条件に従い、別紙に定める業務（以下「本件業務」という。）を"
                     "委託し、乙はこれを受託する。乙は、**善良な管理者の注意**をもって本件業務を遂行する。\n"
                     "乙は、本件業務の進捗を[定期報告](https://example.invalid/report)により甲に報告する。\n\n")
        block.append("1. 個別契約の成立に関する事項\n2. 代金の支払 &amp; 検収に関する事項\n"
                     "3. 秘密の保持に関する事項&#x3002;\n\n")
        block.append("- 甲の書面による事前の承諾\n- 再委託先の管理\n\n")
        block.append("The Supplier shall perform the Services with reasonable skill and care, in "
                     "accordance with `Schedule 1` and good industry practice &copy; 2024.\n\n")
    text = "".join(block)
    parts.append(text)
    size += len(text.encode())
with open(out_path, "w", encoding="utf-8") as f:
    f.write("".join(parts))
