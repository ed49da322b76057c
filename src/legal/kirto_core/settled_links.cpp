/*
 * Stores the links of a walk in one of two shapes, chosen in add: moved whole into a deque, or cut
 * down to a Facts record whose strings are ids into a shared table. The entries map a place to its
 * shape, so the readers ask whole(k) first and turn to the facts otherwise; both branches have to
 * give the same answer. What depends on tokens is worked out in add, because a reduced link loses
 * them. Places must be below size(), and take_whole ends the store's use.
 */
#include "legal/kirto_core/settled_links.hpp"

#include <algorithm>
#include <iterator>

namespace kirto_core {

namespace {

constexpr std::string_view kSameLaw = "RELATE_POS_KEY_DOU_HOU";

// Format and title alone decide equality, so add keeps one copy per such pair.
bool same_entry(const Douhou& a, const Douhou& b) {
  return a.format == b.format && a.title == b.title;
}

// The level characters of 同編, 同章, 同節, 同款, 同目, 同条, 同項 and 同号.
constexpr std::string_view kNamedLevels[] = {"編", "章", "節", "款", "目", "条", "項", "号"};

// Calls f with the wording of one token after another until f returns true. Token offsets count
// characters, hence the cut through the offsets table.
template <class F>
void for_each_wording(const Link& link, std::string_view text, const std::vector<uint64_t>& offsets,
                      F&& f) {
  for (const JbnTextToken& t : link.comp_token_list) {
    if (t.token_type != "LINK_PARSED_TEXT") {
      if (f(chars_of(text, offsets, t.offset, t.offset + t.length))) return;
    }
  }
}

}  // namespace

// Both ends are clamped to the last entry: with offsets [0, 3, 6], characters 1 to 9 give bytes 3
// to 6. The table needs at least its closing entry, and `from` must not exceed `to`, or the
// unsigned length wraps.
std::string_view chars_of(std::string_view text, const std::vector<uint64_t>& offsets,
                          uint64_t from, uint64_t to) {
  const uint64_t last = offsets.size() - 1;
  const uint64_t b = offsets[std::min(from, last)];
  return text.substr(b, offsets[std::min(to, last)] - b);
}

bool names_level(const Link& link, std::string_view level, std::string_view text,
                 const std::vector<uint64_t>& offsets) {
  bool named = false;
  for_each_wording(link, text, offsets, [&](std::string_view w) {
    // The result is stored and returned at once, so the first hit also ends the walk over the
    // tokens.
    return named = w.find(level) != std::string_view::npos;
  });
  return named;
}

bool opens_same_law_search(const Link& link, const Douhou& d) {
  if (link.comp_token_list.empty()) return false;
  const JbnTextToken& c = link.comp_token_list.front();
  return c.process_type == kSameLaw && c.douhou && same_entry(*c.douhou, d);
}

// The next id is the number of texts so far, and it is used up only when the text is new. The
// table points at the map's own keys, which stay in place when an unordered_map rehashes.
uint32_t SettledLinks::intern(const std::string& text) {
  auto [it, added] = store_->ids.try_emplace(text, static_cast<uint32_t>(store_->texts.size()));
  if (added) store_->texts.push_back(&it->first);
  return it->second;
}

void SettledLinks::add(Link link) {
  if (!store_) store_ = std::make_unique<Store>();
  // A link is reduced only if the walk will drop it: the flag is set and the law code is empty.
  // The entry takes the deque's size before the push, which is the place the link then gets.
  if (!drops_lawless_ || !link.hou_cd.empty()) {
    store_->entries.emplace_back(kWhole, static_cast<uint32_t>(store_->whole.size()));
    store_->whole.push_back(std::move(link));
    return;
  }
  // 0 means that no same-law entry opens the link, so places are stored plus one: the first
  // distinct entry gets 1, and same_search subtracts it again.
  uint32_t douhou = 0;
  if (!link.comp_token_list.empty()) {
    const JbnTextToken& first = link.comp_token_list.front();
    if (first.process_type == kSameLaw && first.douhou) {
      size_t d = 0;
      while (d < store_->douhous.size() && !same_entry(store_->douhous[d], *first.douhou)) ++d;
      if (d == store_->douhous.size()) store_->douhous.push_back(*first.douhou);
      douhou = static_cast<uint32_t>(d + 1);
    }
  }
  // Bit k stands for kNamedLevels[k], and the eight words fill the byte. Wordings that hold 条 and
  // 項 set bits 5 and 6, giving 96. Reordering the words is harmless as long as names_level reads
  // the same array; a ninth needs a wider field.
  uint8_t levels = 0;
  for_each_wording(link, text_, *offsets_, [&](std::string_view w) {
    for (size_t k = 0; k < std::size(kNamedLevels); ++k) {
      if (w.find(kNamedLevels[k]) != std::string_view::npos) levels |= uint8_t{1} << k;
    }
    return false;
  });
  store_->entries.emplace_back(0, static_cast<uint32_t>(store_->facts.size()));
  // The values follow the order in which Facts declares its fields. An absent index is stored as
  // kNone, which keisyo_link_index turns back into an empty optional.
  store_->facts.push_back(Facts{intern(link.jtt_cd), intern(link.hou_sbt_name),
                                intern(link.hou_name), intern(link.inyou_sys_kbn),
                                intern(link.poskey_from), intern(link.poskey_to), douhou,
                                link.keisyo_link_index.value_or(kNone), link.link_type,
                                link.futekikaku, link.delete_flg, link.hyo_keisyo, levels});
}

// The pointer outlasts later calls of add, since a deque does not move its elements when it grows
// at the end. It ends with take_whole.
const Link* SettledLinks::whole(uint64_t k) const {
  return store_->entries[k].first == kWhole ? &store_->whole[store_->entries[k].second] : nullptr;
}

bool SettledLinks::same_search(uint64_t k, const Douhou& d) const {
  if (const Link* l = whole(k)) return opens_same_law_search(*l, d);
  const uint32_t id = facts(k).douhou;
  return id != 0 && same_entry(store_->douhous[id - 1], d);
}

std::optional<uint64_t> SettledLinks::keisyo_link_index(uint64_t k) const {
  if (const Link* l = whole(k)) return l->keisyo_link_index;
  const uint64_t i = facts(k).keisyo_link_index;
  return i == kNone ? std::nullopt : std::optional<uint64_t>(i);
}

// The view refers to the kept link or to the shared table, so it must not be used after
// take_whole.
std::string_view SettledLinks::poskey_from(uint64_t k) const {
  if (const Link* l = whole(k)) return l->poskey_from;
  return text(facts(k).poskey_from);
}

std::string_view SettledLinks::hou_sbt_name(uint64_t k) const {
  if (const Link* l = whole(k)) return l->hou_sbt_name;
  return text(facts(k).hou_sbt_name);
}

std::string_view SettledLinks::hou_name(uint64_t k) const {
  if (const Link* l = whole(k)) return l->hou_name;
  return text(facts(k).hou_name);
}

bool SettledLinks::names_level(uint64_t k, std::string_view level) const {
  // The qualified name is needed, as the member of the same name hides the free function.
  if (const Link* l = whole(k)) return kirto_core::names_level(*l, level, text_, *offsets_);
  for (size_t b = 0; b < std::size(kNamedLevels); ++b) {
    // A reduced link can answer for the eight level words alone; another word gives false, whereas
    // a whole link is searched for whatever is asked.
    if (kNamedLevels[b] == level) return (facts(k).levels >> b & 1) != 0;
  }
  return false;
}

// Call it only where whole(k) is null: the entry of a whole link holds a place in the other deque,
// which would pick the wrong facts or run past them.
Link SettledLinks::link(uint64_t k) const {
  const Facts& f = facts(k);
  Link out;
  out.link_type = f.link_type;
  out.jtt_cd = text(f.jtt_cd);
  out.hou_sbt_name = text(f.hou_sbt_name);
  out.hou_name = text(f.hou_name);
  out.poskey_from = text(f.poskey_from);
  out.poskey_to = text(f.poskey_to);
  out.delete_flg = f.delete_flg;
  out.futekikaku = f.futekikaku;
  out.hyo_keisyo = f.hyo_keisyo;
  // A link's index is its place while the walk runs.
  out.index = k;
  out.keisyo_link_index = keisyo_link_index(k);
  out.inyou_sys_kbn = text(f.inyou_sys_kbn);
  return out;
}

// Moves the links out from the front and pops them one by one, so the deque shrinks while the
// vector fills. Reduced links are discarded with the store, and a later add would start a new one
// from place 0.
std::vector<Link> SettledLinks::take_whole() {
  std::vector<Link> out;
  if (!store_) return out;
  std::deque<Link>& whole = store_->whole;
  out.reserve(whole.size());
  for (; !whole.empty(); whole.pop_front()) out.push_back(std::move(whole.front()));
  store_.reset();
  return out;
}

}  // namespace kirto_core
