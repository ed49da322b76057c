/*
 * Gives each text paragraph of a law its position key, walking the document once from top to
 * bottom. Each paragraph is tested in turn as a history line, a contents line, a line of the
 * opening part, a known heading or numbered caption, and last as an unnumbered paragraph that
 * counts on from the key before it. The keys depend on state carried along: the class stack, the
 * last key, the last article and heading keys, and a caption waiting for its article. The order of
 * the paragraphs therefore matters, and parse_paragraphs clears this state before each document.
 */
#include "legal/kirto_core/paragraph_parser.hpp"

#include "base/utf.hpp"
#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/label_sets.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_jpn_number_matcher.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core {

namespace {

using tamsu::BexoPosKey;
using tamsu::BexoPosKeyDetailHss;
using tamsu::BexoPosKeyDetailJkgEx;

constexpr char32_t kSpace = U'\u3000';

// Indexed by paragraph class: 5 gives 'h', 6 gives 's', 7 gives 'k'. A class of 11 or more gives
// 'A', the same as class 0.
char part_letter(uint8_t c) { return "Azpdmhskbyf"[c < 11 ? c : 0]; }

bool is_kanji_numeral(char32_t c) {
  return std::u32string_view(U"〇一二三四五六七八九十百千").find(c) != std::u32string_view::npos;
}
// Takes １ to ９ and a private-use run of 90 characters; ０ is not a member.
bool is_full_width_digit(char32_t c) {
  return (c >= U'１' && c <= U'９') || (c >= 0xE4C6 && c <= 0xE51F);
}
// Position 1..99 in the circled-number list, 0 when not a member.
uint64_t circled_number(char32_t c) {
  // The two runs join without a gap: 0x2473 gives 20, 0xE591 gives 21 and 0xE5DF gives 99.
  if (c >= 0x2460 && c <= 0x2473) return c - 0x2460 + 1;
  if (c >= 0xE591 && c <= 0xE5DF) return c - 0xE591 + 21;
  return 0;
}

// The numbers come in text order, and only from the part before a separator. A failed search gives
// an empty list.
std::vector<uint64_t> numbers_of(std::string_view text) {
  std::vector<uint64_t> out;
  if (auto found =
          tamsu::bexo_jpn_number_matcher::find_numbers(cut_before_separator(text), false)) {
    for (const auto& n : *found) out.push_back(n.value);
  }
  return out;
}

// The numeral scan of a caption that the position parser did not read: 一 (an item), ２ (a
// paragraph) or ① (a paragraph).
std::optional<BexoPosKeyDetailJkgEx> numeral_caption(std::u32string_view caption) {
  enum Class { kNone, kDigit, kKanji, kCircled } seen = kNone;
  size_t classified = 0;
  char32_t first_circled = 0;
  for (size_t k = 0; k < caption.size(); ++k) {
    char32_t c = caption[k];
    // The branch connectives belong to no class and are skipped, so 二の三 still counts as all kanji.
    if (c == U'の' || c == U'ノ' || c == U'之') continue;
    // A list or range is judged by its first member only, the same part that numbers_of reads.
    if (c == U'・' || c == U'～' || caption.substr(k).starts_with(U"及び")) break;
    Class cls = is_full_width_digit(c) ? kDigit
                : is_kanji_numeral(c)  ? kKanji
                : circled_number(c)    ? kCircled
                                       : kNone;
    if (cls == kNone) return std::nullopt;
    // All numerals must be of one class, and a circled number must stand alone: both １一 and ①② are
    // refused.
    if (seen != kNone && (cls != seen || cls == kCircled)) return std::nullopt;
    if (cls == kCircled) first_circled = c;
    seen = cls;
    ++classified;
  }
  // A caption made only of connectives or starting with a separator holds no number.
  if (classified == 0) return std::nullopt;
  std::string text = base::utf::from_u32(caption);
  BexoPosKeyDetailJkgEx d;
  if (seen == kCircled) {
    d.jkg.kou_oya = circled_number(first_circled);
    return d;
  }
  std::vector<uint64_t> values = numbers_of(text);
  if (values.empty()) return std::nullopt;
  // Kanji numerals name an item and its branches: values 2 and 3 give gou_oya 2 and gou_eda1 3.
  // Values past the third are ignored.
  if (seen == kKanji) {
    d.jkg.gou_oya = values[0];
    if (values.size() > 1) d.jkg.gou_eda1 = values[1];
    if (values.size() > 2) d.jkg.gou_eda2 = values[2];
  } else {
    // Full-width digits name a paragraph, which has room for one branch only.
    d.jkg.kou_oya = values[0];
    if (values.size() > 1) d.jkg.kou_eda = values[1];
  }
  return d;
}

bool starts_with_era(std::u32string_view chars) {
  for (std::u32string_view era : {U"明治", U"大正", U"昭和", U"平成", U"令和"}) {
    if (chars.starts_with(era)) return true;
  }
  return false;
}

}  // namespace

// The result is a view into the caller's text and must not outlive it. Without a separator it is
// the whole text.
std::string_view cut_before_separator(std::string_view text) {
  for (std::string_view sep : {"・", "～", "及び"}) {
    size_t at = text.find(sep);
    if (at != std::string_view::npos) return text.substr(0, at);
  }
  return text;
}

ParagraphParser::ParagraphParser(std::vector<tamsu::HatsureiKind> kinds)
    : hatsurei_parser_(kinds) {}

// Fails when the configuration does not list its own jurisdiction, whose law kinds the
// promulgation parser needs.
base::expected<ParagraphParser, std::string> ParagraphParser::create(const Config& config,
                                                                     uint8_t jkg_style) {
  const Jititai* own = config.own_jititai();
  if (own == nullptr) {
    return base::unexpected(
        "the citation configuration lists no jurisdiction with its own code \"" + config.jtt_cd +
        "\"");
  }
  std::vector<tamsu::HatsureiKind> kinds;
  for (const auto& s : own->hou_sbt_list) kinds.push_back({s.sbt_string, s.sbt_code});
  ParagraphParser p(std::move(kinds));
  // Gives the parser's own label lists the same setters as the position parser, so one installer
  // fills both. analyse_caption falls back on these lists when the position parser cannot read a
  // label.
  struct Lists {
    std::array<tamsu::LabelMatcherList, 4>& lists;
    void set_label_matchers_1(label_sets::Matchers m) { lists[0].assign(std::move(m)); }
    void set_label_matchers_2(label_sets::Matchers m) { lists[1].assign(std::move(m)); }
    void set_label_matchers_3(label_sets::Matchers m) { lists[2].assign(std::move(m)); }
    void set_label_matchers_4(label_sets::Matchers m) { lists[3].assign(std::move(m)); }
  } lists{p.label_lists_};
  // Styles 1 and 3 use the horizontal labels and any other value the vertical ones, which leave
  // the fourth list empty.
  if (jkg_style == 1 || jkg_style == 3) {
    label_sets::install_horizontal(p.position_parser_);
    label_sets::install_horizontal(lists);
  } else {
    label_sets::install_vertical(p.position_parser_);
    label_sets::install_vertical(lists);
  }
  return p;
}

// Clears what the walk carries from paragraph to paragraph. The parsers and label lists stay, so
// one object can serve many documents.
void ParagraphParser::reset() {
  class_stack_.clear();
  seen_classes_.clear();
  amending_code_.clear();
  last_key_text_.clear();
  last_article_key_.reset();
  last_heading_key_.reset();
  bracket_lines_ = history_lines_ = contents_lines_ = 0;
  pending_caption_ = -1;
  history_mode_ = contents_mode_ = false;
}

void ParagraphParser::push_class(uint8_t c) {
  // A class enters the stack once per document. Pushing one that was seen before leaves the stack
  // as it is.
  if (seen_classes_.insert(c).second) class_stack_.push_back(c);
}

void ParagraphParser::parse_paragraphs(std::vector<Paragraph>& paragraphs) {
  reset();
  // Cell groups get no key but still use up an index, so a caption followed by a table is not
  // taken as standing next to the paragraph after it.
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (std::holds_alternative<TextParagraph>(paragraphs[i])) classify(paragraphs, i);
  }
}

void ParagraphParser::classify(std::vector<Paragraph>& paragraphs, size_t i) {
  TextParagraph& p = std::get<TextParagraph>(paragraphs[i]);
  std::u32string chars = decode_chars(p.text);
  p.offset = 0;
  if (!chars.empty() && chars[0] == U'第') {
    size_t space = chars.find(kSpace);
    if (space != std::u32string::npos) p.offset = space;
  }

  bool skip_contents = false;
  if (history_mode_) {
    ++history_lines_;
    if (starts_with_era(chars)) {
      // The key is the last one with its detail removed and the line number as counter. Returning
      // early leaves last_key_text_ alone, so all lines of one history build on the same key.
      if (i != 0 && !last_key_text_.empty()) {
        BexoPosKey key = BexoPosKey::from_str(last_key_text_);
        key.set_part_code("D20");
        key.set_detail(tamsu::poskey_detail::None{});
        key.counter1 = static_cast<int32_t>(std::min<uint64_t>(history_lines_, INT32_MAX));
        p.poskey = key.to_poskey_string();
      }
      return;
    }
    // The first line without an era name ends the history and is then classified as usual, except
    // that it is not counted as a contents line.
    history_mode_ = false;
    history_lines_ = 0;
    skip_contents = true;
  }
  if (!skip_contents && contents_mode_) {
    ++contents_lines_;
    // The third contents line gets "h:dH30:::0::3:". These lines do not touch last_key_text_.
    p.poskey += "h:dH30:::0::" + std::to_string(contents_lines_) + ":";
    // The entry for the supplementary provisions closes the contents. It still gets a contents key
    // itself, and the mode ends with the next paragraph.
    if (p.text == "附則" || p.text == "付則") contents_mode_ = false;
    return;
  }
  if (current_class() == 1 && !chars.empty()) {
    if (chars[0] == U'○') {
      p.poskey += "h:zA10:::0::1:";
      return;
    }
    if (chars[0] == U'〔') {
      ++bracket_lines_;
      // Only the first bracketed line can be the promulgation line, and only if the blank test
      // passes on its reading. Otherwise the first two bracketed lines get the zB20 key and go on
      // to the rules below; later ones get no key here.
      if (bracket_lines_ == 1) {
        auto reading = hatsurei_parser_.parse_text(p.text);
        if (reading && tamsu::is_blank_text(reading->status_list)) {
          p.poskey += "h:zB10:::0::1:";
          return;
        }
      }
      if (bracket_lines_ < 3) p.poskey += "h:zB20:::0::1:";
    }
  }

  if (!act_on_kind(p, i, chars)) unnumbered(p);
  // Paragraphs left without a key do not disturb the last one, so counting goes on across them.
  if (!p.poskey.empty()) last_key_text_ = p.poskey;
  // A bracketed caption comes before its article, so its key can only be made once the next
  // paragraph has one. If that key is not of kind "2", the caption stays without a key.
  if (i > 0 && static_cast<int64_t>(i) == pending_caption_ + 1) {
    BexoPosKey key = BexoPosKey::from_str(p.poskey);
    if (key.kind == "2") {
      key.set_part_code("L10");
      if (auto* d = std::get_if<BexoPosKeyDetailJkgEx>(&key.detail)) {
        BexoPosKeyDetailJkgEx article;
        // The caption stands for the whole article, so only the jou fields and the dot are kept:
        // jou_oya 5 with kou_oya 1 becomes jou_oya 5 alone.
        article.jkg.jou_oya = d->jkg.jou_oya;
        article.jkg.jou_eda1 = d->jkg.jou_eda1;
        article.jkg.jou_eda2 = d->jkg.jou_eda2;
        article.jkg.jou_eda3 = d->jkg.jou_eda3;
        article.separator_dot = d->separator_dot;
        key.set_detail(article);
      }
      key.counter1 = 1;
      std::get<TextParagraph>(paragraphs[static_cast<size_t>(pending_caption_)]).poskey =
          key.to_poskey_string();
    }
    pending_caption_ = -1;
  }
}

// Table D; false when the paragraph is left to the unnumbered rule.
bool ParagraphParser::act_on_kind(TextParagraph& p, size_t i, const std::u32string& chars) {
  const std::string& text = p.text;
  if (chars.size() >= 2 && ((chars.front() == U'（' && chars.back() == U'）') ||
                            (chars.front() == U'〔' && chars.back() == U'〕'))) {
    // Reported as handled although no key is set yet; classify fills it in when it reaches the
    // next paragraph.
    pending_caption_ = static_cast<int64_t>(i);
    return true;
  }
  if (text == "沿革") {
    if (i == 0 || last_key_text_.empty()) {
      p.poskey += "h:zD10:::0::1:";
    } else {
      // The history belongs to whatever came before it, so its key is the last key with the detail
      // removed. With no earlier key a fixed one is used.
      BexoPosKey key = BexoPosKey::from_str(last_key_text_);
      key.set_part_code("D10");
      key.set_detail(tamsu::poskey_detail::None{});
      key.counter1 = 1;
      p.poskey = key.to_poskey_string();
    }
    history_mode_ = true;
    return true;
  }
  if (text.ends_with("目次")) {
    p.poskey += "h:dH10:::0::1:";
    push_class(3);
    contents_mode_ = true;
    return true;
  }
  bool fusoku_word = text.starts_with("附　則") || text.starts_with("付　則");
  if (fusoku_word) {
    // Three characters means the heading stands alone. Anything longer may name an amending law
    // after it and gets class 7 instead of 6.
    if (chars.size() == 3) {
      p.poskey = "h:sO10:::0::1:";
      push_class(6);
    } else {
      p.poskey += "h:kO10:";
      auto reading = hatsurei_parser_.parse_text(tamsu::bexo_str_util::substring_from(text, 3));
      if (reading && tamsu::is_blank_text(reading->status_list)) {
        if (auto code = reading->hou_cd.to_hou_cd_string()) {
          p.poskey += *code;
          // Kept for the captions that follow: analyse_caption writes it into their keys, which
          // ties them to this amending law.
          amending_code_ = *code;
        }
      }
      p.poskey += ":s:0::1:";
      push_class(7);
    }
    // Articles and headings below must not inherit levels from before this heading. classify then
    // sets last_key_text_ to the heading's own key.
    last_key_text_.clear();
    last_article_key_.reset();
    last_heading_key_.reset();
    return true;
  }
  size_t space = chars.find(kSpace);
  // The caption is what stands before the first full-width space. A space at the very start leaves
  // no caption.
  if (space != std::u32string::npos && space >= 1) {
    return analyse_caption(p, std::u32string_view(chars).substr(0, space));
  }
  return false;
}

// Three readers are tried in turn: the position parser, the plain numerals, then the label lists.
// If none can read the caption, the result is false and the paragraph goes to the unnumbered rule.
bool ParagraphParser::analyse_caption(TextParagraph& p, std::u32string_view caption) {
  std::string caption_text = base::utf::from_u32(caption);
  std::optional<tamsu::BexoPosKeyDetail> detail;
  // A position found further inside the text does not count; it has to begin the caption.
  if (position_parser_.parse(caption_text) && position_parser_.start() == 0 &&
      (std::holds_alternative<BexoPosKeyDetailJkgEx>(position_parser_.detail()) ||
       std::holds_alternative<BexoPosKeyDetailHss>(position_parser_.detail()))) {
    detail = position_parser_.detail();
  } else if (auto numeral = numeral_caption(caption)) {
    detail = *numeral;
  } else {
    for (size_t k = 0; k < 4 && !detail; ++k) {
      if (label_lists_[k].empty()) continue;
      tamsu::LabelOrder* order = label_lists_[k].match_at(caption, 0);
      if (order == nullptr) continue;
      BexoPosKeyDetailJkgEx d;
      uint64_t* fields[] = {&d.gou_saibun1, &d.gou_saibun2, &d.gou_saibun3, &d.gou_saibun4};
      *fields[k] = order->value();
      detail = d;
    }
  }
  if (!detail) return false;
  // The first numbered caption ends the opening classes. This must come before the part letter is
  // taken, so that this very paragraph already gets 'h'.
  if (current_class() >= 1 && current_class() <= 4) push_class(5);

  BexoPosKey key;
  key.set_part("h");
  if (!amending_code_.empty()) {
    key.set_piece3(amending_code_);
    key.set_piece4("h");
  }
  key.set_part_kind(std::string(1, part_letter(current_class())));
  key.counter1 = 1;
  if (auto* d = std::get_if<BexoPosKeyDetailJkgEx>(&*detail)) {
    key.set_kind("2");
    // A caption naming only an article also opens its first paragraph, so 第五条 becomes jou_oya 5
    // with kou_oya 1. Items that follow directly then inherit that paragraph.
    if (d->jkg.kou_oya == 0 && d->jkg.gou_oya == 0 && d->gou_saibun1 == 0 && d->gou_saibun2 == 0 &&
        d->gou_saibun3 == 0 && d->gou_saibun4 == 0) {
      key.set_part_code("L20");
      d->jkg.kou_oya = 1;
    } else {
      key.set_part_code("L30");
      const auto* last = last_article_key_
                             ? std::get_if<BexoPosKeyDetailJkgEx>(&last_article_key_->detail)
                             : nullptr;
      // Levels are filled from the top down to the first one the caption names. After jou_oya 5
      // and kou_oya 2, a caption with gou_oya 3 becomes 5, 2, 3. A caption that names its article
      // inherits nothing.
      if (last != nullptr && d->jkg.jou_oya == 0) {
        d->jkg.jou_oya = last->jkg.jou_oya;
        d->jkg.jou_eda1 = last->jkg.jou_eda1;
        d->jkg.jou_eda2 = last->jkg.jou_eda2;
        d->jkg.jou_eda3 = last->jkg.jou_eda3;
        if (d->jkg.kou_oya == 0) {
          d->jkg.kou_oya = last->jkg.kou_oya;
          d->jkg.kou_eda = last->jkg.kou_eda;
          if (d->jkg.gou_oya == 0) {
            d->jkg.gou_oya = last->jkg.gou_oya;
            d->jkg.gou_eda1 = last->jkg.gou_eda1;
            d->jkg.gou_eda2 = last->jkg.gou_eda2;
            if (d->gou_saibun1 == 0) {
              d->gou_saibun1 = last->gou_saibun1;
              // Remembered before the fill, which would make the field non-zero. After
              // subdivisions 1, 2, 3 a new second level 4 gives 1, 4, 0, and the old third level
              // does not slip in beneath it.
              bool s2_empty = d->gou_saibun2 == 0;
              if (s2_empty) d->gou_saibun2 = last->gou_saibun2;
              if (s2_empty && d->gou_saibun3 == 0) d->gou_saibun3 = last->gou_saibun3;
            }
          }
        }
      }
    }
    key.set_detail(*d);
    last_article_key_ = key;
  } else {
    auto& h = std::get<BexoPosKeyDetailHss>(*detail);
    // The deepest level named decides the heading's part code.
    HssLevel level = h.moku_oya    ? HssLevel::Moku
                     : h.kan_oya   ? HssLevel::Kan
                     : h.setsu_oya ? HssLevel::Setsu
                     : h.syou_oya  ? HssLevel::Syou
                                   : HssLevel::Hen;
    key.set_kind("1");
    key.set_part_code(hss_level_code(level));
    const auto* last =
        last_heading_key_ ? std::get_if<BexoPosKeyDetailHss>(&last_heading_key_->detail) : nullptr;
    // Headings inherit in the same way from the last heading: after syou_oya 2 and setsu_oya 3, a
    // heading with setsu_oya 4 becomes syou_oya 2, setsu_oya 4. A Hen heading starts anew.
    if (level != HssLevel::Hen && last != nullptr && h.hen_oya == 0) {
      h.hen_oya = last->hen_oya;
      h.hen_eda1 = last->hen_eda1;
      h.hen_eda2 = last->hen_eda2;
      if (h.syou_oya == 0) {
        h.syou_oya = last->syou_oya;
        h.syou_eda1 = last->syou_eda1;
        h.syou_eda2 = last->syou_eda2;
        if (h.setsu_oya == 0) {
          h.setsu_oya = last->setsu_oya;
          h.setsu_eda1 = last->setsu_eda1;
          h.setsu_eda2 = last->setsu_eda2;
          if (h.kan_oya == 0) {
            h.kan_oya = last->kan_oya;
            h.kan_eda = last->kan_eda;
          }
        }
      }
    }
    key.set_detail(h);
    // Held apart from the last article key, so a heading between two articles does not break what
    // later items inherit.
    last_heading_key_ = key;
  }
  p.poskey = key.to_poskey_string();
  return true;
}

// Step 6: appendix headings, or the previous key counted on.
void ParagraphParser::unnumbered(TextParagraph& p) {
  // A paragraph that already has a key keeps it, and one read while a caption is waiting gets
  // none.
  if (!p.poskey.empty() || pending_caption_ >= 0) return;
  struct Heading {
    const base::Regex& re;
    tamsu::BexoPosKey (*key)(std::string_view);
    uint8_t cls;
  };
  const Heading headings[] = {{beppyou_regex(), beppyou_key, 8},
                              {youshiki_regex(), youshiki_key, 9},
                              {furoku_regex(), furoku_key, 10}};
  for (const auto& h : headings) {
    auto m = h.re.search(p.text);
    // The heading word must open the paragraph; a mention further on does not make it an appendix.
    // The first pattern that fits wins.
    if (!m || m->begin() != 0) continue;
    BexoPosKey key = h.key(p.text.substr(0, m->end()));
    key.counter1 = 1;
    p.poskey = key.to_poskey_string();
    push_class(h.cls);
    return;
  }
  uint8_t c = current_class();
  // An empty last key would be written as a key of no part; the paragraph stays unkeyed.
  if ((c == 5 || c == 6 || c == 7) && !last_key_text_.empty()) {
    BexoPosKey key = BexoPosKey::from_str(last_key_text_);
    // Counts on from the paragraph before: counter 1 gives 2, and the next paragraph 3, since
    // classify stores each new key. At INT32_MAX the counter stays put instead of overflowing.
    if (key.counter1 < INT32_MAX) ++key.counter1;
    p.poskey = key.to_poskey_string();
  }
}

}  // namespace kirto_core
