#include "lint/word_lint/unamiously.hpp"

#include <algorithm>
#include <functional>

#include "base/embedded.hpp"
#include "base/json_reader.hpp"
#include "base/utf.hpp"

TAVU_EMBEDDED(unamiously_pairs);

namespace word_lint {
namespace {

namespace core = zarvi_lint_core;
using base::json::Error;
using base::json::Reader;

constexpr std::string_view kFieldNames[] = {"reading", "pos", "pos1", "conjugated_type",
                                            "conjugated_form"};

std::optional<std::string>* field(UnamiousKey& k, size_t i) {
  std::optional<std::string>* fields[] = {&k.reading, &k.pos, &k.pos1, &k.conjugated_type,
                                          &k.conjugated_form};
  return fields[i];
}

base::expected<void, Error> read_optional_string(Reader& r, std::optional<std::string>& out) {
  if (r.peek_ws() == 'n') return r.read_null("a string or null");
  std::string s;
  if (auto ok = r.read_string(s, "a string or null"); !ok) return ok;
  out = std::move(s);
  return {};
}

base::expected<void, Error> read_key(Reader& r, UnamiousKey& key) {
  const int open = r.peek_ws();
  if (open != '{' && open != '[') return base::unexpected(r.invalid_type("struct UnamiousKey"));
  if (auto ok = r.enter(); !ok) return ok;
  r.eat();
  bool first = true;
  if (open == '[') {
    for (size_t i = 0;; ++i) {
      auto more = r.next_element(first);
      if (!more) return base::unexpected(more.error());
      if (!*more) {
        if (i == 5) break;
        return base::unexpected(
            r.fix(base::json::data_error("invalid length " + std::to_string(i) +
                                         ", expected struct UnamiousKey with 5 elements")));
      }
      if (i == 5) {
        return base::unexpected(r.fix(base::json::data_error(
            "invalid length 6, expected struct UnamiousKey with 5 elements")));
      }
      if (auto ok = read_optional_string(r, *field(key, i)); !ok) return ok;
    }
    if (auto ok = r.end_seq(); !ok) return ok;
    r.leave();
    return {};
  }
  for (std::string name;;) {
    auto more = r.next_key(first, name);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    if (auto ok = r.colon(); !ok) return ok;
    const auto* it = std::find(std::begin(kFieldNames), std::end(kFieldNames), name);
    auto ok = it == std::end(kFieldNames)
                  ? r.skip()
                  : read_optional_string(r, *field(key, it - std::begin(kFieldNames)));
    if (!ok) return ok;
  }
  if (auto ok = r.end_map(); !ok) return ok;
  r.leave();
  return {};
}

base::expected<std::vector<std::pair<UnamiousKey, UnamiousKey>>, Error> read_pairs(
    std::string_view text) {
  Reader r(text);
  std::vector<std::pair<UnamiousKey, UnamiousKey>> out;
  if (r.peek_ws() != '[') return base::unexpected(r.invalid_type("a sequence"));
  if (auto ok = r.enter(); !ok) return base::unexpected(ok.error());
  r.eat();
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("struct KeyPair"));
    if (auto ok = r.enter(); !ok) return base::unexpected(ok.error());
    r.eat();
    auto& pair = out.emplace_back();
    bool have_from = false, have_to = false;
    bool inner_first = true;
    for (std::string name;;) {
      auto member = r.next_key(inner_first, name);
      if (!member) return base::unexpected(member.error());
      if (!*member) break;
      if (auto ok = r.colon(); !ok) return base::unexpected(ok.error());
      base::expected<void, Error> ok;
      if (name == "from") {
        have_from = true;
        ok = read_key(r, pair.first);
      } else if (name == "to") {
        have_to = true;
        ok = read_key(r, pair.second);
      } else {
        ok = r.skip();
      }
      if (!ok) return base::unexpected(ok.error());
    }
    if (auto ok = r.end_map(); !ok) return base::unexpected(ok.error());
    r.leave();
    if (!have_from || !have_to) {
      return base::unexpected(r.fix(base::json::data_error(
          std::string("invalid type: null, expected struct UnamiousKey for `") +
          (have_from ? "to" : "from") + "`")));
    }
  }
  if (auto ok = r.end_seq(); !ok) return base::unexpected(ok.error());
  r.leave();
  if (auto ok = r.end(); !ok) return base::unexpected(ok.error());
  return out;
}

}  // namespace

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

core::HookResult UnamiouslyLint::check_token(core::LintContext& ctx, const core::Token& token) {
  if (!token.features || token.features->empty()) return {};
  const std::vector<std::string>& f = *token.features;
  if (f[0] == "名詞") return {};
  if (f[0] == "接頭詞" && f.size() > 1 && f[1] == "名詞接続") return {};
  const std::string_view surface = token.surface_text();
  const size_t start = ctx.char_offset + token.char_start;
  const size_t end = start + base::utf::count_code_points(surface);
  if (!ignore_rules_.empty() &&
      ignored(surface, {ctx.block_index, start}, {ctx.block_index, end})) {
    return {};
  }
  if (f.size() < 8 || f[7] == "*") return {};

  auto& forms = occurrences_[group_of(token)];
  auto form = std::find_if(forms.begin(), forms.end(),
                           [&](const core::InconsistentItem& i) { return i.text == surface; });
  if (form == forms.end()) form = forms.insert(forms.end(), {std::string(surface), {}, 0});
  form->spans.push_back({ctx.block_index, start, end});
  ++form->count;
  return {};
}

core::HookResult UnamiouslyLint::check_document_end(core::LintContext& ctx) {
  core::InconsistencyOutput out;
  for (size_t g = 0; g < occurrences_.size(); ++g) {
    if (occurrences_[g].size() < 2) continue;
    out.inconsisitencies.push_back({groups_[g].reading.value_or(""), std::move(occurrences_[g])});
  }
  for (auto& forms : occurrences_) forms.clear();
  ctx.outputs.put("unamiously", std::move(out));
  return {};
}

}  // namespace word_lint
