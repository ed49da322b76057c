#!/usr/bin/env python3
"""Builds check_rules.txt, the term-usage rules text, from the tables in tables/.

  make_rules.py [--tool BUILD/tools/yy_tokens/yy-tokens]

- punctuation_head.yy, common.yy, punctuation_tail.yy: the punctuation and bracket sets, written
  in the rule language, copied in that order.
- codes.tsv (code, explanation) and words.tsv (code, wrong, right, part of speech, example and
  optionally the surface of the token that must follow): one word set per row, in code order.
  The part of speech % makes a partial rule: any token whose surface holds the wrong form, the
  last column then listing the words (comma-separated) that are not reported. A rule's phrase is the token sequence that the analyser
  and the preprocess merges give for the wrong form inside its example sentence; those sequences
  are kept in word_tokens.tsv and refreshed with --tool (the yy-tokens program of this tree).
  A wrong form whose ends do not fall on token ends cannot be a phrase and is left out.
- A noun of the codes in VERB_FORM_NOUNS drops okurigana that the verb it comes from keeps
  (取消し, from 取り消す). Its wrong form ending in kana is also that verb's 連用形, which a list
  going on to a verb shows to be a verb written right (取り消し、又は変更する): such a rule
  reports the form only where the shared phrase 動詞への並列 does not follow it.
- The last set: every character outside the common-use kanji (joyo kanji: grades 1 to 8 of
  Debian's kanjidic, plus the four joyo forms outside JIS X 0208) and the usual non-kanji
  characters is reported.
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, 'tables')
KANJIDIC = '/usr/share/edict/kanjidic'
# Codes whose noun rules leave a verb's 連用形 in a list unreported (see above).
VERB_FORM_NOUNS = {'JsYy3302', 'JsYy3303'}
# Joyo kanji (2010) that JIS X 0208 lacks, and the JIS forms the joyo table allows for them.
EXTRA_JOYO = '𠮟塡剝頰叱填剥頬'


def read_tsv(name):
    rows = []
    with open(os.path.join(TABLES, name), encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            rows.append(line.split('\t'))
    return rows


def quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def example_of(row):
    return row[4] if len(row) > 4 and row[4] and row[4] != '-' else row[1]


def tokens_key(row):
    return example_of(row) + '\x1f' + row[1]


def refresh_tokens(tool, rows):
    """The surfaces of the tokens that cover the wrong form in its example, or None."""
    examples = [example_of(r) for r in rows]
    env = dict(os.environ)
    out = subprocess.run([tool, os.path.join(HERE, 'preprocess_rules.txt')],
                         input='\n'.join(examples) + '\n', capture_output=True, text=True,
                         env=env, check=True).stdout
    lines = out.split('\n')
    result = {}
    i = 0
    for row, example in zip(rows, examples):
        toks = []
        while i < len(lines) and lines[i] != '':
            surface, start, end, features = lines[i].split('\t')
            toks.append((surface, int(start), int(end), features))
            i += 1
        i += 1
        data = example.encode('utf-8')
        wrong = row[1].encode('utf-8')
        at = data.find(wrong)
        seq = None
        if at >= 0:
            first = [k for k, t in enumerate(toks) if t[1] == at]
            last = [k for k, t in enumerate(toks) if t[2] == at + len(wrong)]
            if first and last and first[0] <= last[0]:
                seq = toks[first[0]:last[0] + 1]
        result[tokens_key(row)] = seq
    return result


def load_tokens():
    path = os.path.join(TABLES, 'word_tokens.tsv')
    result = {}
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            for line in f:
                line = line.rstrip('\n')
                if not line:
                    continue
                example, wrong, seq = line.split('\t')
                result[example + '\x1f' + wrong] = None if seq == '!' else seq.split('|')
    return result


def save_tokens(tokens):
    with open(os.path.join(TABLES, 'word_tokens.tsv'), 'w', encoding='utf-8') as f:
        for key in sorted(tokens):
            example, wrong = key.split('\x1f')
            seq = tokens[key]
            f.write(f'{example}\t{wrong}\t{"|".join(seq) if seq else "!"}\n')


def pos_class(pos):
    parts = pos.split('/')
    body = f'"品詞": {quote(parts[0])},'
    if len(parts) > 1:
        body += f' "品詞1": {quote(parts[1])},'
    return '{' + body + '}'


def rule_phrase(row, tokens):
    """The phrase 誤用語組合せ over the wrong form: the token sequence `tokens`, or the condition
    誤用語 when None. Where a noun rule may meet the verb, the form before a list that goes on
    to a verb is left out."""
    code, wrong, pos = row[0], row[1], row[3]
    if code not in VERB_FORM_NOUNS or pos != 'N' or not re.search('[\u3041-\u3096]$', wrong):
        return [f'phrase 誤用語組合せ: {tokens or "誤用語"};']
    lines = [f'phrase 誤用語: {tokens};'] if tokens else []
    return lines + ['phrase 動詞用法: 誤用語 動詞への並列;',
                    'condition 名詞用法: 誤用語 && !動詞用法;', 'phrase 誤用語組合せ: 名詞用法;']


def word_set(row, explanation, seq):
    code, wrong, right, pos = row[0], row[1], row[2], row[3]
    text = f'{code}, 「{wrong}」⇒「{right}」 {explanation}'
    lines = ['set {']
    follow = row[5] if len(row) > 5 and row[5] != '-' else None
    if pos == '%':
        # Reported wherever a token's surface holds the wrong form, except in the listed words.
        lines.append(f'enum 特定用語 [{quote(wrong)}];')
        if follow:
            lines.append('enum 除外語 [' + ', '.join(quote(w) for w in follow.split(',')) + '];')
            lines.append('condition 特定漢字: %特定用語 && !除外語;')
        else:
            lines.append('condition 特定漢字: %特定用語;')
        lines.append('phrase 誤用語組合せ: 特定漢字;')
    elif len(seq) == 1 and (pos != '-' or follow):
        tests = ['活用']
        if pos != '-':
            lines.append(f'class 品詞限定 {pos_class(pos)};')
            tests.append('品詞限定')
        lines.append(f'enum 活用 [{quote(seq[0])}];')
        if follow:
            lines.append(f'phrase 後続: 活用 {quote(follow)};')
            tests.append('後続')
        lines.append(f'condition 誤用語: {" && ".join(tests)};')
        lines += rule_phrase(row, None)
    else:
        lines += rule_phrase(row, ' '.join(quote(s) for s in seq))
    lines.append(f'message 誤用語チェック: 誤用語組合せ -> {quote(text)};')
    lines.append('}')
    return lines


def joyo_kanji():
    with open(KANJIDIC, 'rb') as f:
        data = f.read().decode('euc_jp')
    chars = set(EXTRA_JOYO)
    for line in data.split('\n')[1:]:
        if re.search(r' G[1-8]\b', line):
            chars.add(line[0])
    return chars


# Non-kanji blocks accepted by the last rule.
ACCEPTED_RANGES = [
    (0x21, 0x7E),      # ASCII
    (0xA0, 0x24F),     # Latin-1 supplement, Latin extended A and B
    (0x250, 0x36F),    # IPA, spacing modifiers, combining marks
    (0x370, 0x3FF),    # Greek
    (0x400, 0x4FF),    # Cyrillic
    (0x2010, 0x2027), (0x2030, 0x205E),  # general punctuation
    (0x2070, 0x209F), (0x20A0, 0x20C0),  # super- and subscripts, currency
    (0x2100, 0x218F),  # letterlike symbols, number forms
    (0x2190, 0x23FF),  # arrows, mathematical operators, technical symbols
    (0x2460, 0x24FF),  # enclosed alphanumerics
    (0x2500, 0x25FF),  # box drawing, block elements, geometric shapes
    (0x2600, 0x27BF),  # miscellaneous symbols, dingbats
    (0x3000, 0x303F),  # CJK symbols and punctuation
    (0x3041, 0x309F),  # hiragana
    (0x30A0, 0x30FF),  # katakana
    (0x31F0, 0x31FF),  # katakana phonetic extensions
    (0x3200, 0x33FF),  # enclosed CJK letters, CJK compatibility
    (0xFF01, 0xFF9F),  # full-width forms, half-width katakana
    (0xFFE0, 0xFFE6),  # full-width signs
]


def accepted_chars():
    chars = set()
    for lo, hi in ACCEPTED_RANGES:
        for cp in range(lo, hi + 1):
            chars.add(chr(cp))
    chars |= joyo_kanji()
    return sorted(chars)


def kanji_set():
    values = ', '.join(quote(c) for c in accepted_chars())
    return ['set {', f'enum 使用可能 [{values}];',
            'message 常用漢字外チェック: %!使用可能 -> "JsYy9401,""「"matched"」""は常用漢字外です。";',
            '}']


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tool', help='yy-tokens program to refresh word_tokens.tsv')
    args = ap.parse_args()
    explanations = {r[0]: r[1] for r in read_tsv('codes.tsv')}
    words = read_tsv('words.tsv')
    for r in words:
        if len(r) < 4 or r[0] not in explanations:
            sys.exit(f'bad row: {r}')
    tokens = load_tokens()
    if args.tool:
        fresh = refresh_tokens(args.tool, words)
        tokens = {k: ([t[0] for t in v] if v else None) for k, v in fresh.items()}
        save_tokens(tokens)
    out = []
    for name in ('punctuation_head.yy', 'common.yy', 'punctuation_tail.yy'):
        with open(os.path.join(TABLES, name), encoding='utf-8') as f:
            out += [line for line in f.read().split('\n') if line.strip()]
    skipped = []
    seen = set()
    for row in sorted(words, key=lambda r: r[0]):
        seq = tokens.get(tokens_key(row))
        if row[3] == '%':
            seq = [row[1]]
        if not seq:
            skipped.append(row)
            continue
        key = (row[0], row[1])
        if key in seen:
            sys.exit(f'duplicate row: {row}')
        seen.add(key)
        out += word_set(row, explanations[row[0]], seq)
    out += kanji_set()
    text = '\n'.join(out)
    assert '\t' not in text and '\r' not in text
    with open(os.path.join(HERE, 'check_rules.txt'), 'w', encoding='utf-8', newline='') as f:
        f.write(text)
    for row in skipped:
        print('left out (not on token ends):', '\t'.join(row[:3]), file=sys.stderr)
    print(f'{len(seen)} word rules', file=sys.stderr)


if __name__ == '__main__':
    main()
