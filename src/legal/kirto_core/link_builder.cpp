/*
 * Turns each token into a change of the caller's link list, chosen by its process_type: a link is
 * appended, an existing one grows, or nothing happens. A position token is tried first as a table
 * continuation, then as a refinement of the link just before it, then as an heir of an earlier
 * link, and last as a link of its own. The steps look back at earlier tokens and links, so tokens
 * must come in text order. merge_range_links has to run after each step, because a closing range
 * word is only taken by a link that is already merged. rebuild_last_link replays a link's tokens
 * through this same path.
 */
#include "legal/kirto_core/link_builder.hpp"

#include "legal/kirto_core/parser_util.hpp"
#include "legal/kirto_core/relative_links.hpp"

namespace kirto_core::link_builder {

namespace {

using jbn_text_parser_util::link_of_token;
using tamsu::BexoPosKey;

using parser_util::is_any;

// Assigning the literal through set_part_kind trips a false -Wrestrict of g++ 12.
void mark_supplementary(BexoPosKey& key) { key.part_kind.assign(1, 's'); }

void set_part_kind_s(std::string& text) {
  BexoPosKey key = BexoPosKey::from_str(text);
  mark_supplementary(key);
  text = key.to_poskey_string();
}

// An empty key counts as not supplementary and is not parsed.
bool is_part_kind_s(const std::string& text) {
  return !text.empty() && BexoPosKey::from_str(text).part_kind == "s";
}

// E.2: a position right after a law name or a relative reference refines that link's key.
bool attach(const JbnTextToken* prev, const JbnTextToken& t, std::vector<Link>& links) {
  // The link must cover the whole previous token. If only part of it was linked, the new position
  // does not touch the link's end and growing its length would cover the wrong text.
  if (prev == nullptr || prev->linked_length < prev->length) return false;
  auto li = link_of_token(links, prev->index);
  if (!li) return false;
  bool fits = t.token_type == "FUSOKU"
                  ? is_any(prev->token_type, {"RELATE_POS_KEY_DOU_HOU_KANKEI",
                                              "RELATE_POS_KEY_DOU_HOU", "LINK_PARSED_TEXT"})
                  : t.token_type == "POS_KEY" &&
                        is_any(prev->token_type,
                               {"LINK_PARSED_TEXT", "RELATE_POS_KEY_CURR", "RELATE_POS_KEY_PREV",
                                "RELATE_POS_KEY_NEXT", "RELATE_POS_KEY_DOU_HOU",
                                "RELATE_POS_KEY_DOU_JOU", "RELATE_POS_KEY_DOU_HOU_KANKEI"});
  if (!fits) return false;
  Link& link = links[*li];
  link.length += t.linked_length;
  // Read before the key is replaced below, so that the supplementary mark can be put back on the
  // new key.
  bool s = is_part_kind_s(link.poskey_from);
  // In a range the position follows the later end, so that end is refined: with from at article 1
  // and to at article 3, a following paragraph goes into article 3.
  std::string* target = link.poskey_to.empty() ? &link.poskey_from : &link.poskey_to;
  std::optional<BexoPosKey> key =
      target->empty() ? poskey_builder::build_from_token(t)
                      : poskey_builder::build_from_token_and_base(t, BexoPosKey::from_str(*target));
  // Without a new key the old one stays, but the link has already grown over the token.
  if (key) {
    if (s) mark_supplementary(*key);
    *target = key->to_poskey_string();
  }
  // Recorded even when no key came out, since rebuild_last_link replays exactly this list.
  link.comp_token_list.push_back(t);
  return true;
}

// Reads the position against the paragraph it stands in, with no law taken from another link. No
// key means no link.
std::optional<Link> fresh_in_paragraph(const JbnTextToken& t, const ParagraphContext& ctx) {
  auto key = position::token_key_in_paragraph(t, ctx);
  if (!key) return std::nullopt;
  Link n = new_link_for_token(t, nullptr);
  n.poskey_from = key->to_poskey_string();
  return n;
}

// E.3: a position inheriting the law (and upper levels) of the link of an earlier token.
std::optional<Link> inherit(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                            const std::vector<Link>& links) {
  const JbnTextToken& t = tokens[n];
  int32_t k = t.keisyou_token_index;
  // A negative index means no token to inherit from. Returning nothing sends build_position on to
  // a fresh link.
  if (k < 0 || static_cast<uint64_t>(k) >= tokens.size()) return std::nullopt;
  auto li = link_of_token(links, tokens[k].index);
  if (!li) return std::nullopt;
  const Link& l = links[*li];
  const JbnTextToken* prev = n > 0 ? &tokens[n - 1] : nullptr;

  Link out = new_link_for_token(t, &l);
  // For a range the base is its later end, while `out` has copied the start. The two are used
  // separately below: b is built upon, x is compared.
  const std::string& s = l.poskey_to.empty() ? l.poskey_from : l.poskey_to;
  BexoPosKey b = BexoPosKey::from_str(s);
  if (s.empty()) {
    auto key = position::token_key_in_paragraph(t, ctx.paragraph);
    if (!key) return std::nullopt;
    out.poskey_from = key->to_poskey_string();
  } else if (t.poskey_soz_bunrui == SozBunrui::SeiFusoku) {
    // This kind of position takes the law of the inherited link but nothing of its key: the key
    // comes from the token alone, under part code L30.
    auto key = poskey_builder::build_from_token(t);
    if (!key) return std::nullopt;
    key->set_part_code("L30");
    out.poskey_from = key->to_poskey_string();
  } else {
    auto own = poskey_builder::build_from_token(t);
    if (!own) return std::nullopt;
    BexoPosKey x = BexoPosKey::from_str(out.poskey_from);
    auto on_base = [&]() -> bool {
      auto key = poskey_builder::build_from_token_and_base(t, b);
      if (key) out.poskey_from = key->to_poskey_string();
      return key.has_value();
    };
    // Replaces the whole of `out`, so the inherited law is dropped along with the key.
    auto fresh = [&]() -> bool {
      auto f = fresh_in_paragraph(t, ctx.paragraph);
      if (f) out = std::move(*f);
      return f.has_value();
    };
    bool ok;
    // When the token's use matches the kind of the inherited key, the choice is between building
    // on that key and reading the position in the current paragraph.
    if (t.poskey_use_kbn && x.kind == kind_text(*t.poskey_use_kbn)) {
      bool paren =
          prev != nullptr && (prev->token_type == "PAREN_START" || prev->token_type == "PAREN_END");
      // After a parenthesis, or when the two connectives share an attribute across groups, the
      // position builds on the inherited key without any comparison of levels.
      if (paren || same_attribute_other_group(t, tokens[k])) {
        ok = on_base();
      } else if (!has_leading_level_of(b, *own)) {
        ok = fresh();
      } else {
        // The token's key is completed from the base before the comparison. A result above 0
        // starts afresh in the paragraph, while 0 or less builds on the base.
        BexoPosKey completed = *own;
        fill_leading_levels(completed, b);
        ok = compare_from_leading_level(x, completed) > 0 ? fresh() : on_base();
      }
    } else if (!out.hou_cd.empty()) {
      // The kinds differ but the law is known, so the token's own key stands alone under that law.
      out.poskey_from = own->to_poskey_string();
      ok = true;
    } else {
      ok = fresh();
    }
    if (!ok) return std::nullopt;
  }
  BexoPosKey from = BexoPosKey::from_str(out.poskey_from);
  auto* d = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&from.detail);
  // An item directly under an article belongs to its first paragraph: jou_oya 5, kou_oya 0,
  // gou_oya 2 becomes 5, 1, 2.
  if (d != nullptr && d->jkg.jou_oya != 0 && d->jkg.gou_oya != 0 && d->jkg.kou_oya == 0) {
    d->jkg.kou_oya = 1;
    out.poskey_from = from.to_poskey_string();
  }
  if (b.part_kind == "s") {
    set_part_kind_s(out.poskey_from);
    if (!out.poskey_to.empty()) set_part_kind_s(out.poskey_to);
  }
  return out;
}

// The order of attempts matters: each one that succeeds ends the step, so a token does not both
// extend a link and start another.
void build_position(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                    std::vector<Link>& links) {
  const JbnTextToken& t = tokens[n];
  const JbnTextToken* prev = n > 0 ? &tokens[n - 1] : nullptr;
  if (poskey_builder::is_table_continuation(tokens, n, links)) {
    poskey_builder::extend_previous_link(tokens, n, links);
    return;
  }
  if (attach(prev, t, links)) return;
  if (auto inherited = inherit(ctx, tokens, n, links)) {
    // An heir of length 0 is dropped, yet the step still ends here instead of trying a fresh link.
    if (t.linked_length != 0) push_link(ctx, links, std::move(*inherited));
    return;
  }
  Link fresh = new_link_for_token(t, nullptr);
  if (t.token_type == "FUSOKU") {
    // A FUSOKU token without a key still yields a link with an empty poskey_from, whereas the
    // other position tokens give up.
    if (auto key = poskey_builder::build_from_token(t)) fresh.poskey_from = key->to_poskey_string();
  } else {
    auto key = position::token_key_in_paragraph(t, ctx.paragraph);
    if (!key) return;
    fresh.poskey_from = key->to_poskey_string();
  }
  // In column 1 a fresh position belongs to the law carried by the table, so the law fields are
  // copied and the key stays the token's own.
  if (ctx.column == 1 && ctx.table_link) {
    fresh.hou_cd = ctx.table_link->hou_cd;
    fresh.hou_sbt_name = ctx.table_link->hou_sbt_name;
    fresh.hou_name = ctx.table_link->hou_name;
    fresh.delete_flg = ctx.table_link->delete_flg;
  }
  if (t.linked_length != 0) push_link(ctx, links, std::move(fresh));
}

bool holds_type(const Link& link, std::string_view type) {
  for (const auto& t : link.comp_token_list) {
    if (t.token_type == type) return true;
  }
  return false;
}

}  // namespace

// Overwrites the index the link came with: with 10 settled links and 3 in the list it becomes 13.
// A full list of 64 gets room for 96 before the append.
void push_link(const BuildContext& ctx, std::vector<Link>& links, Link link) {
  link.index = ctx.settled_count() + links.size();
  // A long list grows by half, not by doubling: while it moves, the old and the new room are
  // both held, and a line of many links held three times the room of its links.
  if (links.size() >= 64 && links.size() == links.capacity()) {
    links.reserve(links.size() + links.size() / 2);
  }
  links.push_back(std::move(link));
}

// poskey_to is not among the copied fields, so an heir of a range starts out as a single position.
// Offset, length and tokens come from the new token alone.
Link new_link_for_token(const JbnTextToken& token, const Link* inherit) {
  Link link;
  if (inherit != nullptr) {
    // Field by field: the inherited link's tokens are replaced, and a range link can hold many.
    const Link& l = *inherit;
    link.jtt_cd = l.jtt_cd;
    link.hou_cd = l.hou_cd;
    link.hou_sbt_name = l.hou_sbt_name;
    link.hou_name = l.hou_name;
    link.poskey_from = l.poskey_from;
    link.delete_flg = l.delete_flg;
    link.futekikaku = l.futekikaku;
    link.hyo_keisyo = l.hyo_keisyo;
    link.index = l.index;
    link.keisyo_link_index = l.keisyo_link_index;
    link.inyou_sys_kbn = l.inyou_sys_kbn;
    // Points to the parent when the parent has a law. Otherwise the parent's own reference is
    // kept, so the trail leads past links without one.
    if (!l.hou_cd.empty()) link.keisyo_link_index = l.index;
  }
  link.link_type = LinkType::HouNmOther;
  link.offset = token.offset;
  link.length = token.linked_length;
  link.comp_token_list = {token};
  return link;
}

void build_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                std::vector<Link>& links) {
  if (n >= tokens.size()) return;
  const JbnTextToken& t = tokens[n];
  const JbnTextToken* prev = n > 0 ? &tokens[n - 1] : nullptr;
  const std::string& process = t.process_type;
  if (process == "LINK_PARSED_TEXT") {
    if (!t.hou_link) return;
    // The token already carries a finished link. It is copied, so the token can be replayed, and
    // only the token record and the index are added.
    Link link = *t.hou_link;
    link.comp_token_list.push_back(t);
    push_link(ctx, links, std::move(link));
  } else if (process == "POS_KEY") {
    build_position(ctx, tokens, n, links);
  } else if (process == "CONN_WORD_TO") {
    if (prev == nullptr) return;
    auto li = link_of_token(links, prev->index);
    // The closing word is taken only if the link already holds a CONN_WORD_FROM token, which it
    // gets from merge_range_links. A lone closing word changes nothing.
    if (li && holds_type(links[*li], "CONN_WORD_FROM")) {
      links[*li].length += t.linked_length;
      links[*li].comp_token_list.push_back(t);
    }
  } else if (process == "TADASHIGAKI") {
    // The proviso must follow a position token linked in full. The last link grows over it and
    // keeps its key.
    if (prev == nullptr || !poskey_builder::is_position_token(*prev) ||
        prev->linked_length != prev->length || links.empty()) {
      return;
    }
    links.back().length += t.linked_length;
    links.back().comp_token_list.push_back(t);
  } else if (process == "RELATE_POS_KEY_CURR" || process == "RELATE_POS_KEY_PREV" ||
             process == "RELATE_POS_KEY_NEXT") {
    relative::build_unit_link(ctx, tokens, n, links);
  } else if (process == "RELATE_POS_KEY_DOU_HOU") {
    relative::build_same_law_link(ctx, tokens, n, links);
  } else if (process == "RELATE_POS_KEY_DOU_JOU") {
    relative::build_same_unit_link(ctx, tokens, n, links);
  }
}

void merge_range_links(const TokenList& tokens, std::vector<Link>& links) {
  if (links.size() < 2) return;
  Link& a = links[links.size() - 2];
  Link& b = links.back();
  if (a.poskey_from.empty() || b.poskey_from.empty() || a.comp_token_list.empty() ||
      b.comp_token_list.empty()) {
    return;
  }
  // Token indexes must be consecutive: if the first link ends at token 4, token 5 is the
  // connective and the second link starts at token 6. Any gap leaves both links alone.
  uint64_t c = a.comp_token_list.back().index + 1;
  if (c >= tokens.size() || tokens[c].token_type != "CONN_WORD_FROM" ||
      b.comp_token_list.front().index != c + 1) {
    return;
  }
  // The connective counts with its full length, as it lies between the links: 3 + 2 + 3 gives 8.
  a.length += b.length + tokens[c].length;
  // Only the start key, length and tokens of the second link survive; its law goes with pop_back,
  // and the range keeps the law of the first.
  a.poskey_to = b.poskey_from;
  if (is_part_kind_s(a.poskey_from)) set_part_kind_s(a.poskey_to);
  a.comp_token_list.push_back(tokens[c]);
  for (auto& t : b.comp_token_list) a.comp_token_list.push_back(std::move(t));
  links.pop_back();
}

void rebuild_last_link(const BuildContext& ctx, const TokenList& tokens, std::vector<Link>& links) {
  if (links.empty()) return;
  Link r = std::move(links.back());
  // Taken out before the replay, so that its tokens are built anew instead of attaching to the old
  // link.
  links.pop_back();
  size_t before = links.size();
  for (const auto& t : r.comp_token_list) {
    build_link(ctx, tokens, t.index, links);
    // Merging after every token repeats the order of the first pass, so a range is joined before
    // its closing word is read.
    merge_range_links(tokens, links);
  }
  // If the replay adds no link beyond those that stood before, there is nothing to restore the law
  // onto.
  if (links.size() <= before) return;
  Link& last = links.back();
  last.delete_flg = r.delete_flg;
  last.futekikaku = r.futekikaku;
  // The law and flags of the old link win over whatever the replay worked out; the keys, length
  // and tokens are the new ones.
  last.hou_cd = std::move(r.hou_cd);
  last.hou_name = std::move(r.hou_name);
  last.hou_sbt_name = std::move(r.hou_sbt_name);
}

void resolve_own_law_keys(std::vector<Link>& links, const std::vector<BexoPosKey>& keys,
                          const std::optional<std::string>& own_hou_cd) {
  for (Link& link : links) {
    // A link without a law code counts as pointing into the document's own law. When the own code
    // is unknown, only those links are resolved.
    if (link.hou_cd.empty() || (own_hou_cd && link.hou_cd == *own_hou_cd)) {
      poskey_builder::resolve_appendix_keys(link, keys);
    }
  }
}

bool same_attribute_other_group(const JbnTextToken& a, const JbnTextToken& b) {
  // A missing connective, group or attribute gives false, which leaves inherit to decide by the
  // levels of the keys.
  if (!a.setsuzokugo_conf || !b.setsuzokugo_conf) return false;
  const Setsuzokugo& x = *a.setsuzokugo_conf;
  const Setsuzokugo& y = *b.setsuzokugo_conf;
  if (!x.group || !x.attribute || !y.group || !y.attribute) return false;
  return *x.attribute == *y.attribute && *x.group != *y.group;
}

}  // namespace kirto_core::link_builder
