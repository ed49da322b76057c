#include "lint/word_lint/unamiously.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include "base/embedded.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"

TAVU_EMBEDDED(unamiously_pairs);

namespace word_lint {

const base::json::Record<UnamiousKey>& record_of(const UnamiousKey*);

namespace {

namespace core = zarvi_lint_core;

constexpr size_t kMaxNumbered = size_t{1} << 20;
using base::json::Chain;
using base::json::Error;
using base::json::member;
using base::json::Member;
using base::json::Presence;
using base::json::Record;
using base::json::Source;

// A feature: a string, or null for any.
struct Feature {
  static bool read(Source& s, const Chain& at, std::optional<std::string>& out) {
    out.reset();
    if (s.json.peek_ws() == 'n') {
      if (auto r = s.json.read_null("a string or null"); !r)
        return s.fail(at, std::move(r.error()));
      return true;
    }
    std::string v;
    if (auto r = s.json.read_string(v, "a string or null"); !r) {
      return s.fail(at, std::move(r.error()));
    }
    out = std::move(v);
    return true;
  }
};

struct KeyPair {
  UnamiousKey from;
  UnamiousKey to;
};

const Record<KeyPair>& record_of(const KeyPair*) {
  static constexpr Member<KeyPair> kMembers[] = {
      member<&KeyPair::from>("from", Presence::kRequired),
      member<&KeyPair::to>("to", Presence::kRequired),
  };
  static constexpr Record<KeyPair> r{"KeyPair", kMembers};
  return r;
}

base::expected<std::vector<std::pair<UnamiousKey, UnamiousKey>>, Error> read_pairs(
    std::string_view text) {
  auto pairs = base::json::read_json<std::vector<KeyPair>>(text);
  if (!pairs) return base::unexpected(std::move(pairs.error().error));
  std::vector<std::pair<UnamiousKey, UnamiousKey>> out;
  out.reserve(pairs->size());
  for (KeyPair& p : *pairs) out.emplace_back(std::move(p.from), std::move(p.to));
  return out;
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// A katakana letter that may name a sub-item: イ, ロ, ハ … or ア, イ, ウ ….
bool is_item_letter(std::string_view s) {
  static constexpr std::u32string_view kLetters =
      U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヰ"
      U"ヱヲ";
  // Katakana are U+30A0 to U+30FF, three bytes from E3 82 A0 on.
  if (s.size() != 3 || s[0] != '\xE3' || (s[1] != '\x82' && s[1] != '\x83')) return false;
  size_t i = 0;
  return kLetters.find(base::utf::next(s, i)) != std::u32string_view::npos;
}

// 号, or a word for a 号 named before (同号, 前号, 次号, 各号, 本号).
bool is_item_number(std::string_view s) {
  return s.ends_with("号") &&
         (s.size() == 3 || is_one_of(s, {"同号", "前号", "次号", "各号", "本号"}));
}

// Reads a line's tokens in order and tells the letters that name a sub-item: a katakana letter
// right after 号 (第二号ヘ, 同号ヲ, 第十一号の二ヘ) or after another such letter, over the words
// that join them (イ、ロ又はヘ, イからヘまで) and the numbers and brackets of the levels between
// (第一号(2)ヘ, 第二号ア(ヘ)), and the ノ of an old article number (第十二条ノ二).
class ItemLetters {
 public:
  explicit ItemLetters(std::span<const core::Token> tokens) : tokens_(tokens) {}

  // Whether token i names a sub-item; tokens are asked in order.
  bool at(size_t i) {
    const std::string_view s = tokens_[i].surface_text();
    const bool letter = is_item_letter(s) && (after_item_ || is_branch_mark(i));
    after_item_ = letter || is_item_number(s) || (after_item_ && joins_items(i));
    return letter;
  }

 private:
  bool is_branch_mark(size_t i) const {
    return tokens_[i].surface_text() == "ノ" && i > 0 && i + 1 < tokens_.size() &&
           tokens_[i - 1].surface_text() == "条" && is_number(tokens_[i + 1]);
  }
  bool joins_items(size_t i) const {
    const std::string_view s = tokens_[i].surface_text();
    if (s == "の") return i + 1 < tokens_.size() && is_number(tokens_[i + 1]);
    return is_number(tokens_[i]) || is_one_of(s, {"、", "，", "・", "又は", "若しくは", "及び",
                                                  "並びに", "から", "(", ")", "（", "）"});
  }
  static bool is_number(const core::Token& token) {
    return token.features && token.features->size() > 1 && (*token.features)[1] == "数";
  }

  std::span<const core::Token> tokens_;
  bool after_item_ = false;
};

}  // namespace

// Each feature in the object form, or all five in order in the array form.
const base::json::Record<UnamiousKey>& record_of(const UnamiousKey*) {
  static constexpr Member<UnamiousKey> kMembers[] = {
      member<&UnamiousKey::reading, Feature>("reading", Presence::kNullable),
      member<&UnamiousKey::pos, Feature>("pos", Presence::kNullable),
      member<&UnamiousKey::pos1, Feature>("pos1", Presence::kNullable),
      member<&UnamiousKey::conjugated_type, Feature>("conjugated_type", Presence::kNullable),
      member<&UnamiousKey::conjugated_form, Feature>("conjugated_form", Presence::kNullable),
  };
  static constexpr Record<UnamiousKey> r{"UnamiousKey", kMembers};
  return r;
}

size_t UnamiousKeyHash::operator()(const UnamiousKey& k) const {
  size_t h = 0;
  for (const auto* f : {&k.reading, &k.pos, &k.pos1, &k.conjugated_type, &k.conjugated_form}) {
    const size_t v = f->has_value() ? std::hash<std::string>()(**f) : 0x9e3779b9;
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

base::expected<std::unique_ptr<UnamiouslyLint>, core::LintError> UnamiouslyLint::create(
    std::vector<core::IgnoreTextRule> ignore_rules) {
  return create(std::move(ignore_rules), TAVU_EMBEDDED_DATA(unamiously_pairs));
}

base::expected<std::unique_ptr<UnamiouslyLint>, core::LintError> UnamiouslyLint::create(
    std::vector<core::IgnoreTextRule> ignore_rules, std::string_view pairs_json) {
  auto pairs = read_pairs(pairs_json);
  if (!pairs) return base::unexpected(core::LintError::from_json(pairs.error().text()));
  std::unique_ptr<UnamiouslyLint> lint(new UnamiouslyLint());
  lint->pairs_ = std::move(*pairs);
  lint->ignore_rules_ = std::move(ignore_rules);
  std::stable_sort(lint->ignore_rules_.begin(), lint->ignore_rules_.end(),
                   [](const auto& a, const auto& b) { return a.to < b.to; });
  return lint;
}

void UnamiouslyLint::reset() {
  // Numbers of words and surfaces live as long as the results that hold them.
  if (keys_.size() + surfaces_.size() > kMaxNumbered) {
    memo_.clear();
    last_blocks_.clear();
    totals_valid_ = false;
    keys_.clear();
    key_ids_.clear();
    surfaces_.clear();
    surface_ids_.clear();
  }
  feature_cache_.clear();
  memo_.start();
  blocks_.clear();
  scanned_.clear();
  counted_.clear();
  copies_.clear();
  passing_copies_.clear();
  held_.clear();
  passing_walked_ = false;
}

// A rule exempts a token with its text that lies wholly within from..to.
bool UnamiouslyLint::ignored(std::string_view surface, std::pair<size_t, size_t> start,
                             std::pair<size_t, size_t> end) const {
  const std::pair<uint64_t, uint64_t> e(end.first, end.second);
  const std::pair<uint64_t, uint64_t> s(start.first, start.second);
  auto it = std::lower_bound(ignore_rules_.begin(), ignore_rules_.end(), e,
                             [](const core::IgnoreTextRule& r, const auto& p) { return r.to < p; });
  for (; it != ignore_rules_.end(); ++it) {
    if (it->from <= s && it->text == surface) return true;
  }
  return false;
}

uint32_t UnamiouslyLint::key_of(const core::Token& token) {
  const tokenizer::FeatureValues& f = *token.features;
  if (auto hit = feature_cache_.find(&f); hit != feature_cache_.end()) return hit->second;
  UnamiousKey key{f[7], f[0], f[1], f[4], f[5]};
  for (const auto& [from, to] : pairs_) {
    if (from == key) {
      key = to;
      break;
    }
  }
  auto [it, inserted] = key_ids_.try_emplace(key, static_cast<uint32_t>(keys_.size()));
  if (inserted) keys_.push_back(std::move(key));
  feature_cache_.emplace(&f, it->second);
  return it->second;
}

uint32_t UnamiouslyLint::form_of(std::string_view surface, size_t length) {
  auto [it, inserted] =
      surface_ids_.try_emplace(std::string(surface), static_cast<uint32_t>(surfaces_.size()));
  if (inserted) surfaces_.push_back({std::string(surface), static_cast<uint32_t>(length)});
  return it->second;
}

// Every token of the block that counts, with its word and written form; nouns, exempted places,
// words without a reading and the letters that name a sub-item (the label that begins a line,
// the ヘ of "ヘ　株主が…" and of "第二号ヘの期間": not a particle) count for nothing.
base::expected<std::shared_ptr<const UnamiouslyLint::BlockForms>, core::LintError>
UnamiouslyLint::scan_block(const core::Block& block, size_t block_index,
                           const base::CancelFlag& cancel, bool places) {
  // Whether a token may be a word of a group, by its features and by whether it lies in its
  // line's heading label, which ends at `label_end` (0 without one).
  const auto candidate = [](size_t label_end, const core::Token& token) {
    if (token.byte_end <= label_end) return false;
    if (!token.features || token.features->empty()) return false;
    // Compared as views: a length test, then the bytes, without a call.
    const tokenizer::FeatureValues& f = *token.features;
    const auto is = [&f](size_t k, std::string_view value) {
      return std::string_view(f[k]) == value;
    };
    if (is(0, "名詞")) return false;
    if (is(0, "接頭詞") && f.size() > 1 && is(1, "名詞接続")) return false;
    return f.size() >= 8 && !is(7, "*");
  };
  // The places are gathered in text order, each beside its entry, in lists made at their size
  // from a first count (sub-item letters are counted there too), then moved into entry order in
  // place: no second list of them is made.
  size_t most = 0;
  for (const core::Line& line : block.lines) {
    if (!places) break;
    const size_t label_end = line.after_heading();
    for (const core::Token& token : line.tokens()) most += candidate(label_end, token);
  }
  auto forms = std::make_shared<BlockForms>();
  std::vector<uint32_t> entry_at;  // of each site; then where it goes
  forms->sites.reserve(most);
  entry_at.reserve(most);
  std::unordered_map<uint64_t, uint32_t> entry_of;  // key and form to their entry
  size_t char_offset = 0;
  for (size_t k = 0; k < block.lines.size(); ++k) {
    if (cancel.cancelled()) return base::unexpected(core::LintError::cancelled());
    const core::Line& line = block.lines[k];
    const size_t label_end = line.after_heading();
    ItemLetters letters(line.tokens());
    core::LineChars chars(line.text());
    size_t i = 0;
    for (const core::Token& token : line.tokens()) {
      if (letters.at(i++) || !candidate(label_end, token)) continue;
      const std::string_view surface = token.surface_text();
      const size_t start = char_offset + chars.chars_before(token.byte_start);
      const size_t end = start + base::utf::count_code_points(surface);
      if (!ignore_rules_.empty() && ignored(surface, {block_index, start}, {block_index, end})) {
        continue;
      }
      const uint32_t key = key_of(token);
      const uint32_t form = form_of(surface, end - start);
      auto [at, added] = entry_of.try_emplace((uint64_t{key} << 32) | form,
                                              static_cast<uint32_t>(forms->entries.size()));
      if (added) {
        forms->entries.push_back({key, form, 0, 0});
        forms->keys |= bit_of(key);
      }
      ++forms->entries[at->second].count;
      if (!places) continue;
      entry_at.push_back(at->second);
      forms->sites.emplace_back(static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    }
    char_offset += line.length + 1;
  }
  // Each entry's sites in text order from its first on; entries in the order first met.
  std::vector<uint32_t> next(forms->entries.size());
  uint32_t first = 0;
  for (size_t e = 0; e < forms->entries.size(); ++e) {
    forms->entries[e].first = next[e] = first;
    first += forms->entries[e].count;
  }
  for (uint32_t& to : entry_at) to = next[to]++;
  auto& sites = forms->sites;
  for (uint32_t i = 0; i < sites.size(); ++i) {
    while (entry_at[i] != i) {
      const uint32_t j = entry_at[i];
      std::swap(sites[i], sites[j]);
      std::swap(entry_at[i], entry_at[j]);
    }
  }
  return std::shared_ptr<const BlockForms>(std::move(forms));
}

// Ignore rules name places by block index, so with rules every block is scanned again.
core::HookResult UnamiouslyLint::check_whole_block(core::LintContext& ctx,
                                                   const core::BlockRef& block) {
  const BlockForms* forms = ignore_rules_.empty() ? memo_.find(block) : nullptr;
  if (forms && memo_.found_at() < last_blocks_.size()) {
    Walked& walked = blocks_.emplace_back(last_blocks_[memo_.found_at()]);
    walked.index = static_cast<uint32_t>(ctx.block_index);
    walked.block = block.get();
    memo_.keep_found();
    return {};
  }
  if (!forms && block->passing) return count_passing(ctx, *block);
  if (forms) {
    memo_.keep_found();
  } else {
    // A block that no later check meets is counted here; its places are taken at the end, and
    // only when needed: a long text's places of words that are not reported are never held.
    const bool counted = !core::block_cache_keeps(*block);
    // Without places nor ignore rules a block's result does not depend on where it stands.
    const bool shared = counted && ignore_rules_.empty();
    const auto* copy = shared ? copies_.find(block.get()) : nullptr;
    auto scanned =
        copy ? ScanResult(*copy) : scan_block(*block, ctx.block_index, ctx.cancel, !counted);
    if (!scanned) return base::unexpected(std::move(scanned).error());
    if (shared && !copy) copies_.put(block.get(), *scanned);
    // Every block that holds no word shares one empty result, which the walk tells apart by its
    // address without reading it.
    if ((*scanned)->entries.empty()) {
      *scanned = none_;
    } else if (counted) {
      counted_.push_back(static_cast<uint32_t>(blocks_.size()));
    }
    forms = scanned->get();
    scanned_.push_back(forms);
    memo_.keep(block, std::move(*scanned));
  }
  if (forms == none_.get()) {
    blocks_.push_back(
        {static_cast<uint32_t>(ctx.block_index), 0, block.get(), 0, nullptr, nullptr});
  } else {
    blocks_.push_back({static_cast<uint32_t>(ctx.block_index),
                       static_cast<uint32_t>(forms->entries.size()), block.get(), forms->keys,
                       forms->entries.data(), forms->sites.data()});
  }
  return {};
}

// A block of a check of very many texts: counted once for all its copies, its counts added to
// the totals at once, and marked when it holds a word (the walk passes over it otherwise).
core::HookResult UnamiouslyLint::count_passing(core::LintContext& ctx, const core::Block& block) {
  if (!passing_walked_) {
    for (auto& counts : totals_) counts.clear();
    totals_valid_ = false;
    passing_walked_ = true;
  }
  const bool shared = ignore_rules_.empty();
  const auto* copy = shared ? passing_copies_.find(&block) : nullptr;
  auto scanned = copy ? ScanResult(*copy) : scan_block(block, ctx.block_index, ctx.cancel, false);
  if (!scanned) return base::unexpected(std::move(scanned).error());
  if (shared && !copy) passing_copies_.put(&block, *scanned);
  if ((*scanned)->entries.empty()) return {};
  add_to_totals((*scanned)->entries, 1);
  held_.mark(ctx);
  return {};
}

void UnamiouslyLint::add_to_totals(std::span<const BlockForms::Entry> entries, int64_t sign) {
  for (const BlockForms::Entry& e : entries) {
    if (e.key >= totals_.size()) totals_.resize(e.key + 1);
    auto& counts = totals_[e.key];
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& f) { return f.first == e.form; });
    if (it == counts.end()) it = counts.insert(counts.end(), {e.form, 0});
    it->second = static_cast<uint64_t>(static_cast<int64_t>(it->second) + sign * e.count);
  }
}

core::HookResult UnamiouslyLint::place_counted_blocks(
    uint64_t reported, const base::CancelFlag& cancel,
    std::vector<std::shared_ptr<const BlockForms>>& held) {
  for (const uint32_t k : counted_) {
    Walked& w = blocks_[k];
    if ((w.keys & reported) == 0) continue;
    const core::Block* block = w.block;
    const bool shared = ignore_rules_.empty();
    const auto* copy = shared ? copies_.find(block) : nullptr;
    if (copy && (*copy)->sites.empty()) copy = nullptr;  // the counts alone
    auto scanned = copy ? ScanResult(*copy) : scan_block(*block, w.index, cancel);
    if (!scanned) return base::unexpected(std::move(scanned).error());
    // The same entries, now with their sites.
    w.entries = (*scanned)->entries.data();
    w.sites = (*scanned)->sites.data();
    if (copy) continue;
    if (shared) copies_.put(block, *scanned);
    held.push_back(std::move(*scanned));
  }
  core::empty_list(counted_);
  copies_.clear();
  passing_copies_.clear();
  return {};
}

// Groups are numbered by their first use in the document and forms by their first use in the
// group; only the groups of two forms or more are reported. The counts follow from the last
// check's, less the blocks it no longer has and plus the blocks scanned now; the blocks that may
// hold a reported word then give, in block order, both orders and the places.
core::HookResult UnamiouslyLint::check_document_end(core::LintContext& ctx) {
  totals_.resize(keys_.size());
  if (totals_valid_ && memo_.whole() && !passing_walked_) {
    memo_.for_each_left([&](const BlockForms& forms) { add_to_totals(forms.entries, -1); });
    for (const BlockForms* forms : scanned_) add_to_totals(forms->entries, 1);
  } else {
    // The passing blocks' counts are in already.
    if (!passing_walked_) {
      for (auto& counts : totals_) counts.clear();
    }
    for (const Walked& w : blocks_) {
      if (w.keys != 0) add_to_totals(std::span(w.entries, w.entry_count), 1);
    }
  }
  core::empty_list(scanned_);
  // By key: whether it is reported, then its group's place in the output once met.
  constexpr uint32_t kNo = UINT32_MAX, kYes = UINT32_MAX - 1;
  std::vector<uint32_t> reported(keys_.size(), kNo);
  uint64_t reported_keys = 0;
  for (uint32_t key = 0; key < totals_.size(); ++key) {
    auto& counts = totals_[key];
    std::erase_if(counts, [](const auto& f) { return f.second == 0; });
    if (counts.size() < 2) continue;
    reported[key] = kYes;
    reported_keys |= bit_of(key);
  }
  std::vector<std::shared_ptr<const BlockForms>> placed;
  if (auto r = place_counted_blocks(reported_keys, ctx.cancel, placed); !r) return r;
  core::InconsistencyOutput out;
  // By reported group: its forms in the order met, the items' places.
  std::vector<std::vector<uint32_t>> forms_of;
  if (reported_keys != 0) {
    const auto emit = [&](const Walked& w) {
      for (const BlockForms::Entry& e : std::span(w.entries, w.entry_count)) {
        uint32_t& g = reported[e.key];
        if (g == kNo) continue;
        if (g == kYes) {
          g = static_cast<uint32_t>(out.inconsisitencies.size());
          out.inconsisitencies.emplace_back().key = keys_[e.key].reading.value_or("");
          forms_of.emplace_back();
        }
        core::Inconsistency& group = out.inconsisitencies[g];
        auto& met = forms_of[g];
        size_t item = 0;
        while (item < met.size() && met[item] != e.form) ++item;
        if (item == met.size()) {
          met.push_back(e.form);
          core::InconsistentItem& added = group.items.emplace_back();
          added.text = surfaces_[e.form].text;
          const auto& counts = totals_[e.key];
          added.count = std::find_if(counts.begin(), counts.end(), [&](const auto& f) {
                          return f.first == e.form;
                        })->second;
          added.spans.reserve(added.count);
        }
        auto& spans = group.items[item].spans;
        for (uint32_t i = e.first; i < e.first + e.count; ++i) {
          spans.push_back({w.index, w.sites[i].first, w.sites[i].second});
        }
      }
    };
    // A marked block is scanned again, now with its places, once for the copies met together.
    const auto on_held = [&](size_t index) -> core::HookResult {
      const core::Block* block = (*ctx.blocks)[index].get();
      const bool shared = ignore_rules_.empty();
      const auto* copy = shared ? copies_.find(block) : nullptr;
      auto scanned = copy ? ScanResult(*copy) : scan_block(*block, index, ctx.cancel);
      if (!scanned) return base::unexpected(std::move(scanned).error());
      if (shared && !copy) copies_.put(block, *scanned);
      const BlockForms& forms = **scanned;
      if ((forms.keys & reported_keys) == 0) return {};
      emit({static_cast<uint32_t>(index), static_cast<uint32_t>(forms.entries.size()), block,
            forms.keys, forms.entries.data(), forms.sites.data()});
      return {};
    };
    const auto wanted = [&](const Walked& w) { return (w.keys & reported_keys) != 0; };
    if (auto r = held_.in_block_order(blocks_, wanted, emit, on_held); !r) return r;
    copies_.clear();
  }
  core::keep_walked(blocks_, last_blocks_);
  feature_cache_.clear();
  memo_.finish();
  totals_valid_ = true;
  if (passing_walked_) {
    // The counts of blocks that are gone: the next check counts every block again.
    memo_.clear();
    last_blocks_.clear();
    totals_valid_ = false;
    passing_copies_.clear();
    held_.clear();
    passing_walked_ = false;
  }
  ctx.outputs.put("unamiously", std::move(out));
  return {};
}

}  // namespace word_lint
