#!/usr/bin/env python3
"""Writes kiq_config.json, the law-citation start-up file used by the tests.

A handful of laws of one jurisdiction ("01"), with law codes written from their promulgation
(H, era digit, two-digit year, five-digit kind code, four-digit number), connectives, same-law
expressions, one suitability rule, one exclusion word and one external abbreviation. The ZIP
layers carry fixed timestamps, so the output is the same on every run:

    python3 testdata/kirto/make_config.py [output]
"""

import base64
import io
import json
import sys
import zipfile
from pathlib import Path

JTT = "01"
KINDS = {"法律": "00100", "政令": "00200", "省令": "00400", "告示": "00900"}
ERAS = {"明治": 1, "大正": 2, "昭和": 3, "平成": 4, "令和": 5}


def hou_cd(era, year, kind, number):
    return f"H{ERAS[era]}{year:02d}{KINDS[kind]}{number:04d}"


def date(era, year, month, day):
    return ERAS[era] * 1000000 + year * 10000 + month * 100 + day


def law(code, promulgated, titles, lapsed=0, amending=False):
    names = [[code, 0, promulgated, promulgated, 0, title, matching or None, False, False]
             for title, matching in titles]
    return {"hou_cd": code, "sti_kof_ymd": promulgated, "sti_sko_ymd": promulgated,
            "skk_ymd": lapsed, "kaisei_flg": amending, "hou_name_list": names}


MINPO = hou_cd("明治", 29, "法律", 89)
KAISYA = hou_cd("平成", 17, "法律", 86)
KAISYA_REI = hou_cd("平成", 17, "政令", 364)

LAWS_A = [
    law(MINPO, date("明治", 29, 4, 27), [("民法", [])]),
    law(hou_cd("明治", 31, "法律", 11), date("明治", 31, 6, 21), [("民法施行法", [])]),
    law(hou_cd("明治", 32, "法律", 48), date("明治", 32, 3, 9), [("商法", [])]),
    law(hou_cd("明治", 40, "法律", 45), date("明治", 40, 4, 24), [("刑法", [])]),
]
LAWS_B = [
    law(KAISYA, date("平成", 17, 7, 26), [("会社法", [])]),
    law(KAISYA_REI, date("平成", 17, 12, 14), [("会社法施行令", [])]),
    law(hou_cd("大正", 11, "法律", 71), date("大正", 11, 4, 25), [("破産法", [])],
        lapsed=date("平成", 17, 1, 1)),
    law(hou_cd("平成", 16, "法律", 75), date("平成", 16, 6, 2), [("破産法", [])]),
    law(hou_cd("平成", 29, "法律", 44), date("平成", 29, 6, 2),
        [("民法の一部を改正する法律", [])], amending=True),
    law(hou_cd("平成", 30, "告示", 1), date("平成", 30, 1, 1), [("法令告示", [])]),
]

CONFIG = {
    "jtt_cd": JTT,
    "jititai_list": [{
        "jtt_cd": JTT,
        "futekikaku": {"daimei_prv": ["旧"]},
        "inyou_keisyou": {
            "setuzokugo": [
                {"setsuzokugo": "並びに", "group": "2", "attribute": "AND"},
                {"setsuzokugo": "及び", "group": "1", "attribute": "AND"},
                {"setsuzokugo": "若しくは", "group": "2", "attribute": "OR"},
                {"setsuzokugo": "又は", "group": "1", "attribute": "OR"},
                {"setsuzokugo": "、", "group": "0", "attribute": "LIST"},
            ],
            "douhou": [
                {"linked_text": "同法", "format": ["法律"], "title": ["法"]},
                {"linked_text": "同令", "format": ["政令", "省令"], "title": ["令"]},
            ],
        },
        "ex_hou_sbt_list": [KINDS["告示"]],
        "hou_sbt_list": [{"sbt_string": k, "sbt_code": c} for k, c in KINDS.items()],
        "parser_setting": {
            "jkg_level": None,
            "hss_level": None,
            "suffix_list": ["ただし書", "本文", "前段", "後段", "各号列記以外の部分"],
            "curr_suffix": True,
            "curr_parsed": True,
        },
        "exclude_word_list": ["第三者"],
        "gaibu_ryaku_list": [[
            "会社法施行令の中の「法」", KAISYA_REI, "法", "会社法", "平成十七年法律第八十六号",
            KAISYA, JTT, 0, 0, None, None, False,
        ]],
        "inyou_sys_kbn": "1",
    }],
}


def encoded(name, value):
    """base64 of a ZIP archive whose one entry holds the JSON of value."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
        archive.writestr(info, text.encode("utf-8"), compresslevel=9)
    return base64.b64encode(buffer.getvalue()).decode("ascii")


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("kiq_config.json")
    init_param = {
        "config": encoded("config.json", CONFIG),
        "jititai_list": [{
            "jtt_cd": JTT,
            "hourei_json_list": [
                {"file_nm": "hourei_a.json", "json": encoded("hourei_a.json", LAWS_A)},
                {"file_nm": "hourei_b.json", "json": encoded("hourei_b.json", LAWS_B)},
            ],
        }],
    }
    out.write_text(json.dumps(init_param, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
