// The Administrative Procedure Act (the government's XML of it) read as a lawyer reads it: every
// article heading and item label is detected, no sentence is taken for a heading, and the law's
// internal references are found and resolve to the paragraph or item they name. The expected
// references are computed here from the sentence text with the XML's own structure.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "legal/numbering_matcher/converter.hpp"
#include "legal/numbering_matcher/lib.hpp"
#include "word/ooxml_parser/heading_detection.hpp"

namespace numbering_matcher {
namespace {

// Where a unit stands: article (number, branch or 0), paragraph and item (0 when none).
struct Place {
  int32_t article = 0, branch = 0, paragraph = 0, item = 0;
  auto operator<=>(const Place&) const = default;
};

// One paragraph of the law as a Word document holds it.
struct Unit {
  std::string label;  // article title, paragraph number or item title; empty for sub-items
  std::string body;   // the sentences
  Place place;        // of the unit itself; a sub-item takes its item's
  bool numbered = true;
  bool heading = false;  // the first paragraph of an article, headed by its title
  std::string text() const { return label.empty() ? body : label + "\u3000" + body; }
};

std::string text_of(const pugi::xml_node& node) {
  std::string out;
  for (const pugi::xpath_node& s : node.select_nodes(".//Sentence")) {
    if (!out.empty() && std::string_view(s.node().parent().name()) == "Column") out += "\u3000";
    out += s.node().child_value();
  }
  return out;
}

std::pair<int32_t, int32_t> num_attribute(const pugi::xml_node& node) {
  const std::string num = node.attribute("Num").value();
  const size_t cut = num.find('_');
  return {std::stoi(num.substr(0, cut)),
          cut == std::string::npos ? 0 : std::stoi(num.substr(cut + 1))};
}

std::vector<Unit> read_law() {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(STATUTE_XML));
  std::vector<Unit> units;
  for (const pugi::xpath_node& a : doc.select_nodes("//MainProvision//Article")) {
    const auto [article, branch] = num_attribute(a.node());
    bool first = true;
    for (const pugi::xml_node& p : a.node().children("Paragraph")) {
      const Place paragraph{article, branch, num_attribute(p).first, 0};
      const std::string number = p.child_value("ParagraphNum");
      units.push_back({first ? a.node().child_value("ArticleTitle") : number,
                       text_of(p.child("ParagraphSentence")), paragraph, true, first});
      first = false;
      for (const pugi::xml_node& item : p.children("Item")) {
        Place place = paragraph;
        place.item = num_attribute(item).first;
        units.push_back(
            {item.child_value("ItemTitle"), text_of(item.child("ItemSentence")), place});
        for (const pugi::xpath_node& sub : item.select_nodes(".//Subitem1")) {
          units.push_back({"",
                           std::string(sub.node().child_value("Subitem1Title")) + "\u3000" +
                               text_of(sub.node().child("Subitem1Sentence")),
                           place, false});
        }
      }
    }
  }
  return units;
}

// The sentences of the supplementary provisions, which begin with another law's or this law's
// provisions more often than the main ones do (第九百九十五条（…に限る。）、第千三百五条、…).
std::vector<std::string> supplementary_sentences() {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(STATUTE_XML));
  std::vector<std::string> out;
  for (const pugi::xpath_node& s :
       doc.select_nodes("//SupplProvision//ParagraphSentence | //SupplProvision//ItemSentence")) {
    out.push_back(text_of(s.node()));
  }
  return out;
}

// ---- The expected references ----

struct Expected {
  size_t start = 0;  // in the unit's text, UTF-16 units
  size_t length = 0;
  Place target;
  bool foreign = false;
  bool names_article = false;    // 前項 and 第二項 stand in an article without naming it
  bool names_paragraph = false;  // nor does 第二号 name its paragraph
};

bool is_kanji_numeral(char32_t c) {
  return std::u32string_view(U"一二三四五六七八九十百千").find(c) != std::u32string_view::npos;
}

class Reader {
 public:
  Reader(const std::u32string& text, size_t at) : text_(text), at_(at) {}
  bool word(std::u32string_view w) {
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  // 第, a kanji number and `unit`, all or nothing.
  std::optional<int32_t> numbered(char32_t unit) {
    const size_t save = at_;
    if (!word(U"第")) return std::nullopt;
    const size_t from = at_;
    while (at_ < text_.size() && is_kanji_numeral(text_[at_])) ++at_;
    if (at_ == from || at_ >= text_.size() || text_[at_] != unit) {
      at_ = save;
      return std::nullopt;
    }
    const auto n = converter::kanji_to_number(base::utf::from_u32(text_.substr(from, at_ - from)));
    ++at_;
    return n;
  }
  std::optional<int32_t> branch() {
    const size_t save = at_;
    if (!word(U"の")) return std::nullopt;
    const size_t from = at_;
    while (at_ < text_.size() && is_kanji_numeral(text_[at_])) ++at_;
    if (at_ == from) {
      at_ = save;
      return std::nullopt;
    }
    return converter::kanji_to_number(base::utf::from_u32(text_.substr(from, at_ - from)));
  }
  size_t at() const { return at_; }

 private:
  const std::u32string& text_;
  size_t at_;
};

bool ends_with(const std::u32string& text, size_t p, std::u32string_view w) {
  return p >= w.size() && text.compare(p - w.size(), w.size(), w) == 0;
}

// The reference that a listed one continues: the one right before its connector, past a
// parenthetical and a word such as 本文 (第二十二条第二項本文及び第三項 names 第二十二条第三項).
const Expected* listed_after(const std::vector<Expected>& out, const std::u32string& text,
                             size_t i) {
  size_t p = i;
  const auto strip = [&](std::initializer_list<std::u32string_view> words) {
    for (const std::u32string_view w : words) {
      if (ends_with(text, p, w)) {
        p -= w.size();
        return true;
      }
    }
    return false;
  };
  if (!strip({U"及び", U"又は", U"若しくは", U"並びに", U"、", U"から"})) return nullptr;
  if (p > 0 && text[p - 1] == U'）') {
    for (int depth = 0; p > 0;) {
      --p;
      if (text[p] == U'）') ++depth;
      if (text[p] == U'（' && --depth == 0) break;
    }
  }
  strip({U"本文", U"ただし書", U"前段", U"後段", U"各号", U"まで"});
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (it->start + it->length == p) return &*it;
    if (it->start + it->length < p) break;
  }
  return nullptr;
}

// Words between 「 and 」 quote another provision (読み替え): their references are not read here.
std::vector<bool> quoted(const std::u32string& text) {
  std::vector<bool> out(text.size());
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'「') ++depth;
    out[i] = depth > 0;
    if (text[i] == U'」' && depth > 0) --depth;
  }
  return out;
}

// A reference right after a law's title or number points into that law; 本法 is this one.
bool follows_other_law(const std::u32string& text, size_t p) {
  if (ends_with(text, p, U"本法")) return false;
  for (const std::u32string_view w : {U"法", U"令", U"典範", U"規則", U"号）"}) {
    if (ends_with(text, p, w)) return true;
  }
  return false;
}

// The references of one unit, in text order, with the places they name. `articles` lists the
// articles in order (for 前条 and 次条).
std::vector<Expected> expected_references(const Unit& unit, const std::vector<Place>& articles) {
  const std::u32string text = base::utf::to_u32(unit.text());
  const Place here = unit.place;
  const auto article_index = std::find_if(articles.begin(), articles.end(), [&](const Place& a) {
    return a.article == here.article && a.branch == here.branch;
  });
  std::vector<Expected> out;
  const std::vector<bool> in_quote = quoted(text);
  size_t i = unit.label.empty() ? 0 : base::utf::to_u32(unit.label).size();
  while (i < text.size()) {
    if (in_quote[i]) {
      ++i;
      continue;
    }
    Reader r(text, i);
    Place target;
    bool found = true;
    const Expected* last = listed_after(out, text, i);
    const bool continues = last != nullptr;
    bool foreign = false;
    bool article = false;    // an article is named: a paragraph and an item may follow
    bool paragraph = false;  // a paragraph is named: an item may follow
    const auto antecedent = [&](auto has) -> const Expected* {
      const auto it = std::find_if(out.rbegin(), out.rend(), has);
      return it == out.rend() ? nullptr : &*it;
    };
    const Expected* same = nullptr;
    if (auto a = r.numbered(U'条')) {
      target = {*a, r.branch().value_or(0), 0, 0};
      article = true;
      foreign = follows_other_law(text, i) || (continues && last->foreign);
    } else if (r.word(U"前条") || r.word(U"次条")) {
      const bool before = text[i] == U'前';
      if (before ? article_index == articles.begin() : std::next(article_index) == articles.end()) {
        found = false;
      } else {
        target = before ? *std::prev(article_index) : *std::next(article_index);
      }
      article = true;
    } else if (r.word(U"同条")) {
      same = antecedent([](const Expected& e) { return e.names_article; });
      if (!same)
        found = false;
      else
        target = {same->target.article, same->target.branch, 0, 0};
      article = true;
    } else if (r.word(U"前項") || r.word(U"次項")) {
      target = {here.article, here.branch, here.paragraph + (text[i] == U'前' ? -1 : 1), 0};
      paragraph = true;
    } else if (r.word(U"同項")) {
      same = antecedent([](const Expected& e) { return e.names_paragraph; });
      if (!same)
        found = false;
      else
        target = {same->target.article, same->target.branch, same->target.paragraph, 0};
      paragraph = true;
    } else if (auto p = r.numbered(U'項')) {
      target = continues ? last->target : here;
      target.paragraph = *p;
      target.item = 0;
      foreign = continues && last->foreign;
      paragraph = true;
    } else if (r.word(U"前号") || r.word(U"次号")) {
      target = here;
      target.item += text[i] == U'前' ? -1 : 1;
    } else if (r.word(U"同号")) {
      same = antecedent([](const Expected& e) { return e.target.item != 0; });
      if (!same)
        found = false;
      else
        target = same->target;
    } else if (auto g = r.numbered(U'号')) {
      // A law number (法律第八十八号) is no item.
      if (ends_with(text, i, U"法律") || ends_with(text, i, U"政令") || ends_with(text, i, U"令")) {
        found = false;
      } else {
        target = continues ? last->target : here;
        target.item = *g;
        foreign = continues && last->foreign;
      }
    } else {
      found = false;
    }
    if (same) foreign = same->foreign;
    if (!found) {
      i = std::max(i + 1, r.at());
      continue;
    }
    if (article) {
      if (auto p = r.numbered(U'項')) {
        target.paragraph = *p;
        paragraph = true;
      }
    }
    if (article || paragraph) {
      if (auto g = r.numbered(U'号')) {
        target.item = *g;
        if (!paragraph) target.paragraph = 1;  // 第二条第八号: an item of the first paragraph
      }
    }
    out.push_back({i, r.at() - i, target, foreign, article, paragraph});
    i = r.at();
  }
  return out;
}

std::optional<Numbering> numbering_of(const Place& place) {
  if (place.article == 0) return std::nullopt;
  Numbering n;
  n.jou = NumberingBranch{
      {"第" + std::to_string(place.article) + "条", place.article}, std::nullopt, true};
  if (place.branch)
    n.jou->branch = NumberingElement{"の" + std::to_string(place.branch), place.branch};
  n.kou = NumberingBranch{
      {"第" + std::to_string(place.paragraph) + "項", place.paragraph}, std::nullopt, false};
  if (place.item)
    n.gou = NumberingBranch{
        {"第" + std::to_string(place.item) + "号", place.item}, std::nullopt, false};
  return n;
}

TEST(Statute, HeadingsAndItemLabelsAreDetectedAndNoSentenceIsAHeading) {
  const std::vector<Unit> units = read_law();
  size_t headings = 0, labels = 0, detected = 0, false_headings = 0;
  ooxml_parser::DetectionContext word;
  for (const Unit& unit : units) {
    if (!unit.numbered) continue;
    const bool heading = unit.heading;
    const int32_t want = heading           ? unit.place.article
                         : unit.place.item ? unit.place.item
                                           : unit.place.paragraph;
    if (unit.label.empty()) continue;  // the unnumbered first paragraph of an article
    (heading ? headings : labels) += 1;
    const auto found = detect_numbering(unit.text(), Locale::kJa);
    const auto in_word = ooxml_parser::detect_paragraph_numbering(unit.text(), word, false);
    const bool ok =
        found && found->is_jou == heading && found->number.num == want &&
        (!heading || (found->branch ? found->branch->num : 0) == unit.place.branch) && in_word &&
        in_word->number == want &&
        (!heading ||
         in_word->article_number_parts ==
             (unit.place.branch ? std::vector<uint16_t>{uint16_t(want), uint16_t(unit.place.branch)}
                                : std::vector<uint16_t>{uint16_t(want)}));
    EXPECT_TRUE(ok) << unit.text().substr(0, 60);
    detected += ok;
    // The sentences alone, as a paragraph that begins with them.
    const auto body = detect_numbering(unit.body, Locale::kJa);
    const auto body_in_word = ooxml_parser::detect_paragraph_numbering(unit.body, word, false);
    const bool taken =
        (body && body->is_jou) ||
        (body_in_word && ooxml_parser::is_article_heading(body_in_word->numbering_type));
    EXPECT_FALSE(taken) << unit.body.substr(0, 60);
    false_headings += taken;
  }
  for (const std::string& sentence : supplementary_sentences()) {
    const auto found = detect_numbering(sentence, Locale::kJa);
    const auto in_word = ooxml_parser::detect_paragraph_numbering(sentence, word, false);
    const bool taken = (found && found->is_jou) || (in_word && sentence.starts_with("第"));
    EXPECT_FALSE(taken) << sentence.substr(0, 60);
    false_headings += taken;
  }
  std::cout << "headings and labels detected " << detected << "/" << headings + labels << " ("
            << headings << " headings), sentences taken for headings " << false_headings << "\n";
  EXPECT_EQ(headings, 48u);
}

TEST(Statute, InternalReferencesAreFoundAndResolveRight) {
  const std::vector<Unit> units = read_law();
  std::vector<Place> articles;
  std::vector<ResolverParagraph> paragraphs;
  std::map<Place, size_t> index;
  int32_t position = 0;
  for (const Unit& unit : units) {
    const Place& p = unit.place;
    if (articles.empty() || articles.back().article != p.article ||
        articles.back().branch != p.branch) {
      articles.push_back({p.article, p.branch, 0, 0});
    }
    const int32_t length = static_cast<int32_t>(base::utf::count_utf16_units(unit.text()));
    ResolverParagraph rp{"u" + std::to_string(paragraphs.size()), position, position + length,
                         unit.numbered ? numbering_of(p) : std::nullopt};
    if (unit.numbered) index.try_emplace(p, paragraphs.size());
    paragraphs.push_back(std::move(rp));
    position += length + 1;
  }
  for (auto& [place, at] : index) {
    if (place.paragraph == 1 && place.item == 0)
      index.try_emplace({place.article, place.branch, 0, 0}, at);
  }

  // The whole law in one request, as a client sends a document: the article titles are read as
  // headings, so that 前条 and 次条 follow the law's own order of articles.
  FindNumberingsRequest request;
  request.locale = Locale::kJa;
  request.resolution_policy = ResolutionPolicy::kStrict;
  for (size_t u = 0; u < units.size(); ++u) {
    request.paragraphs.push_back({"u" + std::to_string(u), units[u].text(),
                                  numbering_of(units[u].place), std::nullopt, std::nullopt,
                                  std::nullopt, units[u].heading});
  }
  const auto results = find_numberings(request);

  size_t total = 0, found = 0, right = 0, extra = 0;
  std::vector<ReferenceAnchor> anchors;
  std::vector<size_t> wanted;
  std::vector<std::string> where;
  for (size_t u = 0; u < units.size(); ++u) {
    const Unit& unit = units[u];
    const auto& hits = results[u].hits;
    std::vector<bool> used(hits.size());
    for (const Expected& e : expected_references(unit, articles)) {
      const auto target = index.find(e.target);
      const std::string shown =
          base::utf::from_u32(base::utf::to_u32(unit.text()).substr(e.start, e.length));
      size_t h = 0;
      while (h < hits.size() && hits[h].range.start != e.start) ++h;
      if (e.foreign) {
        EXPECT_EQ(h, hits.size()) << "another law's " << shown << " in "
                                  << unit.text().substr(0, 60);
        if (h < hits.size()) used[h] = true;
        continue;
      }
      if (target == index.end()) {
        ADD_FAILURE() << "no target for " << shown << " in " << unit.text().substr(0, 60);
        continue;
      }
      ++total;
      if (h == hits.size()) {
        ADD_FAILURE() << "not found: " << shown << " in " << unit.text().substr(0, 60);
        continue;
      }
      used[h] = true;
      ++found;
      anchors.push_back({"a" + std::to_string(anchors.size()), paragraphs[u].start,
                         hits[h].numbering, std::nullopt});
      wanted.push_back(target->second);
      where.push_back(shown + " in " + unit.text().substr(0, 60));
    }
    // The article title that heads the paragraph is no reference.
    const size_t body_start = unit.heading ? base::utf::count_utf16_units(unit.label) : 0;
    const std::vector<bool> in_quote = quoted(base::utf::to_u32(unit.text()));
    for (size_t h = 0; h < hits.size(); ++h) {
      if (used[h] || hits[h].range.start < body_start || in_quote[hits[h].range.start]) continue;
      ++extra;
      ADD_FAILURE() << "unexpected hit at " << hits[h].range.start << " in "
                    << unit.text().substr(0, 60);
    }
  }
  const auto resolved = resolve_references(paragraphs, anchors);
  for (size_t a = 0; a < anchors.size(); ++a) {
    const bool ok = resolved[a].target_index == wanted[a];
    EXPECT_TRUE(ok) << where[a] << " resolves to "
                    << (resolved[a].target_index
                            ? units[*resolved[a].target_index].text().substr(0, 40)
                            : "nothing");
    right += ok;
  }
  std::cout << "internal references found " << found << "/" << total << ", right " << right << "/"
            << found << ", hits not expected " << extra << "\n";
}

}  // namespace
}  // namespace numbering_matcher
