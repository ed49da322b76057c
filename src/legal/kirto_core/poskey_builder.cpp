/*
 * Builds position keys from citation tokens and adjusts links around them. A builder starts from
 * the prefix made by common_start, sets the detail from the token's numbers or its level, lets a
 * base key supply missing upper levels, and sets the part code last, because the code and the
 * default paragraph depend on the finished detail. token_key_in_paragraph chooses the base: the
 * heading in force, the paragraph's own key, or none. The remaining helpers test tokens, lengthen
 * a link or swap free-text appendix keys for the document's own; nothing is kept between calls.
 */
#include "legal/kirto_core/poskey_builder.hpp"

#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/parser_util.hpp"

namespace kirto_core {

namespace {

using tamsu::BexoPosKey;
using tamsu::BexoPosKeyDetailHss;
using tamsu::BexoPosKeyDetailJkgEx;

// The letters are indexed by the numeric value of SozBunrui, so their order must follow the enum:
// Honsoku is 5 and gives "h", SeiFusoku is 6 and gives "s". A value beyond the table gives an
// empty text.
std::string_view part_kind_letter(SozBunrui soz) {
  static constexpr std::string_view kLetters[] = {"A", "z", "p", "d", "m", "h",
                                                  "s", "k", "b", "y", "f"};
  auto i = static_cast<size_t>(soz);
  return i < std::size(kLetters) ? kLetters[i] : "";
}

std::string_view appendix_code(SozBunrui soz) {
  switch (soz) {
    case SozBunrui::Beppyou:
      return "S10";
    case SozBunrui::Youshiki:
      return "T10";
    case SozBunrui::Furoku:
      return "U10";
    default:
      return "";
  }
}

// Part "h", the kind digit and the part-kind letter; none without the two values.
std::optional<BexoPosKey> common_start(const JbnTextToken& token) {
  // The callers dereference both values again without testing them; they rely on having returned
  // when this gave no key.
  if (!token.poskey_use_kbn || !token.poskey_soz_bunrui) return std::nullopt;
  BexoPosKey key;
  key.set_part("h");
  key.set_kind(kind_text(*token.poskey_use_kbn));
  key.set_part_kind(part_kind_letter(*token.poskey_soz_bunrui));
  return key;
}

// An article with an item but no paragraph names paragraph 1.
void default_paragraph(BexoPosKey& key) {
  auto* d = std::get_if<BexoPosKeyDetailJkgEx>(&key.detail);
  // Needs the inherited article to be in place: item 2 alone has article 0 and is left as it is,
  // but once article 4 has been filled in it becomes article 4, paragraph 1, item 2.
  if (d != nullptr && d->jkg.jou_oya != 0 && d->jkg.gou_oya != 0 && d->jkg.kou_oya == 0) {
    d->jkg.kou_oya = 1;
  }
}

// Part code after the detail is final: article family, heading family or appendix.
void finish_code(BexoPosKey& key, const JbnTextToken& token) {
  switch (*token.poskey_use_kbn) {
    case PosKeyUseKbn::Jkg:
      key.set_part_code("L30");
      default_paragraph(key);
      break;
    case PosKeyUseKbn::Hss:
      key.set_part_code(hss_level_code(poskey_builder::heading_level(key.detail)));
      break;
    default:
      key.set_part_code(appendix_code(*token.poskey_soz_bunrui));
      break;
  }
}

}  // namespace

namespace poskey_builder {

// Tests from the deepest level up, so the first non-zero number decides: section 3 without part or
// chapter is still Setsu. Only the main numbers count, not the branch numbers. A heading detail
// with no main number at all reports Hen, not None.
HssLevel heading_level(const tamsu::BexoPosKeyDetail& detail) {
  const auto* d = std::get_if<BexoPosKeyDetailHss>(&detail);
  if (d == nullptr) return HssLevel::None;
  if (d->moku_oya != 0) return HssLevel::Moku;
  if (d->kan_oya != 0) return HssLevel::Kan;
  if (d->setsu_oya != 0) return HssLevel::Setsu;
  if (d->syou_oya != 0) return HssLevel::Syou;
  return HssLevel::Hen;
}

// Uses the token's numbers alone. Unlike the builder with a base, it doesn't supply paragraph 1,
// so an item without a paragraph keeps paragraph 0.
std::optional<BexoPosKey> build_from_token(const JbnTextToken& token) {
  auto key = common_start(token);
  if (!key || !token.poskey_detail) return std::nullopt;
  key->set_detail(*token.poskey_detail);
  switch (*token.poskey_use_kbn) {
    case PosKeyUseKbn::Jkg:
      key->set_part_code("L30");
      break;
    case PosKeyUseKbn::Hss:
      key->set_part_code(hss_level_code(poskey_builder::heading_level(key->detail)));
      break;
    case PosKeyUseKbn::Sento:
      key->set_part_code(appendix_code(*token.poskey_soz_bunrui));
      break;
    default:
      break;
  }
  return key;
}

std::optional<BexoPosKey> build_from_token_and_base(const JbnTextToken& token,
                                                    const BexoPosKey& base) {
  auto key = common_start(token);
  if (!key || !token.poskey_detail) return std::nullopt;
  key->set_detail(*token.poskey_detail);
  PosKeyUseKbn kind = *token.poskey_use_kbn;
  // Only the heading and article families have levels to inherit. Filling must come before
  // finish_code, or an item whose article comes from the base would miss its default paragraph.
  if (kind == PosKeyUseKbn::Hss || kind == PosKeyUseKbn::Jkg) fill_leading_levels(*key, base);
  finish_code(*key, token);
  return key;
}

std::optional<BexoPosKey> build_from_token_level(const JbnTextToken& token,
                                                 const BexoPosKey* base) {
  auto key = common_start(token);
  if (!key) return std::nullopt;
  PosKeyUseKbn kind = *token.poskey_use_kbn;
  if (kind == PosKeyUseKbn::Jkg) {
    if (!token.jkg_level) return std::nullopt;
    BexoPosKeyDetailJkgEx d;
    // Only these three levels set a number. A subdivision level leaves every number at 0, and a
    // key is still returned.
    if (*token.jkg_level == JkgLevel::Jou) d.jkg.jou_oya = 1;
    if (*token.jkg_level == JkgLevel::Kou) d.jkg.kou_oya = 1;
    if (*token.jkg_level == JkgLevel::Gou) d.jkg.gou_oya = 1;
    key->set_detail(d);
  } else if (kind == PosKeyUseKbn::Hss) {
    if (!token.hss_level) return std::nullopt;
    BexoPosKeyDetailHss d;
    switch (*token.hss_level) {
      case HssLevel::Hen:
        d.hen_oya = 1;
        break;
      case HssLevel::Syou:
        d.syou_oya = 1;
        break;
      case HssLevel::Setsu:
        d.setsu_oya = 1;
        break;
      case HssLevel::Kan:
        d.kan_oya = 1;
        break;
      case HssLevel::Moku:
        d.moku_oya = 1;
        break;
      default:
        break;
    }
    key->set_detail(d);
  }
  // Inheritance comes first so that the default paragraph can apply: item level on a base of
  // article 4 becomes article 4, paragraph 1, item 1. Without a base the upper levels stay 0.
  if (base != nullptr) fill_leading_levels(*key, *base);
  if (kind == PosKeyUseKbn::Jkg || kind == PosKeyUseKbn::Hss) finish_code(*key, token);
  return key;
}

void promote_article_code(BexoPosKey& key) {
  if (key.part_code == "L20") key.set_part_code("L30");
}

// The link is found by the index of the previous token, not by its list position. If no link holds
// that token, nothing changes. A link of length 4 followed by a token with linked length 3 ends up
// with length 7.
void extend_previous_link(const TokenList& tokens, uint64_t n, std::vector<Link>& links) {
  auto prev = jbn_text_parser_util::previous_token(tokens, n);
  if (!prev || n >= tokens.size()) return;
  if (auto i = jbn_text_parser_util::link_of_token(links, prev->index)) {
    links[*i].length += tokens[n].linked_length;
  }
}

bool is_table_continuation(const TokenList& tokens, uint64_t n, const std::vector<Link>& links) {
  // There must be a link to continue, and n - 1 would wrap around for n = 0.
  if (links.empty() || n == 0 || n >= tokens.size()) return false;
  const JbnTextToken& prev = tokens[n - 1];
  const JbnTextToken& t = tokens[n];
  return prev.token_type == "POS_KEY" && prev.poskey_soz_bunrui == SozBunrui::Beppyou &&
         t.token_type == "POS_KEY" && t.poskey_use_kbn == PosKeyUseKbn::Jkg;
}

bool is_position_token(const JbnTextToken& token) {
  const std::string& t = token.token_type;
  return t == "FUSOKU" || t == "POS_KEY" || t == "RELATE_POS_KEY_CURR" ||
         t == "RELATE_POS_KEY_PREV" || t == "RELATE_POS_KEY_NEXT" || t == "RELATE_POS_KEY_DOU_JOU";
}

void resolve_appendix_keys(Link& link, const std::vector<BexoPosKey>& keys) {
  // Each end of the link is handled on its own, so a table title in one can be replaced while an
  // article key in the other keeps its text.
  for (std::string* text : {&link.poskey_from, &link.poskey_to}) {
    if (text->empty()) continue;
    BexoPosKey key = BexoPosKey::from_str(*text);
    const auto* sento = std::get_if<tamsu::BexoPosKeyDetailSento>(&key.detail);
    // Both conditions are needed: the kind must be "3" and the detail must hold free text, which
    // is then the title to search for. A title with no match leaves the link's text unchanged.
    if (key.kind != "3" || sento == nullptr) continue;
    if (auto found = find_appendix_key(keys, sento->text)) *text = found->to_poskey_string();
  }
}

}  // namespace poskey_builder

namespace position {

std::optional<BexoPosKey> token_key_in_paragraph(const JbnTextToken& token,
                                                 const ParagraphContext& ctx) {
  if (!token.poskey_use_kbn) return std::nullopt;
  switch (*token.poskey_use_kbn) {
    case PosKeyUseKbn::Hss: {
      // Falls back to a default key when no heading is in force, so a heading token has a base in
      // either case.
      BexoPosKey base = ctx.cursor().current_key_or_default(PosKeyUseKbn::Hss);
      return poskey_builder::build_from_token_and_base(token, base);
    }
    case PosKeyUseKbn::Jkg: {
      // Without a key of its own the paragraph can't say which article a bare paragraph or item
      // number belongs to, so no key is made. Otherwise paragraph 3 cited inside article 5,
      // paragraph 1 becomes article 5, paragraph 3.
      const std::string& own = paragraph_key_text(ctx.info());
      if (own.empty()) return std::nullopt;
      return poskey_builder::build_from_token_and_base(token, BexoPosKey::from_str(own));
    }
    default:
      // Other kinds, such as appendix titles, have no upper levels to inherit and are built from
      // the token alone.
      return poskey_builder::build_from_token(token);
  }
}

}  // namespace position

}  // namespace kirto_core
