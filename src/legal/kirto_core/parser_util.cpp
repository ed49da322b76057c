/*
 * Filters and searches the link lists attached to a paragraph record and looks up neighbouring
 * tokens. A record holds either a text with one link list or a table with a list per cell; the
 * record-level functions branch on that and apply one test to each list. Removal happens in place
 * in the caller's vectors, and nothing is kept between calls.
 */
#include "legal/kirto_core/parser_util.hpp"

#include <algorithm>

namespace kirto_core {

namespace parser_util {

bool is_any(std::string_view type, std::initializer_list<std::string_view> types) {
  for (std::string_view t : types) {
    if (type == t) return true;
  }
  return false;
}

namespace {

// Hands f a mutable list so that it can erase in place. The cells of a table are all passed the
// key of the table.
template <class F>
void for_each_link_list(ParagraphInfo& info, F&& f) {
  if (auto* text = std::get_if<TextParagraph>(&info.paragraph)) {
    f(text->link_info_list, text->poskey);
    return;
  }
  auto& table = std::get<CellGroup>(info.paragraph);
  for (auto& row : table.tr_list) {
    for (auto& cell : row.cell_list) f(cell.link_info_list, table.poskey);
  }
}

}  // namespace

void remove_superseded_links(std::vector<Link>& links, std::string_view paragraph_key,
                             const std::optional<std::string>& own_hou_cd,
                             std::string_view jtt_cd) {
  // Depends on the paragraph alone, so the key is parsed once and not per link.
  bool supplementary = is_supplementary_key(paragraph_key);
  std::erase_if(links, [&](const Link& link) {
    if (link.delete_flg) return true;
    // The cheap comparisons come first, so a link's key text is parsed only for citations of the
    // own law. Without an own law code this rule is skipped.
    if (own_hou_cd && link.hou_cd == *own_hou_cd && link.jtt_cd == jtt_cd &&
        tamsu::BexoPosKey::from_str(link.poskey_from).part_kind == "A") {
      return true;
    }
    return supplementary &&
           (link.link_type == LinkType::HouNm || link.link_type == LinkType::HouNmRyaku);
  });
}

void remove_superseded_links(ParagraphInfo& info, const std::optional<std::string>& own_hou_cd,
                             std::string_view jtt_cd) {
  for_each_link_list(info, [&](std::vector<Link>& links, const std::string& key) {
    // The list version parses the paragraph key even when it has nothing to remove, so empty lists
    // are passed by.
    if (!links.empty()) remove_superseded_links(links, key, own_hou_cd, jtt_cd);
  });
}

void remove_other_word_links(std::vector<Link>& links) {
  std::erase_if(links,
                [](const Link& link) { return link.futekikaku == FutekikakuKind::OtherWord; });
}

bool is_deleted_marker(std::string_view text) {
  return text.size() >= 3 && text.find("削除") != std::string_view::npos && text.ends_with("〕");
}

bool is_supplementary_key(std::string_view key_text) {
  if (key_text.empty()) return false;
  std::string kind = tamsu::BexoPosKey::from_str(key_text).part_kind;
  return kind == "s" || kind == "k";
}

bool has_hyo_keisyo_link(const ParagraphInfo& info) {
  auto any = [](const std::vector<Link>& links) {
    return std::any_of(links.begin(), links.end(), [](const Link& l) { return l.hyo_keisyo; });
  };
  if (const auto* text = std::get_if<TextParagraph>(&info.paragraph)) {
    return any(text->link_info_list);
  }
  for (const auto& row : std::get<CellGroup>(info.paragraph).tr_list) {
    for (const auto& cell : row.cell_list) {
      if (any(cell.link_info_list)) return true;
    }
  }
  return false;
}

}  // namespace parser_util

namespace jbn_text_parser_util {

std::optional<JbnTextToken> previous_token(const TokenList& tokens, uint64_t n) {
  // The zero test keeps n - 1 from wrapping around. n equal to the list size is allowed and gives
  // the last token.
  if (n == 0 || n > tokens.size()) return std::nullopt;
  return tokens[n - 1];
}

std::optional<size_t> link_of_token(const std::vector<Link>& links, uint64_t token_index) {
  // From the last link: the token parser puts a token into one link only, so the last link that
  // holds it is the first, and the link of a token just read stands at the end. A walk from the
  // front would make a paragraph of many citations quadratic.
  for (size_t i = links.size(); i-- > 0;) {
    const auto& comps = links[i].comp_token_list;
    for (size_t k = comps.size(); k-- > 0;) {
      // Compares the index stored in the token, not its place in the link's list.
      if (comps[k].index == token_index) return i;
    }
  }
  return std::nullopt;
}

}  // namespace jbn_text_parser_util

}  // namespace kirto_core
