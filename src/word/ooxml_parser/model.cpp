#include "word/ooxml_parser/model.hpp"

#include <nlohmann/json.hpp>

namespace ooxml_parser {

namespace {

constexpr const char* kTypeNames[] = {
    "ParagraphDecimal",
    "ParenDecimal",
    "CircledNumber",
    "ParenRepeatedLowerLetter",
    "ParenRepeatedUpperLetter",
    "ParenLowerRoman",
    "ParenUpperRoman",
    "ParenAiueo",
    "ParenIroha",
    "ParenLowerRomanTrailing",
    "ParenUpperRomanTrailing",
    "ParenAiueoTrailing",
    "ParenIrohaTrailing",
    "ParenLowerLetterTrailing",
    "ParenUpperLetterTrailing",
    "ParenDecimalTrailing",
    "BareLowerRoman",
    "BareUpperRoman",
    "BareAiueo",
    "BareIroha",
    "BareLowerLetter",
    "BareUpperLetter",
    "EnglishArticleDecimal",
    "EnglishArticleRoman",
    "EnglishChapterDecimal",
    "EnglishChapterRoman",
    "EnglishSectionDecimal",
    "EnglishSectionRoman",
    "Jou",
    "Shou",
    "Setu",
    "Kou",
    "Moku",
    "JouBranch",
    "JouKanjiBranch",
    "JouKanji",
    "ShouKanji",
    "SetuKanji",
    "KouKanji",
    "MokuKanji",
    "JouNoSuffix",
    "JouKanjiNoSuffix",
    "JapaneseKanjiNumber",
    "ParagraphLevel1",
    "ParagraphLevel2",
    "ParagraphLevel3",
    "ParagraphLevel4",
    "ParagraphLevel5",
    "ParagraphLevel6",
    "ParagraphLevel7",
    "NoNumberingFirstParagraph",
};

constexpr const char* kDirectionNames[] = {"LrTb",  "TbRl",  "TbLr",  "BtLr",
                                           "LrTbV", "TbRlV", "TbLrV", "BtLrV"};

using Json = nlohmann::ordered_json;

template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json range_json(const TextRange& r) { return Json{{"start", r.start}, {"end", r.end}}; }

Json ranges_json(const std::vector<TextRange>& rs) {
  Json out = Json::array();
  for (const TextRange& r : rs) out.push_back(range_json(r));
  return out;
}

Json indentation_json(const Indentation& ind) {
  Json special = nullptr;
  if (ind.special) {
    special =
        Json{{"kind", ind.special->kind == SpecialIndentKind::FirstLine ? "FirstLine" : "Hanging"},
             {"value", optional_json(ind.special->value)},
             {"chars", optional_json(ind.special->chars)}};
  }
  return Json{{"start", optional_json(ind.start)},
              {"start_chars", optional_json(ind.start_chars)},
              {"end", optional_json(ind.end)},
              {"end_chars", optional_json(ind.end_chars)},
              {"special", special}};
}

Json detection_json(const NumberingDetection& d) {
  return Json{{"numbering_type", numbering_type_name(d.numbering_type)},
              {"number", d.number},
              {"text", d.text},
              {"marker_text", d.marker_text},
              {"article_number_parts", d.article_number_parts},
              {"article_range_end_parts", d.article_range_end_parts}};
}

Json paragraph_json(const OoxmlParagraph& p) {
  Json deleted = Json::array();
  for (const DeletedText& d : p.deleted_texts) {
    deleted.push_back(Json{{"range", range_json(d.range)}, {"text", d.text}});
  }
  return Json{
      {"para_id", optional_json(p.para_id)},
      {"deleted_texts", std::move(deleted)},
      {"text", p.text},
      {"revision_applied_text", p.revision_applied_text},
      {"text_direction", p.text_direction
                             ? Json(kDirectionNames[static_cast<size_t>(*p.text_direction)])
                             : Json(nullptr)},
      {"indent", p.indent ? indentation_json(*p.indent) : Json(nullptr)},
      {"with_in_table", p.with_in_table},
      {"numbering_text", p.numbering_text},
      {"accepted_numbering_text", p.accepted_numbering_text},
      {"numbering_detection",
       p.numbering_detection ? detection_json(*p.numbering_detection) : Json(nullptr)},
      {"list_value", optional_json(p.list_value)},
      {"list_level_number", optional_json(p.list_level_number)},
      {"start", p.start},
      {"end", p.end},
      {"hidden_ranges", ranges_json(p.hidden_ranges)},
      {"numbering_scope", Json{{"id", p.numbering_scope.id},
                               {"kind", p.numbering_scope.kind},
                               {"title", p.numbering_scope.title},
                               {"index", optional_json(p.numbering_scope.index)}}},
  };
}

}  // namespace

const char* numbering_type_name(NumberingType t) { return kTypeNames[static_cast<size_t>(t)]; }

bool is_article_heading(NumberingType t) {
  using T = NumberingType;
  return t == T::Jou || t == T::JouBranch || t == T::JouNoSuffix || t == T::JouKanjiBranch ||
         t == T::JouKanji || t == T::JouKanjiNoSuffix;
}

bool is_paragraph_number(NumberingType t) {
  using T = NumberingType;
  return t == T::ParagraphDecimal || t == T::ParenDecimal || t == T::ParenDecimalTrailing ||
         t == T::JapaneseKanjiNumber;
}

void to_json(nlohmann::ordered_json& j, const OoxmlDocument& doc) {
  Json paragraphs = Json::array();
  for (const OoxmlParagraph& p : doc.paragraphs) paragraphs.push_back(paragraph_json(p));
  Json groups = Json::array();
  for (const IndentGroup& g : doc.indent_groups) {
    groups.push_back(Json{{"numbering_type", numbering_type_name(g.numbering_type)},
                          {"indent", indentation_json(g.indent)}});
  }
  j = Json{{"paragraphs", std::move(paragraphs)},
           {"toc_ranges", ranges_json(doc.toc_ranges)},
           {"indent_groups", std::move(groups)}};
}

}  // namespace ooxml_parser
