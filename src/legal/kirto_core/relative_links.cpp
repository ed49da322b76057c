/*
 * Builds the links for words that point at a law or unit relative to where they stand.
 * build_unit_link works out a key from the paragraph's cursor, while the two "same" builders walk
 * back over earlier links through Places, which numbers the settled links and the current list as
 * one sequence. An empty key text is the common sign that no unit was found. Tokens are read in
 * place, and a 同条 that follows a 同法 token changes the last link of the list, so tokens have to be
 * handled in text order.
 */
#include "legal/kirto_core/relative_links.hpp"

#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/settled_links.hpp"

namespace kirto_core::link_builder::relative {

namespace {

using tamsu::BexoPosKey;

// Characters [from, to) of the text, cut within it.
std::string_view chars_of(const BuildContext& ctx, uint64_t from, uint64_t to) {
  return kirto_core::chars_of(ctx.source.text(), ctx.offsets, from, to);
}

// No key becomes an empty text, which build_unit_link takes as the sign to flag the link.
std::string text_of(const std::optional<BexoPosKey>& key) {
  return key ? key->to_poskey_string() : std::string();
}

// Cuts the key down to the level the token names, by the hss or the jkg scale as its
// poskey_use_kbn says. Gives nothing when the token has neither scale or lacks the level for it,
// and callers must handle that.
std::optional<BexoPosKey> truncated(const BexoPosKey& key, const JbnTextToken& t) {
  if (t.poskey_use_kbn == PosKeyUseKbn::Hss) {
    if (!t.hss_level) return std::nullopt;
    BexoPosKey out = truncate_to_hss_level(key, *t.hss_level);
    poskey_builder::promote_article_code(out);
    return out;
  }
  if (t.poskey_use_kbn == PosKeyUseKbn::Jkg) {
    if (!t.jkg_level) return std::nullopt;
    BexoPosKey out = truncate_to_jkg_level(key, *t.jkg_level);
    poskey_builder::promote_article_code(out);
    return out;
  }
  return std::nullopt;
}

// The comparison runs at the token's jkg level; a token without one, such as an hss token,
// compares at JkgLevel::None.
bool agrees_above(const BexoPosKey& u, const BexoPosKey& q, const JbnTextToken& t) {
  return same_parent(u, q, t.jkg_level.value_or(JkgLevel::None));
}

// The key of a この / 前 / 次 reference; empty when none can be built. False: push nothing.
bool unit_key(const BuildContext& ctx, const JbnTextToken& t, std::string& from) {
  // Returning true with from still empty makes the caller push a flagged link; false drops the
  // reference altogether. Any process type other than CURR and PREV is treated as NEXT.
  const ParagraphCursor cursor = ctx.paragraph.cursor();
  if (t.process_type == "RELATE_POS_KEY_CURR") {
    if (t.poskey_detail || !t.poskey_use_kbn) return true;
    from = text_of(truncated(cursor.current_key_or_default(*t.poskey_use_kbn), t));
    return true;
  }
  bool prev = t.process_type == "RELATE_POS_KEY_PREV";
  const std::string& own = paragraph_key_text(ctx.paragraph.info());
  // A paragraph without a key of its own is measured from the default key.
  BexoPosKey q = BexoPosKey::from_str(own.empty() ? kDefaultKeyText : std::string_view(own));
  uint64_t count = t.relative_pos_count;
  auto nth = [&](uint64_t n) -> std::optional<BexoPosKey> {
    if (!t.poskey_use_kbn) return std::nullopt;
    return prev ? cursor.nth_prev_key(*t.poskey_use_kbn, t.jkg_level, t.hss_level, n)
                : cursor.nth_next_key(*t.poskey_use_kbn, t.jkg_level, t.hss_level, n);
  };
  // A counted reference such as 前条 (1) or 前二項 (2) goes to the unit that many steps away. A count
  // of 0 goes on to the level-based cases below.
  if (count > 0) {
    if (t.poskey_detail) return true;
    auto u = nth(count);
    if (!u) return true;
    // An hss neighbour is accepted as it is, but a jkg neighbour must share the parent of the
    // paragraph's key; otherwise from stays empty.
    if (t.poskey_use_kbn == PosKeyUseKbn::Hss ||
        (t.poskey_use_kbn == PosKeyUseKbn::Jkg && agrees_above(*u, q, t))) {
      from = text_of(truncated(*u, t));
    }
    return true;
  }
  // 条 and 編 head their scales, so their keys are built from the level alone, with no neighbour as
  // base.
  bool top = t.jkg_level == JkgLevel::Jou || t.hss_level == HssLevel::Hen;
  if (prev) {
    if (top) {
      from = text_of(poskey_builder::build_from_token_level(t, nullptr));
      return true;
    }
    // Two failures differ here: with no neighbour the key comes from the level alone, while a
    // neighbour under another parent leaves the key empty and the link flagged.
    auto u = nth(1);
    if (!u) {
      from = text_of(poskey_builder::build_from_token_level(t, nullptr));
    } else if (agrees_above(*u, q, t)) {
      from = text_of(poskey_builder::build_from_token_level(t, &*u));
    }
    return true;
  }
  if (!t.poskey_use_kbn) return false;
  std::optional<BexoPosKey> u = top ? std::nullopt : nth(1);
  // From here on q is the cursor's current key for the token's scale and no longer the paragraph's
  // own key, so the parent check below compares with the current position.
  q = cursor.current_key_or_default(*t.poskey_use_kbn);
  const auto* jkg = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&q.detail);
  // When the current key already has a gou_oya, it serves as the base itself. This case comes
  // before the neighbour cases and so wins over them. The token is copied because the builder
  // needs the key's detail in it and the token list is const.
  if (q.kind == "2" && jkg != nullptr && jkg->jkg.gou_oya != 0) {
    JbnTextToken within = t;
    within.poskey_detail = q.detail;
    from = text_of(poskey_builder::build_from_token_and_base(within, q));
  } else if (!u) {
    from = text_of(poskey_builder::build_from_token_level(t, nullptr));
  } else if (agrees_above(*u, q, t)) {
    from = text_of(poskey_builder::build_from_token_level(t, &*u));
  }
  return true;
}

// The 同法 test: the law kind holds a format of the expression, or the title ends with one of the
// expression's titles.
bool fits_douhou(std::string_view hou_sbt_name, std::string_view hou_name, const Douhou& d) {
  // A format may stand anywhere in the law kind, but a title must end the name: 条例 fits 情報公開条例 and
  // not 条例施行規則. Empty entries are skipped, since an empty text is found in every string.
  for (const auto& f : d.format) {
    if (!f.empty() && hou_sbt_name.find(f) != std::string_view::npos) return true;
  }
  if (hou_name.empty()) return false;
  for (const auto& title : d.title) {
    if (!title.empty() && hou_name.ends_with(title)) return true;
  }
  return false;
}

bool fits_douhou(const Link& link, const Douhou& d) {
  return fits_douhou(link.hou_sbt_name, link.hou_name, d);
}

// The walk's links by place: the settled ones, then those of the list.
class Places {
 public:
  // Places below base_ are settled links and the rest are in the list: with 5 settled, place 7 is
  // links_[2]. settled_ is read just for places below base_.
  Places(const BuildContext& ctx, const std::vector<Link>& links)
      : ctx_(ctx), settled_(ctx.settled), base_(ctx.settled_count()), links_(links) {}

  uint64_t size() const { return base_ + links_.size(); }
  // The link at place k when it is kept whole.
  const Link* whole(uint64_t k) const {
    // The pointer may lead into the list itself, so it must not be used after a push. Null means a
    // settled link that is not kept whole.
    return k >= base_ ? &links_[k - base_] : settled_->whole(k);
  }
  // A link of an earlier same-law expression with the same entry: the search it made stands for
  // the links before it, which stay as they were while it follows them.
  bool same_search(uint64_t k, const Douhou& d) const {
    return k >= base_ ? opens_same_law_search(links_[k - base_], d) : settled_->same_search(k, d);
  }
  std::optional<uint64_t> keisyo_link_index(uint64_t k) const {
    return k >= base_ ? links_[k - base_].keisyo_link_index : settled_->keisyo_link_index(k);
  }
  std::string_view poskey_from(uint64_t k) const {
    return k >= base_ ? std::string_view(links_[k - base_].poskey_from) : settled_->poskey_from(k);
  }
  bool fits(uint64_t k, const Douhou& d) const {
    if (k >= base_) return fits_douhou(links_[k - base_], d);
    return fits_douhou(settled_->hou_sbt_name(k), settled_->hou_name(k), d);
  }
  bool names_level(uint64_t k, std::string_view level) const {
    if (k < base_) return settled_->names_level(k, level);
    return kirto_core::names_level(links_[k - base_], level, ctx_.source.text(), ctx_.offsets);
  }

 private:
  const BuildContext& ctx_;
  const SettledLinks* settled_;
  uint64_t base_;
  const std::vector<Link>& links_;
};

// The latest link that names a law fitting the expression; none when no link does.
const Link* law_meant(const Places& links, const Douhou& d) {
  // Walks from the latest link back, so the nearest fitting law wins.
  for (uint64_t k = links.size(); k-- > 0;) {
    if (links.same_search(k, d)) {
      // The earlier search already covered everything before its own link, so its result is
      // reused: no index means there was no law to find, and the walk can end.
      const std::optional<uint64_t> found = links.keisyo_link_index(k);
      if (!found) return nullptr;
      // The remembered link is tested again before use; if it no longer qualifies, the walk goes
      // on to older links.
      const Link* f = *found < k ? links.whole(*found) : nullptr;
      if (f != nullptr && !f->hou_cd.empty() && f->link_type != LinkType::HouNmOther &&
          fits_douhou(*f, d)) {
        return f;
      }
      continue;
    }
    // A link kept by its facts only cites no law.
    const Link* l = links.whole(k);
    if (l == nullptr || l->hou_cd.empty() || l->link_type == LinkType::HouNmOther) continue;
    if (fits_douhou(*l, d)) return l;
  }
  return nullptr;
}

}  // namespace

void build_unit_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                     std::vector<Link>& links) {
  const JbnTextToken& t = tokens[n];
  // Made without a source link, because the reference is resolved by position and not by an
  // earlier citation.
  Link link = new_link_for_token(t, nullptr);
  if (!unit_key(ctx, t, link.poskey_from)) return;
  if (link.poskey_from.empty()) link.delete_flg = true;
  push_link(ctx, links, std::move(link));
}

void build_same_law_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                         std::vector<Link>& links) {
  const JbnTextToken& t = tokens[n];
  const Places all(ctx, links);
  const Link* source = nullptr;
  // The search needs an entry with at least one format; an entry with titles alone goes to the
  // flagged case below.
  if (all.size() > 0 && t.douhou && !t.douhou->format.empty()) source = law_meant(all, *t.douhou);
  Link link;
  if (source != nullptr) {
    link = new_link_for_token(t, source);
  } else {
    Link base = new_link_for_token(t, nullptr);
    base.delete_flg = true;
    link = new_link_for_token(t, &base);
  }
  // Set after the link is made, so that the whole law is cited even when the source link pointed
  // at a single article.
  link.poskey_from = whole_law_key().to_poskey_string();
  // This type marks 同法 followed by 施行令, 施行規則 or 施行細則, which is not the source law itself, so the
  // link is flagged even when a law was found.
  if (t.token_type == "RELATE_POS_KEY_DOU_HOU_KANKEI") link.delete_flg = true;
  push_link(ctx, links, std::move(link));
}

void build_same_unit_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                          std::vector<Link>& links) {
  const JbnTextToken& t = tokens[n];
  const JbnTextToken* prev = n > 0 ? &tokens[n - 1] : nullptr;
  // The level word is the second character of the linked wording (条 of 同条).
  std::string_view level =
      t.linked_length >= 2 ? chars_of(ctx, t.offset + 1, t.offset + 2) : std::string_view();
  bool after_dou_hou = prev != nullptr && prev->token_type == "RELATE_POS_KEY_DOU_HOU";

  const Places all(ctx, links);
  // The kind is compared just when the link has a key and the token a scale; otherwise the wording
  // alone decides.
  auto qualifies = [&](uint64_t k) {
    const std::string_view from = all.poskey_from(k);
    if (!from.empty() && t.poskey_use_kbn &&
        BexoPosKey::from_str(from).kind != kind_text(*t.poskey_use_kbn)) {
      return false;
    }
    // A 同法 without its entry names no law, so no earlier link can be the one meant.
    if (after_dou_hou && (!prev->douhou || !all.fits(k, *prev->douhou))) return false;
    return all.names_level(k, level);
  };
  std::optional<uint64_t> earlier;
  if (!level.empty()) {
    // The walk ends at the nearest qualifying link even if that link has no key, rather than
    // reaching past it to an older unit.
    for (uint64_t k = all.size(); k-- > 0;) {
      if (qualifies(k)) {
        if (!all.poskey_from(k).empty()) earlier = k;
        break;
      }
    }
  }
  const Link own_law = new_link_for_token(t, nullptr);
  const Link* whole = earlier ? all.whole(*earlier) : nullptr;
  // Declared outside the block because whole, and then found, may point at it until the end of the
  // function.
  Link settled;
  if (earlier && whole == nullptr) {
    settled = ctx.settled->link(*earlier);
    whole = &settled;
  }
  const Link& found = whole != nullptr ? *whole : own_law;

  // In 同法同条 the two tokens form one citation, so the link of 同法 is extended: a length of 2 becomes
  // 4 with 同条. No new link is pushed.
  if (after_dou_hou) {
    if (links.empty()) return;
    Link& last = links.back();
    last.length += t.linked_length;
    last.poskey_from = found.poskey_to.empty() ? found.poskey_from : found.poskey_to;
    last.comp_token_list.push_back(t);
    return;
  }
  Link link = new_link_for_token(t, &found);
  if (!link.poskey_from.empty()) {
    // After a range the reference means its end, so poskey_to is preferred over poskey_from.
    const std::string& base = found.poskey_to.empty() ? found.poskey_from : found.poskey_to;
    // 同条 after a link to 第三条第二項 must cite the article, so the key is cut to the token's level. If
    // it cannot be cut, the key the new link started with stays.
    if (auto key = truncated(BexoPosKey::from_str(base), t)) {
      link.poskey_from = key->to_poskey_string();
    }
  }
  push_link(ctx, links, std::move(link));
}

}  // namespace kirto_core::link_builder::relative
