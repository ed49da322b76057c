#!/usr/bin/env python3
"""Writes the three word-group lists of the oversight lint from their keys.

A Japanese key "A/B" names the group's first two words; the rows below that hold more words (width
and script variants, okurigana) or fewer (a term whose older name is not counted) replace the
derived row. An English spelling key is the group's first word; VARIANTS adds the other
spellings (British and American forms, ligature and simplified forms). A key left out of VARIANTS
is a group of one word, which is never reported.

Run from this folder: python3 make_oversight_lists.py
"""
import json
import re

JA_ROWS = {
    "$/＄": ["$", "＄"],
    "%/パーセント": ["%", "パーセント", "％"],
    "(株)/㈱": ["(株)", "㈱", "（株）"],
    "、/，": ["、", "，", ","],
    "。/．": ["。", "．", "｡"],
    "ファックス/ファクシミリ": ["FAX", "facsimile", "fax", "ＦＡＸ", "ｆａｃｓｉｍｉｌｅ", "ｆａｘ"],
    "かっこ": ["かっこ", "括弧", "カッコ"],
    "あたり/当たり": ["あたり", "当たり", "当り"],
    "〆切/締切り": ["〆切", "締切り", "〆切り", "締め切り", "締切"],
    "上記/上述": ["上記", "上述", "先述", "前記", "前述"],
    "破産宣告/破産手続開始": ["破産手続開始"],
    "和議手続/民事再生手続": ["民事再生手続"],
}

VARIANTS = {
    "abridgement": ["abridgment"], "acknowledgement": ["acknowledgment"],
    "advertise": ["advertize"], "aegis": ["egis"], "aeon": ["eon"], "aesthetic": ["esthetic"],
    "ageing": ["aging"], "aeroplane": ["airplane"], "aluminium": ["aluminum"],
    "amid": ["amidst"], "ameba": ["amoeba"], "among": ["amongst"],
    "amortisation": ["amortization"], "amortise": ["amortize"],
    "amphitheater": ["amphitheatre"], "anesthesia": ["anaesthesia"], "analogue": ["analog"],
    "analyze": ["analyse"], "anaemia": ["anemia"], "anaemic": ["anemic"], "annex": ["annexe"],
    "apologise": ["apologize"], "appall": ["appal"], "appetizer": ["appetiser"],
    "arbor": ["arbour"], "archeology": ["archaeology"], "ardour": ["ardor"],
    "artefact": ["artifact"], "armor": ["armour"], "authorize": ["authorise"], "axe": ["ax"],
    "baulk": ["balk"], "bandanna": ["bandana"], "banister": ["bannister"],
    "baptise": ["baptize"], "barrel": ["barrell"], "bedevill": ["bedevil"],
    "behaviour": ["behavior"], "behoove": ["behove"], "belabour": ["belabor"],
    "blonde": ["blond"], "breathalyser": ["breathalyzer"], "brunette": ["brunet"],
    "buret": ["burette"], "burnt": ["burned"], "calibre": ["caliber"], "caliper": ["calliper"],
    "cancelation": ["cancellation"], "cancel": ["cancell"], "candour": ["candor"],
    "capitalise": ["capitalize"], "caramelise": ["caramelize"], "carburettor": ["carburetor"],
    "catalog": ["catalogue"], "catalyze": ["catalyse"], "categorisation": ["categorization"],
    "categorize": ["categorise"], "cauldron": ["caldron"], "cauterize": ["cauterise"],
    "centimeter": ["centimetre"], "centre": ["center"], "caesarian": ["caesarean", "cesarean"],
    "cesium": ["caesium"], "characterise": ["characterize"], "checkered": ["chequered"],
    "check": ["cheque"], "chili": ["chilli"], "cigarette": ["cigaret"], "cypher": ["cipher"],
    "civilization": ["civilisation"], "civilize": ["civilise"], "clamor": ["clamour"],
    "clangor": ["clangour"], "colonise": ["colonize"], "colour": ["color"],
    "commercialise": ["commercialize"], "computerise": ["computerize"],
    "connection": ["connexion"], "conjurer": ["conjuror"], "councilor": ["councillor"],
    "counsell": ["counsel"], "counsellor": ["counselor"], "cosy": ["cozy"],
    "criticise": ["criticize"], "crueller": ["crueler"], "crystallize": ["crystallise"],
    "kerb": ["curb"], "customize": ["customise"], "defense": ["defence"],
    "deflexion": ["deflection"], "demagogue": ["demagog"], "demeanour": ["demeanor"],
    "demoralize": ["demoralise"], "dependant": ["dependent"], "diall": ["dial"],
    "dialog": ["dialogue"], "diarrhoea": ["diarrhea"], "dietitian": ["dietician"],
    "digitize": ["digitise"], "disk": ["disc"], "disheveled": ["dishevelled"],
    "dispatch": ["despatch"], "distil": ["distill"], "donut": ["doughnut"],
    "draft": ["draught"], "dreamed": ["dreamt"], "duel": ["duell"], "dwelt": ["dwelled"],
    "earnt": ["earned"], "economize": ["economise"], "edema": ["oedema"],
    "empathize": ["empathise"], "emphasize": ["emphasise"], "enamour": ["enamor"],
    "encyclopedia": ["encyclopaedia"], "endeavor": ["endeavour"], "enroll": ["enrol"],
    "enrolment": ["enrollment"], "enthral": ["enthrall"], "enthrallment": ["enthralment"],
    "epilog": ["epilogue"], "equall": ["equal"], "esophagus": ["oesophagus"],
    "estrogen": ["oestrogen"], "extol": ["extoll"], "familiarize": ["familiarise"],
    "favor": ["favour"], "favourite": ["favorite"], "feces": ["faeces"], "fervour": ["fervor"],
    "foetid": ["fetid"], "fetus": ["foetus"], "fibre": ["fiber"], "finalize": ["finalise"],
    "flavor": ["flavour"], "flutist": ["flautist"], "focus": ["focuss"], "fuell": ["fuel"],
    "fulfill": ["fulfil"], "fulfilment": ["fulfillment"], "funnel": ["funnell"],
    "furore": ["furor"], "galvanise": ["galvanize"], "gauge": ["gage"],
    "generalise": ["generalize"], "glamour": ["glamor"], "goiter": ["goitre"],
    "gonorrhoea": ["gonorrhea"], "gramme": ["gram"], "grey": ["gray"],
    "gruelling": ["grueling"], "gynaecology": ["gynecology"], "harbour": ["harbor"],
    "harmonise": ["harmonize"], "hauler": ["haulier"], "hematite": ["haematite"],
    "haematologist": ["hematologist"], "hemoglobin": ["haemoglobin"],
    "haemophilia": ["hemophilia"], "hemorrhage": ["haemorrhage"], "hiccough": ["hiccup"],
    "hirable": ["hireable"], "homoeopathy": ["homeopathy"], "honor": ["honour"],
    "honorable": ["honourable"], "hospitalize": ["hospitalise"], "humor": ["humour"],
    "hypnotize": ["hypnotise"], "hypothesise": ["hypothesize"], "idolize": ["idolise"],
    "immunisation": ["immunization"], "immunize": ["immunise"],
    "immortalise": ["immortalize"], "imperill": ["imperil"],
    "industrialisation": ["industrialization"], "industrialise": ["industrialize"],
    "inflexion": ["inflection"], "initialization": ["initialisation"],
    "initialise": ["initialize"], "initiall": ["initial"], "inquire": ["enquire"],
    "enquiry": ["inquiry"], "instal": ["install"], "installment": ["instalment"],
    "instil": ["instill"], "institutionalize": ["institutionalise"], "ionize": ["ionise"],
    "jail": ["gaol"], "jeweller": ["jeweler"], "jewelry": ["jewellery"],
    "journalize": ["journalise"], "judgment": ["judgement"], "kidnaped": ["kidnapped"],
    "kilogram": ["kilogramme"], "kilometer": ["kilometre"], "kneeled": ["knelt"],
    "labell": ["label"], "labor": ["labour"], "lasagna": ["lasagne"], "leant": ["leaned"],
    "learnt": ["learned"], "leaped": ["leapt"], "legalise": ["legalize"],
    "leukemia": ["leukaemia"], "levell": ["level"], "libellous": ["libelous"],
    "licence": ["license"], "likable": ["likeable"], "liquorice": ["licorice"],
    "liter": ["litre"], "livable": ["liveable"], "logorrhoea": ["logorrhea"],
    "louver": ["louvre"], "lovable": ["loveable"], "luster": ["lustre"],
    "macaber": ["macabre"], "maneuver": ["manoeuvre"], "marshall": ["marshal"],
    "marvell": ["marvel"], "marvellous": ["marvelous"], "mask": ["masque"], "matt": ["matte"],
    "maximize": ["maximise"], "meager": ["meagre"], "medallist": ["medalist"],
    "medieval": ["mediaeval"], "memorialise": ["memorialize"], "memorize": ["memorise"],
    "mesmerise": ["mesmerize"], "metre": ["meter"], "militarize": ["militarise"],
    "milligram": ["milligramme"], "millimetre": ["millimeter"], "mineralise": ["mineralize"],
    "miniaturize": ["miniaturise"], "minimise": ["minimize"],
    "misdemeanour": ["misdemeanor"], "mitre": ["miter"], "mobilize": ["mobilise"],
    "modell": ["model"], "mollusk": ["mollusc"], "monolog": ["monologue"], "mold": ["mould"],
    "molt": ["moult"], "moustache": ["mustache"], "movable": ["moveable"],
    "nameable": ["namable"], "neighbour": ["neighbor"], "neighborhood": ["neighbourhood"],
    "nett": ["net"], "neutralise": ["neutralize"], "nonplused": ["nonplussed"],
    "ochre": ["ocher"], "odour": ["odor"], "offense": ["offence"], "omelette": ["omelet"],
    "optimization": ["optimisation"], "optimise": ["optimize"],
    "organization": ["organisation"], "organise": ["organize"],
    "oxidisation": ["oxidization"], "oxidise": ["oxidize"], "palaeolithic": ["paleolithic"],
    "panell": ["panel"], "panelist": ["panellist"], "paralyze": ["paralyse"],
    "parlor": ["parlour"], "pasteurized": ["pasteurised"], "pedagogue": ["pedagog"],
    "pedlar": ["peddler"], "pediatrics": ["paediatrics"], "pedophile": ["paedophile"],
    "personalise": ["personalize"], "philosophize": ["philosophise"], "phony": ["phoney"],
    "plagiarise": ["plagiarize"], "pleaded": ["pled"], "plough": ["plow"],
    "polarise": ["polarize"], "practice": ["practise"], "pretence": ["pretense"],
    "prioritize": ["prioritise"], "privatize": ["privatise"], "program": ["programme"],
    "programmed": ["programed"], "prolog": ["prologue"], "propeller": ["propellor"],
    "pulverize": ["pulverise"], "pummell": ["pummel"], "pajamas": ["pyjamas"],
    "queueing": ["queuing"], "racoon": ["raccoon"], "rancour": ["rancor"],
    "racket": ["racquet"], "ratable": ["rateable"], "realization": ["realisation"],
    "realize": ["realise"], "recognize": ["recognise"], "reconnoitre": ["reconnoiter"],
    "reflection": ["reflexion"], "revell": ["revel"], "rigour": ["rigor"],
    "routing": ["routeing"], "rumour": ["rumor"], "sabre": ["saber"], "saleable": ["salable"],
    "sanitize": ["sanitise"], "savior": ["saviour"], "savour": ["savor"],
    "savory": ["savoury"], "scepter": ["sceptre"], "scrutinize": ["scrutinise"],
    "sensationalise": ["sensationalize"], "shrivell": ["shrivel"], "signal": ["signall"],
    "sizeable": ["sizable"], "skeptical": ["sceptical"], "skillful": ["skilful"],
    "smelled": ["smelt"], "smoulder": ["smolder"], "somber": ["sombre"],
    "specialisation": ["specialization"], "specialise": ["specialize"],
    "specialty": ["speciality"], "spectre": ["specter"], "spelt": ["spelled"],
    "spilled": ["spilt"], "spirall": ["spiral"], "splendour": ["splendor"],
    "spoiled": ["spoilt"], "stabilize": ["stabilise"],
    "standardization": ["standardisation"], "standardise": ["standardize"],
    "sterilize": ["sterilise"], "storey": ["story"], "stylized": ["stylised"],
    "succour": ["succor"], "sulfate": ["sulphate"], "sulfur": ["sulphur"],
    "sulfuric": ["sulphuric"], "summarize": ["summarise"], "symbolize": ["symbolise"],
    "sympathise": ["sympathize"], "synthesise": ["synthesize"], "sirup": ["syrup"],
    "terrorize": ["terrorise"], "theatre": ["theater"], "thralldom": ["thraldom"],
    "titbit": ["tidbit"], "tyre": ["tire"], "ton": ["tonne"], "total": ["totall"],
    "toward": ["towards"], "tranquility": ["tranquillity"],
    "tranquillise": ["tranquilize", "tranquillize"], "travel": ["travell"],
    "traveler": ["traveller"], "travelog": ["travelogue"], "tumor": ["tumour"],
    "tunnel": ["tunnell"], "understory": ["understorey"], "unionise": ["unionize"],
    "utilise": ["utilize"], "valor": ["valour"], "vapor": ["vapour"], "vise": ["vice"],
    "vigour": ["vigor"], "visualization": ["visualisation"], "visualize": ["visualise"],
    "waggon": ["wagon"], "while": ["whilst"], "wilful": ["willful"],
    "worshipped": ["worshiped"], "yogurt": ["yogourt", "yoghurt"],
}

EN_COMPOUNDS = [
    ("by-product", ["by-product", "byproduct"]),
    ("co-author", ["co-author", "coauthor"]),
    ("co-opt", ["co-opt", "coopt"]),
    ("counter-attack", ["counter-attack", "counterattack"]),
    ("good-bye", ["good-bye", "goodbye", "good-by"]),
    ("pre-eminent", ["pre-eminent", "preeminent"]),
    ("pre-empt", ["pre-empt", "preempt"]),
    ("preexist", ["preexist", "pre-exist"]),
    ("pre-war", ["pre-war", "prewar"]),
    ("re-educate", ["re-educate", "reeducate"]),
    ("reelect", ["reelect", "re-elect"]),
    ("reenter", ["reenter", "re-enter"]),
    ("re-entry", ["re-entry", "reentry"]),
    ("reexamine", ["reexamine", "re-examine"]),
]


def key_words(key):
    if key in JA_ROWS:
        return JA_ROWS[key]
    if key.startswith("/"):  # "//／": the first word is the slash itself
        return ["/", key[2:]]
    first, sep, second = key.partition("/")
    assert sep and first and second and "/" not in second, key
    return [first, second]


def write(path, rows):
    lines = [json.dumps({"key": k, "words": w}, ensure_ascii=False) for k, w in rows]
    with open(path, "w", encoding="utf-8") as f:
        f.write("[\n" + ",\n".join(lines) + "\n]\n")


def main():
    ja_keys = open("oversight_ja_keys.txt", encoding="utf-8").read().splitlines()
    ja = [(k, key_words(k)) for k in ja_keys]
    en_keys = open("oversight_en_spelling_keys.txt", encoding="utf-8").read().splitlines()
    assert set(VARIANTS) <= set(en_keys), set(VARIANTS) - set(en_keys)
    en = [(k, [k] + VARIANTS.get(k, [])) for k in en_keys]

    ja_words = [w for _, ws in ja for w in ws]
    repeated = {w for w in ja_words if ja_words.count(w) > 1}
    assert repeated == {"でした。"}, repeated
    en_words = [w for _, ws in en for w in ws]
    assert len(en_words) == len(set(en_words)), "an English word is listed twice"
    assert all(re.fullmatch("[a-z]{2,17}", w) for w in en_words)
    assert not set(en_words) & {w for _, ws in EN_COMPOUNDS for w in ws}

    write("oversight_ja.json", ja)
    write("oversight_en_spelling.json", en)
    write("oversight_en_compound.json", EN_COMPOUNDS)
    print(f"ja: {len(ja)} groups, {len(ja_words)} words; "
          f"en spelling: {len(en)} groups, {len(en_words)} words, "
          f"{sum(len(w) < 2 for _, w in en)} of one word")


main()
