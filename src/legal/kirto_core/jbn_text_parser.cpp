/*
 * Walks one text from left to right, turns it into tokens and builds the citation links from them.
 * Each token is appended with what it inherits from the token before it, then the link builder
 * extends the link list; a position token may be read again with its subdivisions or be followed
 * by a second token. Along the way older links and tokens are settled so that long texts do not
 * keep everything live. After the walk the links are put together again, filtered, and marked as
 * deleted where they point to the paragraph's own provision.
 */
#include "legal/kirto_core/jbn_text_parser.hpp"

#include <algorithm>
#include <unordered_map>

#include "legal/kirto_core/jkghss_tokenizer.hpp"
#include "legal/kirto_core/link_builder.hpp"
#include "legal/kirto_core/parser_util.hpp"
#include "legal/kirto_core/settled_links.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core {

namespace {

using jbn_text_parser_util::link_of_token;
using poskey_builder::is_position_token;
using tamsu::BexoPosKey;
using Tokens = TokenList;

using parser_util::is_any;

// The last link cites a law other than the document's own. With `no_own_differs` a document
// without its own law code counts every cited law as another.
bool other_law(const std::vector<Link>& links, const std::optional<std::string>& own,
               bool no_own_differs) {
  // With no link yet, or a last link without a law code, the text counts as still citing its own
  // law.
  if (links.empty() || links.back().hou_cd.empty()) return false;
  if (!own) return no_own_differs;
  return links.back().hou_cd != *own;
}

// The token's index is its place in the list, which later lookups rely on. It must be in the list
// before the two calls below, since both read it there together with the token before it.
void append_token(Tokens& tokens, JbnTextToken t) {
  uint64_t m = tokens.size();
  t.index = m;
  tokens.push_back(std::move(t));
  jbn_text_parser::assign_keisyou_token_index(tokens, m);
  const std::shared_ptr<const Setsuzokugo>& conf =
      jbn_text_parser::effective_setsuzokugo_conf(tokens, m);
  // The result may refer to this token's own field, and then there is nothing to copy. Otherwise
  // the field takes the conjunction of a CONN_WORD just before it, or is cleared.
  if (&conf != &tokens.back().setsuzokugo_conf) tokens.back().setsuzokugo_conf = conf;
}

void drop_empty_last(std::vector<Link>& links) {
  if (!links.empty() && links.back().length == 0) links.pop_back();
}

}  // namespace

namespace jbn_text_parser {

// Records which earlier token this one carries on from, with -1 for none; token types not named
// below keep -1. The token before must already have its own value, so the list has to be filled in
// order.
void assign_keisyou_token_index(Tokens& tokens, uint64_t n) {
  if (n >= tokens.size()) return;
  JbnTextToken& t = tokens[n];
  t.keisyou_token_index = -1;
  if (n == 0) return;
  const JbnTextToken& p = tokens[n - 1];
  // If the previous token is 5 and itself carries on from 3, the result is 5 when token 5 can
  // serve as a source and 3 when it can only pass its source on.
  auto own_or_inherited = [&](bool own) {
    return own ? static_cast<int32_t>(p.index) : p.keisyou_token_index;
  };
  if (is_any(t.token_type, {"FUSOKU", "POS_KEY", "PAREN_START", "TADASHIGAKI"})) {
    t.keisyou_token_index = own_or_inherited(
        is_position_token(p) || is_any(p.token_type, {"LINK_PARSED_TEXT", "RELATE_POS_KEY_DOU_HOU",
                                                      "RELATE_POS_KEY_DOU_HOU_KANKEI"}));
  } else if (is_any(t.token_type, {"CONN_WORD", "CONN_WORD_TO", "CONN_WORD_FROM"})) {
    // Narrower than the case above: after a LINK_PARSED_TEXT token, a conjunction takes over that
    // token's source and not the token itself.
    t.keisyou_token_index = own_or_inherited(is_position_token(p));
  } else if (t.token_type == "PAREN_END") {
    // A closing parenthesis goes back to what the open one carried on from, so tokens inside the
    // parentheses do not become the source for the text after them.
    t.keisyou_token_index = tokens.open_paren_keisyou().value_or(-1);
  }
}

const std::shared_ptr<const Setsuzokugo>& effective_setsuzokugo_conf(const Tokens& tokens,
                                                                     uint64_t n) {
  // Static because the function returns a reference, which must outlive the call in the cases
  // without a conjunction.
  static const std::shared_ptr<const Setsuzokugo> kNone;
  if (n >= tokens.size()) return kNone;
  if (tokens[n].token_type == "CONN_WORD" || n == 0) return tokens[n].setsuzokugo_conf;
  if (tokens[n - 1].token_type == "CONN_WORD") return tokens[n - 1].setsuzokugo_conf;
  return kNone;
}

// True when the link made from this token starts at a key with an item number. The test needs the
// link, not just the token, so it has to come after the link is built.
bool needs_extension(const Tokens& tokens, uint64_t n, const std::vector<Link>& links) {
  if (n >= tokens.size() || !is_position_token(tokens[n])) return false;
  auto li = link_of_token(links, tokens[n].index);
  if (!li) return false;
  BexoPosKey from = BexoPosKey::from_str(links[*li].poskey_from);
  const auto* d = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&from.detail);
  return d != nullptr && d->jkg.gou_oya != 0;
}

std::optional<BexoPosKey> resolve_continuation_key(const JbnTextToken& continuation,
                                                   const BexoPosKey& key) {
  return poskey_builder::build_from_token_and_base(continuation, key);
}

}  // namespace jbn_text_parser

namespace position {

namespace {

// Article depth of a key: Jou, Kou with a paragraph, Gou with an item or a subdivision.
JkgLevel article_depth(const tamsu::BexoPosKeyDetailJkgEx& d) {
  // A subdivision counts as item depth even when the item number itself is 0.
  bool subdivided =
      d.gou_saibun1 != 0 || d.gou_saibun2 != 0 || d.gou_saibun3 != 0 || d.gou_saibun4 != 0;
  if (d.jkg.kou_oya == 0 && d.jkg.gou_oya == 0 && !subdivided) return JkgLevel::Jou;
  if (d.jkg.kou_oya != 0 && d.jkg.gou_oya == 0 && !subdivided) return JkgLevel::Kou;
  return JkgLevel::Gou;
}

}  // namespace

// Cuts the paragraph's key down to the depth of the cited key and compares the two, so citing a
// provision that encloses the paragraph counts as well. For a paragraph in article 2, paragraph 1,
// item 3, a citation of article 2 matches, while article 2, paragraph 2 is compared with article
// 2, paragraph 1 and does not.
bool points_to_own_provision(const BexoPosKey& paragraph_key, std::string_view key_text,
                             const ParagraphContext& ctx) {
  if (key_text.empty()) return false;
  BexoPosKey d = BexoPosKey::from_str(key_text);
  if (same_position_key(d, paragraph_key)) return true;
  BexoPosKey b = BexoPosKey::from_str(paragraph_key.to_poskey_string());
  if (b.kind == "3") return false;
  if (d.kind == "2") {
    const auto* dd = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&d.detail);
    if (b.kind != "2" || dd == nullptr) return false;
    b = truncate_to_jkg_level(b, article_depth(*dd));
  } else if (d.kind == "1") {
    // A cited heading is compared with the heading paragraph this one belongs to, since the
    // paragraph's own key is not a heading key. Without such a heading, or when it has no key, the
    // answer is false.
    const auto& hss_index = ctx.info().hss_index;
    if (!hss_index || *hss_index >= ctx.paragraphs.size()) return false;
    const std::string& heading = paragraph_key_text(ctx.paragraphs[*hss_index]);
    if (heading.empty()) return false;
    b = truncate_to_hss_level(BexoPosKey::from_str(heading),
                              poskey_builder::heading_level(d.detail));
  }
  return d.kind == b.kind && same_position_key(d, b);
}

void mark_self_references(std::vector<Link>& links, const ParagraphContext& ctx,
                          const std::optional<std::string>& own_hou_cd, uint8_t style) {
  const std::string& own = paragraph_key_text(ctx.info());
  BexoPosKey k = BexoPosKey::from_str(own.empty() ? kDefaultKeyText : std::string_view(own));
  if (links.empty() || k.kind == "0" || style == 2 || style == 3) return;
  // Links refer to each other by their index field, not by their place in the list, and several
  // links may share an index.
  std::unordered_multimap<uint64_t, size_t> by_index;
  for (size_t k = 0; k < links.size(); ++k) by_index.emplace(links[k].index, k);
  for (Link& link : links) {
    // A link without a law code is treated as citing the document's own law.
    if (!link.hou_cd.empty() && !(own_hou_cd && link.hou_cd == *own_hou_cd)) continue;
    // Deletion passes on to links that carry on from a deleted one. One pass is enough for a chain
    // whose sources stand earlier in the list: link 1 is marked, then 2 through 1, then 3 through
    // 2.
    if (link.keisyo_link_index) {
      auto [from, to] = by_index.equal_range(*link.keisyo_link_index);
      for (auto it = from; it != to; ++it) {
        if (links[it->second].delete_flg) link.delete_flg = true;
      }
    }
    if (points_to_own_provision(k, link.poskey_from, ctx) ||
        points_to_own_provision(k, link.poskey_to, ctx)) {
      link.delete_flg = true;
    }
  }
}

}  // namespace position

namespace {

// The last links a step may read or change: the last two, after it has dropped a few.
constexpr size_t kLiveLinks = 8;
// Tokens read between two tries at settling when no links are made.
constexpr uint64_t kSettleTokens = 1024;

// The last token of the link.
uint64_t last_token(const Link& link) {
  // A link without tokens gives 0.
  uint64_t last = 0;
  for (const JbnTextToken& t : link.comp_token_list) last = std::max(last, t.index);
  return last;
}

// The state a walk over one text needs besides the tokenizer.
struct Walk {
  JbnTextParser& parser;
  const JbnText& source;
  const std::vector<uint64_t>& offsets;
  Tokens tokens;
  std::vector<Link> links;
  SettledLinks settled;
  // The first try comes at 16 links or 1024 tokens, whichever is reached first; later limits are
  // set by settle itself.
  size_t settle_at = 2 * kLiveLinks;
  uint64_t settle_tokens_at = kSettleTokens;

  // Every few links or tokens: lets go of the tokens no later step can read, and settles the
  // links before the last few whose tokens are all among them (no step can find such a link by a
  // token of its own again). What cannot go yet makes the next try wait for as much again.
  void settle() {
    if (links.size() < settle_at && tokens.size() < settle_tokens_at) return;
    // Starts from what the token list still needs and is lowered for the links that stay live. A
    // live link whose token 40 carries on from token 12 keeps everything from 12 on.
    uint64_t first = tokens.first_needed();
    const size_t live = links.size() > kLiveLinks ? links.size() - kLiveLinks : 0;
    // A last link is built again from its tokens, each read with the one before it and the one
    // it inherits from.
    for (size_t k = live; k < links.size(); ++k) {
      for (const JbnTextToken& c : links[k].comp_token_list) {
        first = std::min(first, c.index == 0 ? 0 : c.index - 1);
        if (c.keisyou_token_index >= 0) {
          first = std::min(first, static_cast<uint64_t>(c.keisyou_token_index));
        }
      }
    }
    tokens.let_go_before(first);
    // Stops at the first link that still has a needed token, even if later ones could go. The
    // settled links are thus the front part of the list, and the text order survives.
    size_t n = 0;
    while (n < live && last_token(links[n]) < first) settled.add(std::move(links[n++]));
    links.erase(links.begin(), links.begin() + static_cast<std::ptrdiff_t>(n));
    // The limit doubles with what is left: if 30 links cannot go, the next try by link count waits
    // for 60, so a long text is not scanned again at each token.
    settle_at = std::max(2 * kLiveLinks, 2 * links.size());
    settle_tokens_at = tokens.size() + std::max(kSettleTokens, tokens.held());
  }

  // The settled links kept whole, then the others.
  std::vector<Link> all_links() {
    // Moves the links out, so it is meant for one call after the walk.
    std::vector<Link> out = settled.take_whole();
    if (out.empty()) return std::move(links);
    out.reserve(out.size() + links.size());
    for (Link& l : links) out.push_back(std::move(l));
    return out;
  }

  jkghss_tokenizer::JkgHssContext position_context() {
    return {parser.jkg_level_limit,   parser.hss_level_limit,   parser.position_reader_1,
            parser.position_reader_2, parser.position_reader_3, parser.curr_suffix};
  }

  std::optional<JbnTextToken> continuation(uint64_t m, bool other) {
    const JbnTextToken& t = tokens[m];
    return jkghss_tokenizer::gou_saibun_token(position_context(), source, t.offset + t.length,
                                              t.index, other, tokens, offsets);
  }

  // Token m read again with the subdivisions that follow it.
  std::optional<JbnTextToken> extend_position_token(uint64_t m) {
    // Must not be used after the token list changes; the caller replaces token m once the new
    // token is complete.
    const JbnTextToken& t = tokens[m];
    bool other = other_law(links, parser.own_hou_cd(), true);
    auto ctx = position_context();
    if (t.token_type == "POS_KEY") {
      return jkghss_tokenizer::pos_key_token(ctx, source, t.offset, parser.exclusion_tokens, true,
                                             other, offsets);
    }
    if (t.token_type == "FUSOKU") {
      return jkghss_tokenizer::fusoku_token(ctx, source, t.offset, parser.exclusion_tokens, true,
                                            other, offsets);
    }
    if (!is_any(t.token_type,
                {"RELATE_POS_KEY_DOU_JOU", "RELATE_POS_KEY_PREV", "RELATE_POS_KEY_NEXT"})) {
      return std::nullopt;
    }
    // These tokens are not read again from their start. The subdivision after them is read alone
    // and put onto the key of the link already built, so without that link there is no extension.
    auto cont = continuation(m, other);
    auto li = link_of_token(links, t.index);
    if (!cont || !li) return std::nullopt;
    BexoPosKey from = BexoPosKey::from_str(links[*li].poskey_from);
    auto key = jbn_text_parser::resolve_continuation_key(*cont, from);
    if (!key) return std::nullopt;
    JbnTextToken out = t;
    out.poskey_detail = key->detail;
    // The part is held beside the key's detail, so copying the detail alone would lose it.
    if (from.part_kind == "s") out.poskey_soz_bunrui = SozBunrui::SeiFusoku;
    out.length += cont->length;
    out.linked_length += cont->linked_length;
    // The token now carries a resolved key, so later steps handle it like a directly written
    // position.
    out.token_type = "POS_KEY";
    out.process_type = "POS_KEY";
    return out;
  }

  std::optional<JbnTextToken> read_follow_on_token(uint64_t m) {
    const JbnTextToken& t = tokens[m];
    if (t.token_type == "OTHER_TEXT" || !is_position_token(t)) return std::nullopt;
    // Unlike in extend_position_token, a document without its own law code does not count the
    // cited law as another one here.
    return continuation(m, other_law(links, parser.own_hou_cd(), false));
  }
};

}  // namespace

// Start and the link offsets are character positions. An empty text or a paragraph number outside
// the list gives no links. Style and own law come from the parser's state, so prepare_paragraph
// has to run before the first token is read.
std::vector<Link> JbnTextParser::parse_text(const JbnText& source, uint64_t start,
                                            const ParagraphList& paragraphs, uint64_t current,
                                            int32_t column, const std::optional<Link>& carried) {
  const std::string& text = source.text();
  if (text.empty() || current >= paragraphs.size()) return {};
  const std::vector<uint64_t> offsets = char_byte_offsets(text);
  // The offsets have one entry more than the text has characters, for its end.
  const uint64_t chars = offsets.size() - 1;
  prepare_paragraph(source);
  const ParagraphContext paragraph{paragraphs, current};
  const ParagraphInfo& info = paragraph.info();
  // Without a key the links that cite no law are dropped at the end.
  const bool keyless = paragraph_key_text(info).empty();
  Walk walk{*this, source, offsets, {}, {}, SettledLinks(keyless, text, offsets)};
  const link_builder::BuildContext build{source, offsets, paragraph,
                                         column, carried, &walk.settled};
  Tokens& tokens = walk.tokens;

  uint64_t i = start;
  while (i < chars) {
    auto token = next_token(source, i, style(), offsets);
    if (!token) {
      ++i;
      continue;
    }
    // Done before the new token goes in, when no link is half built. Later it could let go of
    // tokens that the steps below still read.
    walk.settle();
    std::vector<Link>& links = walk.links;
    const uint64_t m = tokens.size();
    append_token(tokens, std::move(*token));
    link_builder::build_link(build, tokens, m, links);
    drop_empty_last(links);
    if (jbn_text_parser::needs_extension(tokens, m, links)) {
      if (auto longer = walk.extend_position_token(m)) {
        // The longer token takes the place and index of the short one, and the last link is
        // rebuilt from it. Appending it instead would give two links for one citation.
        tokens.pop_back();
        append_token(tokens, std::move(*longer));
        link_builder::rebuild_last_link(build, tokens, links);
        // Moving on by at least one character keeps the loop from standing still on a token of
        // length 0.
        i += std::max<uint64_t>(1, tokens[m].length);
        continue;
      }
    }
    // The follow-on token gets its own link at m + 1 and both are skipped together: lengths 3 and
    // 1 move the position by 4.
    if (auto follow = walk.read_follow_on_token(m)) {
      append_token(tokens, std::move(*follow));
      link_builder::build_link(build, tokens, m + 1, links);
      link_builder::merge_range_links(tokens, links);
      i += std::max<uint64_t>(1, tokens[m].length + tokens[m + 1].length);
      continue;
    }
    link_builder::merge_range_links(tokens, links);
    i += std::max<uint64_t>(1, tokens[m].length);
  }

  std::vector<Link> links = walk.all_links();
  link_builder::resolve_own_law_keys(links, free_text_keys(), own_hou_cd());
  if (std::holds_alternative<CellGroup>(info.paragraph)) {
    // In a table cell, a name that matched no law code and has the type HouNmOther gives no link.
    std::erase_if(links, [](const Link& l) {
      return l.hou_cd.empty() && l.link_type == LinkType::HouNmOther;
    });
  }
  if (keyless) std::erase_if(links, [](const Link& l) { return l.hou_cd.empty(); });
  // Comes after the filters, so a link dropped there can no longer pass its deletion on. Marked
  // links stay in the list with their flag set.
  if (own_hou_cd()) position::mark_self_references(links, paragraph, own_hou_cd(), style());
  if (column < 0 && !links.empty()) {
    Link& last = links.back();
    // The flag is cleared first and set again only for a last link that has a law code and
    // directly follows one of the two phrases, as 民法 does in 次の表の上欄に掲げる民法. The text compared ends
    // where the link begins.
    last.hyo_keisyo = false;
    if (!last.hou_cd.empty()) {
      std::string_view before = tamsu::bexo_str_util::substring(text, 0, last.offset);
      last.hyo_keisyo =
          before.ends_with("次の表の上欄に掲げる") || before.ends_with("次の表の左欄に掲げる");
    }
  }
  return links;
}

}  // namespace kirto_core
