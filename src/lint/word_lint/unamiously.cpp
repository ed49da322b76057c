#include "lint/word_lint/unamiously.hpp"

#include <algorithm>
#include <functional>

#include "base/embedded.hpp"
#include "base/json.hpp"
#include "base/utf.hpp"

TAVU_EMBEDDED(unamiously_pairs);

namespace word_lint {

const base::json::Record<UnamiousKey>& record_of(const UnamiousKey*);

namespace {

namespace core = zarvi_lint_core;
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
  groups_.clear();
  group_ids_.clear();
  feature_cache_.clear();
  occurrences_.clear();
  lines_.clear();
  line_used_ = true;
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

size_t UnamiouslyLint::group_of(const core::Token& token) {
  const std::vector<std::string>& f = *token.features;
  if (auto hit = feature_cache_.find(&f); hit != feature_cache_.end()) return hit->second;
  UnamiousKey key{f[7], f[0], f[1], f[4], f[5]};
  for (const auto& [from, to] : pairs_) {
    if (from == key) {
      key = to;
      break;
    }
  }
  auto [it, inserted] = group_ids_.try_emplace(key, groups_.size());
  if (inserted) {
    groups_.push_back(std::move(key));
    occurrences_.emplace_back();
  }
  feature_cache_.emplace(&f, it->second);
  return it->second;
}

// The group and the index of the written form a token counts for, the form added when new;
// none for nouns, exempted places and words without a reading.
std::optional<std::pair<size_t, size_t>> UnamiouslyLint::form_of(const core::Token& token,
                                                                 size_t block, size_t char_offset,
                                                                 size_t* start_out) {
  if (!token.features || token.features->empty()) return std::nullopt;
  const std::vector<std::string>& f = *token.features;
  if (f[0] == "名詞") return std::nullopt;
  if (f[0] == "接頭詞" && f.size() > 1 && f[1] == "名詞接続") return std::nullopt;
  const std::string_view surface = token.surface_text();
  const size_t start = char_offset + token.char_start;
  const size_t end = start + base::utf::count_code_points(surface);
  if (!ignore_rules_.empty() && ignored(surface, {block, start}, {block, end})) {
    return std::nullopt;
  }
  if (f.size() < 8 || f[7] == "*") return std::nullopt;

  const size_t g = group_of(token);
  auto& forms = occurrences_[g];
  auto form =
      std::find_if(forms.begin(), forms.end(), [&](const Form& f) { return f.text == surface; });
  if (form == forms.end()) {
    form = forms.insert(forms.end(), {std::string(surface), static_cast<uint32_t>(end - start), 0});
  }
  if (start_out) *start_out = start;
  return std::pair{g, static_cast<size_t>(form - forms.begin())};
}

// The second pass reads only the lines where a token had a form: a line's record goes again
// when its tokens showed none.
void UnamiouslyLint::drop_unused_line() {
  if (!line_used_) lines_.pop_back();
  line_used_ = true;
}

core::HookResult UnamiouslyLint::check_line(core::LintContext& ctx, const core::Line& line) {
  drop_unused_line();
  if (!line.tokens.empty()) {
    lines_.push_back({&line, ctx.block_index, ctx.char_offset});
    line_used_ = false;
  }
  return {};
}

// Counts only: most groups never get a second form, and the places of their one form would be
// dropped at the end. The places of the groups reported come from a second pass over the lines.
core::HookResult UnamiouslyLint::check_token(core::LintContext& ctx, const core::Token& token) {
  if (auto at = form_of(token, ctx.block_index, ctx.char_offset, nullptr)) {
    ++occurrences_[at->first][at->second].count;
    line_used_ = true;
  }
  return {};
}

core::HookResult UnamiouslyLint::check_document_end(core::LintContext& ctx) {
  drop_unused_line();
  core::InconsistencyOutput out;
  // By group: its place in the output, for the groups of two forms or more.
  std::vector<size_t> reported(occurrences_.size(), SIZE_MAX);
  for (size_t g = 0; g < occurrences_.size(); ++g) {
    if (occurrences_[g].size() < 2) continue;
    reported[g] = out.inconsisitencies.size();
    core::Inconsistency& group = out.inconsisitencies.emplace_back();
    group.key = groups_[g].reading.value_or("");
    for (const Form& form : occurrences_[g]) {
      core::InconsistentItem& item = group.items.emplace_back();
      item.text = form.text;
      item.count = form.count;
      item.spans.reserve(form.count);
    }
  }
  if (!out.inconsisitencies.empty()) {
    for (const LineAt& at : lines_) {
      for (const core::Token& token : at.line->tokens) {
        size_t start = 0;
        const auto found = form_of(token, at.block, at.char_offset, &start);
        if (!found || reported[found->first] == SIZE_MAX) continue;
        const Form& form = occurrences_[found->first][found->second];
        out.inconsisitencies[reported[found->first]].items[found->second].spans.push_back(
            {at.block, start, start + form.length});
      }
    }
  }
  for (auto& forms : occurrences_) forms.clear();
  std::vector<LineAt>().swap(lines_);
  ctx.outputs.put("unamiously", std::move(out));
  return {};
}

}  // namespace word_lint
