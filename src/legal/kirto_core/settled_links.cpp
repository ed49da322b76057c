#include "legal/kirto_core/settled_links.hpp"

namespace kirto_core {

namespace {

constexpr std::string_view kSameLaw = "RELATE_POS_KEY_DOU_HOU";

bool same_entry(const Douhou& a, const Douhou& b) {
  return a.format == b.format && a.title == b.title;
}

}  // namespace

bool opens_same_law_search(const Link& link, const Douhou& d) {
  if (link.comp_token_list.empty()) return false;
  const JbnTextToken& c = link.comp_token_list.front();
  return c.process_type == kSameLaw && c.douhou && same_entry(*c.douhou, d);
}

std::vector<std::pair<uint64_t, uint64_t>> wording_spans(const Link& link) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const JbnTextToken& t : link.comp_token_list) {
    if (t.token_type != "LINK_PARSED_TEXT") out.emplace_back(t.offset, t.offset + t.length);
  }
  return out;
}

uint32_t SettledLinks::intern(const std::string& text) {
  auto [it, added] = ids_.try_emplace(text, static_cast<uint32_t>(texts_.size()));
  if (added) texts_.push_back(&it->first);
  return it->second;
}

void SettledLinks::add(Link link) {
  if (!drops_lawless_ || !link.hou_cd.empty()) {
    entries_.emplace_back(kWhole, static_cast<uint32_t>(whole_.size()));
    whole_.push_back(std::move(link));
    return;
  }
  uint32_t douhou = 0;
  if (!link.comp_token_list.empty()) {
    const JbnTextToken& first = link.comp_token_list.front();
    if (first.process_type == kSameLaw && first.douhou) {
      size_t d = 0;
      while (d < douhous_.size() && !same_entry(douhous_[d], *first.douhou)) ++d;
      if (d == douhous_.size()) douhous_.push_back(*first.douhou);
      douhou = static_cast<uint32_t>(d + 1);
    }
  }
  for (const auto& span : wording_spans(link)) spans_.push_back(span);
  entries_.emplace_back(0, static_cast<uint32_t>(facts_.size()));
  facts_.push_back(Facts{intern(link.jtt_cd), intern(link.hou_sbt_name), intern(link.hou_name),
                         intern(link.inyou_sys_kbn), intern(link.poskey_from),
                         intern(link.poskey_to), douhou, spans_.size(),
                         link.keisyo_link_index.value_or(kNone), link.link_type, link.futekikaku,
                         link.delete_flg, link.hyo_keisyo});
}

const Link* SettledLinks::whole(uint64_t k) const {
  return entries_[k].first == kWhole ? &whole_[entries_[k].second] : nullptr;
}

bool SettledLinks::same_search(uint64_t k, const Douhou& d) const {
  if (const Link* l = whole(k)) return opens_same_law_search(*l, d);
  const uint32_t id = facts(k).douhou;
  return id != 0 && same_entry(douhous_[id - 1], d);
}

std::optional<uint64_t> SettledLinks::keisyo_link_index(uint64_t k) const {
  if (const Link* l = whole(k)) return l->keisyo_link_index;
  const uint64_t i = facts(k).keisyo_link_index;
  return i == kNone ? std::nullopt : std::optional<uint64_t>(i);
}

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

std::vector<std::pair<uint64_t, uint64_t>> SettledLinks::wording(uint64_t k) const {
  if (const Link* l = whole(k)) return wording_spans(*l);
  std::vector<std::pair<uint64_t, uint64_t>> out;
  const uint32_t place = entries_[k].second;
  const uint64_t from = place == 0 ? 0 : facts_[place - 1].spans_end;
  out.assign(spans_.begin() + static_cast<std::ptrdiff_t>(from),
             spans_.begin() + static_cast<std::ptrdiff_t>(facts_[place].spans_end));
  return out;
}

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

std::vector<Link> SettledLinks::take_whole() {
  std::vector<Link> out;
  out.reserve(whole_.size());
  for (; !whole_.empty(); whole_.pop_front()) out.push_back(std::move(whole_.front()));
  *this = SettledLinks(drops_lawless_);
  return out;
}

}  // namespace kirto_core
