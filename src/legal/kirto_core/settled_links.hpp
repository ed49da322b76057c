// The links of one walk that no later step can change or find by a token of theirs, in order: the
// first places of the walk's link list. A link that cites no law in a text without a key, which
// the walk drops at its end, keeps only what the searches of 同条 and 同法 read of it (its keys,
// its law's names, the levels its wording names, the same-law entry it opens with) in a few ids;
// any other link is kept whole for the answer. So a long line of relative references holds little
// per link. Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "legal/kirto_core/records.hpp"

namespace kirto_core {

// Characters [from, to) of the text with its char_byte_offsets table, cut within it.
std::string_view chars_of(std::string_view text, const std::vector<uint64_t>& offsets,
                          uint64_t from, uint64_t to);
// The link's first token is a same-law expression with the entry `d`.
bool opens_same_law_search(const Link& link, const Douhou& d);
// The wording of one of the link's tokens (law names left out) holds `level` (条 of 同条).
bool names_level(const Link& link, std::string_view level, std::string_view text,
                 const std::vector<uint64_t>& offsets);

class SettledLinks {
 public:
  // `drops_lawless`: the walk drops the links without a law code at its end. The text and its
  // char_byte_offsets table must outlive the store.
  SettledLinks(bool drops_lawless, std::string_view text, const std::vector<uint64_t>& offsets)
      : drops_lawless_(drops_lawless), text_(text), offsets_(&offsets) {}

  uint64_t size() const { return store_ ? store_->entries.size() : 0; }
  void add(Link link);
  // The link at place k (below size()) when it is kept whole; nullptr when only its facts are.
  const Link* whole(uint64_t k) const;
  // opens_same_law_search and names_level of the link at place k; the level is one of the words
  // 同編 … 同号 name.
  bool same_search(uint64_t k, const Douhou& d) const;
  bool names_level(uint64_t k, std::string_view level) const;
  std::optional<uint64_t> keisyo_link_index(uint64_t k) const;
  std::string_view poskey_from(uint64_t k) const;
  std::string_view hou_sbt_name(uint64_t k) const;
  std::string_view hou_name(uint64_t k) const;
  // The link at place k, kept by its facts only, as a copy without its tokens: every field a link
  // inheriting it reads.
  Link link(uint64_t k) const;
  // The links kept whole, in order; the store is left empty.
  std::vector<Link> take_whole();

 private:
  struct Facts {
    uint32_t jtt_cd, hou_sbt_name, hou_name, inyou_sys_kbn, poskey_from, poskey_to;
    uint32_t douhou;  // 1 + its place in douhous when the link opens with a same-law entry
    uint64_t keisyo_link_index;  // kNone when absent
    LinkType link_type;
    FutekikakuKind futekikaku;
    bool delete_flg, hyo_keisyo;
    uint8_t levels;  // per level word: its wording names it
  };
  static constexpr uint64_t kNone = UINT64_MAX;
  static constexpr uint32_t kWhole = UINT32_MAX;

  uint32_t intern(const std::string& text);
  // Made with the first link: a walk over a short text settles none.
  struct Store {
    // Per place: kWhole and the place in whole, or the place in facts.
    std::deque<std::pair<uint32_t, uint32_t>> entries;
    std::deque<Link> whole;
    std::deque<Facts> facts;
    std::vector<Douhou> douhous;
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<const std::string*> texts;
  };

  const Facts& facts(uint64_t k) const { return store_->facts[store_->entries[k].second]; }
  const std::string& text(uint32_t id) const { return *store_->texts[id]; }

  bool drops_lawless_;
  std::string_view text_;
  const std::vector<uint64_t>* offsets_;
  std::unique_ptr<Store> store_;
};

}  // namespace kirto_core
