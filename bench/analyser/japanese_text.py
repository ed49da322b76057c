#!/usr/bin/env python3
"""Japanese text for the analyser's bench and golden test, taken from Debian's manpages-ja (and,
for the golden text, gimp-help-ja as well).

  japanese_text.py corpus OUT   every Japanese line of the manual pages (several MB of prose)
  japanese_text.py golden OUT   a few hundred KB: prose, contract and statute clauses, katakana
                                runs, digits, Latin letters, symbols and words no lexicon holds
                                (testdata/analyser/golden_text.txt; needs gimp-help-ja too)
"""
import gzip
import html.parser
import pathlib
import random
import re
import sys

HELP = pathlib.Path("/usr/share/gimp/2.0/help/ja")
MAN = pathlib.Path("/usr/share/man/ja")
BLOCKS = {"p", "li", "td", "th", "dt", "dd", "h1", "h2", "h3", "h4", "title", "pre", "div"}


def japanese(text):
    return len(text) >= 8 and sum(1 for c in text if ord(c) >= 0x3000) * 2 >= len(text)


ROFF_ESCAPE = re.compile(r"\\(f(\[[^]]*\]|\(..|.)|s[-+]?\d+|\(..|\*(\(..|.)|[-&,/|^e ])")


def man_lines(path):
    for line in gzip.open(path, "rt", encoding="utf-8", errors="replace"):
        if line.startswith((".", "'")):
            continue
        text = ROFF_ESCAPE.sub(lambda m: "-" if m.group(1) == "-" else "", line).strip()
        if japanese(text):
            yield text


class Paragraphs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.cur, self.skip = [], [], 0

    def flush(self):
        text = re.sub(r"\s+", " ", "".join(self.cur)).strip()
        self.cur = []
        if japanese(text):
            self.out.append(text)

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        elif tag in BLOCKS:
            self.flush()

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skip -= 1
        elif tag in BLOCKS:
            self.flush()

    def handle_data(self, data):
        if not self.skip:
            self.cur.append(data)


def paragraphs(with_help):
    if with_help:
        for path in sorted(HELP.glob("*.html")):
            p = Paragraphs()
            p.feed(path.read_text(encoding="utf-8", errors="replace"))
            p.flush()
            yield from p.out
    for path in sorted(MAN.glob("man*/*.gz")):
        yield from man_lines(path)


def prose(with_help):
    sources = ((HELP, "gimp-help-ja"), (MAN, "manpages-ja")) if with_help else ((MAN, "manpages-ja"),)
    for folder, package in sources:
        if not folder.is_dir():
            sys.exit(f"{folder} is missing: apt-get install {package}")
    seen = set()
    for line in paragraphs(with_help):
        if line not in seen:
            seen.add(line)
            yield line


PARTIES = ["甲", "乙", "委託者", "受託者", "売主", "買主", "貸主", "借主", "発注者", "受注者"]
THINGS = ["本契約", "本件業務", "秘密情報", "成果物", "個人情報", "知的財産権", "対価", "損害",
          "目的物", "再委託先", "担保責任", "遅延損害金"]
ACTS = ["第三者に開示してはならない", "書面により通知しなければならない", "速やかに返還するものとする",
        "その責任を負わない", "直ちに解除することができる", "協議の上これを定める",
        "遅滞なく報告しなければならない", "適用しない", "この限りでない", "準用する"]
LAWS = ["民法", "商法", "会社法", "個人情報の保護に関する法律", "著作権法", "下請代金支払遅延等防止法",
        "消費者契約法", "不正競争防止法"]
KANJI_NUM = "〇一二三四五六七八九十百千"


def kanji_number(n):
    return "".join(KANJI_NUM[int(d)] for d in str(n))


def legal(rng):
    a, b = rng.sample(PARTIES, 2)
    n = rng.randint(1, 120)
    forms = [
        f"第{kanji_number(n)}条（{rng.choice(THINGS)}）　{a}は、{b}の書面による事前の承諾なく、"
        f"{rng.choice(THINGS)}を{rng.choice(ACTS)}。",
        f"{rng.choice(LAWS)}（平成{kanji_number(rng.randint(1, 31))}年法律第{kanji_number(rng.randint(1, 150))}号）"
        f"第{n}条第{rng.randint(1, 5)}項の規定は、{rng.choice(THINGS)}については、{rng.choice(ACTS)}。",
        f"前項の規定にかかわらず、{a}が{b}に対し{rng.choice(THINGS)}の支払を怠ったときは、"
        f"{b}は、何らの催告を要せず、{rng.choice(ACTS)}。",
        f"第{n}条　この法律において「{rng.choice(THINGS)}」とは、{a}が業として行う行為をいい、"
        f"政令で定めるものを除く。",
        f"{a}及び{b}は、{rng.choice(THINGS)}に関し疑義が生じたときは、誠実に{rng.choice(ACTS)}。",
    ]
    return rng.choice(forms)


def katakana(rng):
    return "".join(chr(rng.randint(0x30A1, 0x30F6)) for _ in range(rng.randint(2, 30)))


def odd(rng):
    forms = [
        lambda: f"{katakana(rng)}・{katakana(rng)}のバージョン{rng.randint(1, 99)}.{rng.randint(0, 99)}は"
                f"{rng.randint(1, 10**rng.randint(1, 12))}円でした。",
        lambda: f"契約金額は金{rng.randint(1, 99):,}万{rng.randint(0, 9999)}円（税込み）、"
                f"{rng.randint(2000, 2030)}年{rng.randint(1, 12)}月{rng.randint(1, 28)}日まで。",
        lambda: f"ＵＲＬはhttp://tavu.{rng.choice(['invalid', 'test'])}/{katakana(rng)}?id={rng.randint(0, 10**6)}"
                f"&q=ＡＢＣ１２３で、ﾃﾞｰﾀは{rng.choice(['UTF-8', 'Shift_JIS', 'EUC-JP'])}です。",
        lambda: f"記号の列　※★☆◆◇■□●○◎→←↑↓〒〓＃＄％＆＊＠§¶†‡…‥〜～「」『』【】〔〕《》〈〉"
                f"{rng.choice(['！？', '!?', '(^_^)', '＾＿＾', '♪♭♯'])}",
        lambda: f"αβγδ ΑΒΓΔ абвгд ЖЗИЙ の{katakana(rng)}と{chr(rng.randint(0x4E00, 0x9FFF))}"
                f"{chr(rng.randint(0x4E00, 0x9FFF))}{chr(rng.randint(0x4E00, 0x9FFF))}氏。",
        lambda: f"{''.join(chr(rng.randint(0x3041, 0x3093)) for _ in range(rng.randint(5, 40)))}",
        lambda: f"Ｔｈｅ ｑｕｉｃｋ brown fox\tjumps  over {rng.randint(0, 10**9)} lazy dogs; "
                f"ｘ＝{rng.random():.6f}、ｙ＝-{rng.randint(1, 999)}e{rng.randint(1, 9)}",
        lambda: f"絵文字😀🎌🗾と𠮷野家、𩸽（ほっけ）、﨑、髙、①②③、㈱、㌔、ⅠⅡⅢ、"
                f"{rng.choice(['ヴァイオリン', 'ヰスキー', 'ヱビス', 'ゞゝヽヾ'])}",
        lambda: f"{'ー' * rng.randint(1, 8)}{katakana(rng)}{'ッ' * rng.randint(1, 4)}！"
                f"{'0' * rng.randint(1, 20)}{rng.randint(0, 99)}",
        lambda: f"　全角空白　と\u3000行頭の空白、 半角 空白 と\tタブ、改ページ\f混じり\r",
    ]
    return rng.choice(forms)()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("corpus", "golden"):
        sys.exit(__doc__)
    out = open(sys.argv[2], "w", encoding="utf-8", newline="\n")
    if sys.argv[1] == "corpus":
        for line in prose(with_help=False):
            out.write(line + "\n")
        return
    rng = random.Random(25)
    for line in prose(with_help=True):
        if rng.random() < 0.015:
            if rng.random() < 0.5:
                out.write(legal(rng) + "\n")
            if rng.random() < 0.3:
                out.write(odd(rng) + "\n")
            out.write(line + "\n")

if __name__ == "__main__":
    main()
