#!/usr/bin/python3
"""Builds the static embedder's test fixtures into the folder given as the first argument.

A tiny SentencePiece Unigram model is trained on the contract sentences below and the tree's
law-title list, then converted to tokenizer.json the way static embedding models are (pieces and
scores, byte fallback, the precompiled charsmap of the model's normaliser, a Replace of space
runs, Metaspace). spm's own ids for the test texts and the vectors of a plain numpy reference are
written beside it, with safetensors files written by numpy, some of them broken on purpose.
Needs Debian's sentencepiece, python3-sentencepiece and python3-numpy.

With --bench it builds the benchmark's model (about 8,000 pieces, an 8,000 x 1024 matrix) and
10,000 contract-like sentences instead."""
import base64
import json
import os
import random
import struct
import sys

import numpy as np
import sentencepiece as spm

HERE = os.path.dirname(os.path.abspath(__file__))
TITLES = os.path.join(HERE, "..", "..", "src", "lint", "law_name_lint", "data", "titles.txt")

SENTENCES = [
    "第1条 この契約は、甲が乙に対して業務を委託することを目的とする。",
    "第2条 乙は、善良な管理者の注意をもって本件業務を遂行するものとする。",
    "甲及び乙は、本契約の内容を第三者に開示してはならない。",
    "本契約の有効期間は、締結日から1年間とする。",
    "乙が本契約に違反したときは、甲は催告なしに本契約を解除することができる。",
    "損害賠償の額は、直接かつ現実に生じた損害に限るものとする。",
    "秘密情報とは、開示当事者が秘密である旨を明示した情報をいう。",
    "本契約に関する紛争は、東京地方裁判所を第一審の専属的合意管轄裁判所とする。",
    "委託料は、毎月末日締め翌月末日払いとする。",
    "不可抗力により履行が遅延した場合、当事者は責任を負わない。",
    "ｶﾀｶﾅの半角表記とＡＢＣの全角表記も正規化される。",
    "This Agreement shall be governed by the laws of Japan.",
    "The Licensee shall not assign this Agreement without prior written consent.",
    "Either party may terminate this Agreement upon thirty days written notice.",
    "Confidential Information means any information disclosed by the Disclosing Party.",
    "The Contractor shall indemnify the Client against all losses and damages.",
    "Payment shall be made within sixty days after receipt of the invoice.",
    "Force majeure events include earthquakes, floods, wars and epidemics.",
    "本契約書は英語版と日本語版を作成し、日本語版を正本とする。",
    "個人情報の保護に関する法律に従い、適切に取り扱う。",
]

# Texts without leading or trailing white space: there the converted pipeline and spm agree.
TEST_TEXTS = [
    "",
    "契約",
    "第3条 甲は乙に対し、委託料を支払う。",
    "ひらがなとカタカナ",
    "ｶﾀｶﾅ ﾃｽﾄ",
    "ＡＢＣ１２３",
    "This Agreement shall terminate.",
    "甲  乙   丙",
    "絵文字😀を含む契約",
    "鬱",
    "民法及び商法",
    "個人情報の保護に関する法律",
    "Mixed 日本語 and English",
    "①②③",
]


def read_model_proto(data):
    """The pieces (text, score, type) and the precompiled charsmap of a SentencePiece model."""
    def varint(buf, i):
        v = shift = 0
        while True:
            b = buf[i]
            i += 1
            v |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return v, i

    def fields(buf):
        i = 0
        while i < len(buf):
            key, i = varint(buf, i)
            num, wire = key >> 3, key & 7
            if wire == 0:
                v, i = varint(buf, i)
            elif wire == 1:
                v, i = buf[i:i + 8], i + 8
            elif wire == 2:
                n, i = varint(buf, i)
                v, i = buf[i:i + n], i + n
            elif wire == 5:
                v, i = buf[i:i + 4], i + 4
            else:
                raise ValueError("wire type %d" % wire)
            yield num, v

    pieces, charsmap = [], b""
    for num, v in fields(data):
        if num == 1:
            piece, score, kind = "", 0.0, 1
            for n2, v2 in fields(v):
                if n2 == 1:
                    piece = v2.decode("utf-8")
                elif n2 == 2:
                    score = struct.unpack("<f", v2)[0]
                elif n2 == 3:
                    kind = v2
            pieces.append((piece, score, kind))
        elif num == 3:
            for n2, v2 in fields(v):
                if n2 == 2:
                    charsmap = v2
    return pieces, charsmap


def train(corpus_lines, prefix, vocab_size):
    path = prefix + ".corpus.txt"
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(corpus_lines) + "\n")
    spm.SentencePieceTrainer.train(
        input=path, model_prefix=prefix, model_type="unigram", vocab_size=vocab_size,
        byte_fallback=True, character_coverage=0.98, hard_vocab_limit=False,
        normalization_rule_name="nmt_nfkc", minloglevel=2, num_threads=1)
    return prefix + ".model"


def tokenizer_json(model_file, padding=None):
    pieces, charsmap = read_model_proto(open(model_file, "rb").read())
    unk_id = next(i for i, p in enumerate(pieces) if p[2] == 2)
    added = [{"id": i, "content": p[0], "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True}
             for i, p in enumerate(pieces) if p[2] in (2, 3)]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": padding,
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled",
             "precompiled_charsmap": base64.b64encode(charsmap).decode("ascii")},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581",
                          "prepend_scheme": "always", "split": True},
        "post_processor": None,
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always",
                    "split": True},
        "model": {"type": "Unigram", "unk_id": unk_id, "byte_fallback": True,
                  "vocab": [[p[0], p[1]] for p in pieces]},
    }, len(pieces)


def write_safetensors(path, tensors, header_override=None, data_override=None):
    """`tensors`: list of (name, dtype, shape, numpy array or None)."""
    header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
    for name, dtype, shape, arr in tensors:
        raw = arr.tobytes() if arr is not None else b""
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    text = json.dumps(header_override if header_override is not None else header).encode()
    text += b" " * (-len(text) % 8)
    data = data_override if data_override is not None else b"".join(blobs)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + data)


def reference_vectors(sp, matrix, texts):
    """The plain reference: spm ids, mean of the rows, unit length, all in float32."""
    out = []
    for t in texts:
        ids = [i for i in sp.encode(t) if i < matrix.shape[0]]
        v = matrix[ids].mean(axis=0, dtype=np.float32) if ids else \
            np.zeros(matrix.shape[1], np.float32)
        n = np.float32(np.sqrt(np.sum(v * v, dtype=np.float32)))
        out.append((v / n if n > 0 else v).astype(np.float32))
    return out


def save_model_dir(folder, tok, weights_rel, matrix):
    os.makedirs(folder, exist_ok=True)
    if tok is not None:
        with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
            json.dump(tok, f, ensure_ascii=False)
    if matrix is not None:
        write_safetensors(os.path.join(folder, weights_rel),
                          [("embedding.weight", "F32", list(matrix.shape), matrix)])


def make_tests(out):
    titles = [l.strip() for l in open(TITLES, encoding="utf-8") if l.strip()]
    model = train(SENTENCES * 3 + titles, os.path.join(out, "jp"), 1200)
    sp = spm.SentencePieceProcessor(model_file=model)
    tok, vocab = tokenizer_json(model)
    rng = np.random.default_rng(7)
    main = rng.standard_normal((vocab, 16)).astype(np.float32)
    flat = rng.standard_normal((vocab, 8)).astype(np.float32)

    save_model_dir(os.path.join(out, "both"), tok, "0_StaticEmbedding/model.safetensors", main)
    write_safetensors(os.path.join(out, "both", "model.safetensors"),
                      [("embedding.weight", "F32", [vocab, 8], flat)])
    save_model_dir(os.path.join(out, "flat"), tok, "model.safetensors", flat)
    save_model_dir(os.path.join(out, "no_tokenizer"), None, "model.safetensors", flat)
    save_model_dir(os.path.join(out, "no_weights"), tok, "", None)
    save_model_dir(os.path.join(out, "short_rows"), tok, "model.safetensors", main[:5])
    padded, _ = tokenizer_json(model, {"strategy": "BatchLongest", "direction": "Right",
                                       "pad_to_multiple_of": None, "pad_id": 0,
                                       "pad_type_id": 0, "pad_token": "<unk>"})
    save_model_dir(os.path.join(out, "padded"), padded, "model.safetensors", main)

    cases = [{"text": t, "ids": sp.encode(t)} for t in TEST_TEXTS]
    refs = reference_vectors(sp, main, TEST_TEXTS)
    for c, v in zip(cases, refs):
        c["vector"] = [float(x) for x in v]
    with open(os.path.join(out, "cases.json"), "w", encoding="utf-8") as f:
        json.dump(cases, f, ensure_ascii=False)

    st = os.path.join(out, "st")
    small = np.arange(6, dtype=np.float32).reshape(3, 2)
    write_safetensors(os.path.join(st, "f16.safetensors"),
                      [("embedding.weight", "F16", [10, 4], np.zeros((10, 4), np.float16))])
    write_safetensors(os.path.join(st, "i32.safetensors"),
                      [("embedding.weight", "I32", [3, 2], small.astype(np.int32))])
    write_safetensors(os.path.join(st, "one_dim.safetensors"),
                      [("embedding.weight", "F32", [40], np.zeros(40, np.float32))])
    write_safetensors(os.path.join(st, "custom.safetensors"),
                      [("my_table", "F32", [3, 2], small)])
    write_safetensors(os.path.join(st, "two_named.safetensors"),
                      [("other", "F32", [2, 2], np.ones((2, 2), np.float32)),
                       ("weight", "F32", [3, 2], small)])
    write_safetensors(os.path.join(st, "two_unnamed.safetensors"),
                      [("zeta", "F32", [3, 2], small),
                       ("alpha", "F32", [2, 2], np.ones((2, 2), np.float32))])
    write_safetensors(os.path.join(st, "empty.safetensors"), [])
    write_safetensors(os.path.join(st, "offsets.safetensors"), [],
                      header_override={"embedding.weight": {
                          "dtype": "F32", "shape": [3, 2], "data_offsets": [0, 24]}},
                      data_override=b"\0" * 8)
    write_safetensors(os.path.join(st, "overflow.safetensors"), [],
                      header_override={"embedding.weight": {
                          "dtype": "F32", "shape": [2 ** 40, 2 ** 40], "data_offsets": [0, 0]}},
                      data_override=b"")
    with open(os.path.join(st, "truncated.safetensors"), "wb") as f:
        f.write(struct.pack("<Q", 1000) + b'{"embedding.weight":')
    with open(os.path.join(st, "short.safetensors"), "wb") as f:
        f.write(b"\x10\x00\x00")


def contract_sentence(rng, titles):
    parties = ["甲", "乙", "丙", "委託者", "受託者", "売主", "買主", "貸主", "借主", "ライセンシー"]
    objects = ["本件業務", "秘密情報", "委託料", "成果物", "個人情報", "知的財産権", "本契約上の地位",
               "損害賠償責任", "検収", "再委託"]
    verbs = ["を負うものとする。", "を遵守しなければならない。", "を第三者に開示してはならない。",
             "について協議するものとする。", "を速やかに通知する。", "を書面により承諾する。",
             "を解除することができる。", "に関して一切の責任を負わない。"]
    title = rng.choice(titles)
    cut = rng.randint(0, max(0, len(title) - 2))
    head = "第%d条 " % rng.randint(1, 60) if rng.random() < 0.5 else ""
    return "%s%sは、%sに基づき、%s%sの%s%s%s" % (
        head, rng.choice(parties), title, rng.choice(["", "相手方に対し、"]), rng.choice(parties),
        title[cut:cut + rng.randint(2, 5)], rng.choice(objects), rng.choice(verbs))


def make_bench(out):
    rng = random.Random(11)
    titles = [l.strip() for l in open(TITLES, encoding="utf-8") if l.strip()]
    corpus = SENTENCES * 3 + titles + [contract_sentence(rng, titles) for _ in range(40000)]
    model = train(corpus, os.path.join(out, "bench"), 8000)
    tok, vocab = tokenizer_json(model)
    matrix = np.random.default_rng(3).standard_normal((vocab, 1024)).astype(np.float32)
    save_model_dir(os.path.join(out, "model"), tok, "model.safetensors", matrix)
    with open(os.path.join(out, "sentences.txt"), "w", encoding="utf-8") as f:
        for _ in range(10000):
            f.write(contract_sentence(rng, titles) + "\n")


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--bench"]
    dest = os.path.abspath(args[0])
    os.makedirs(dest, exist_ok=True)
    (make_bench if "--bench" in sys.argv else make_tests)(dest)
