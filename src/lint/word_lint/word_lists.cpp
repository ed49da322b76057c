#include "lint/word_lint/word_lists.hpp"

namespace word_lint {
namespace {

using base::json::Error;
using base::json::Reader;

base::expected<void, Error> read_array(Reader& r, std::vector<std::string>& out) {
  if (r.peek_ws() != '[') return base::unexpected(r.invalid_type("a sequence"));
  if (auto ok = r.enter(); !ok) return ok;
  r.eat();
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    std::string s;
    if (auto ok = r.read_string(s, "a string"); !ok) return ok;
    out.push_back(std::move(s));
  }
  if (auto ok = r.end_seq(); !ok) return ok;
  r.leave();
  return {};
}

base::expected<void, Error> read_group(Reader& r, WordGroup& g) {
  const int open = r.peek_ws();
  if (open != '{' && open != '[') return base::unexpected(r.invalid_type("struct OversightPair"));
  if (auto ok = r.enter(); !ok) return ok;
  r.eat();
  bool first = true;
  if (open == '[') {
    for (int field = 0; field < 2; ++field) {
      auto more = r.next_element(first);
      if (!more) return base::unexpected(more.error());
      if (!*more) {
        return base::unexpected(
            r.fix(base::json::data_error("invalid length " + std::to_string(field) +
                                         ", expected struct OversightPair with 2 elements")));
      }
      auto ok = field == 0 ? r.read_string(g.key, "a string") : read_array(r, g.words);
      if (!ok) return ok;
    }
    if (auto more = r.next_element(first); !more || *more) {
      if (!more) return base::unexpected(more.error());
      return base::unexpected(r.fix(base::json::data_error("trailing elements in OversightPair")));
    }
    if (auto ok = r.end_seq(); !ok) return ok;
    r.leave();
    return {};
  }
  bool have_key = false, have_words = false;
  for (std::string name;;) {
    auto more = r.next_key(first, name);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    if (auto ok = r.colon(); !ok) return ok;
    bool* seen = name == "key" ? &have_key : name == "words" ? &have_words : nullptr;
    if (seen == nullptr) {
      if (auto ok = r.skip(); !ok) return ok;
      continue;
    }
    if (*seen) {
      return base::unexpected(r.fix(base::json::data_error("duplicate field `" + name + "`")));
    }
    *seen = true;
    auto ok = name == "key" ? r.read_string(g.key, "a string") : read_array(r, g.words);
    if (!ok) return ok;
  }
  if (auto ok = r.end_map(); !ok) return ok;
  r.leave();
  if (!have_key || !have_words) {
    return base::unexpected(r.fix(base::json::data_error(std::string("missing field `") +
                                                         (have_key ? "words" : "key") + "`")));
  }
  return {};
}

}  // namespace

base::expected<std::vector<WordGroup>, Error> read_word_groups(std::string_view text) {
  Reader r(text);
  std::vector<WordGroup> out;
  if (r.peek_ws() != '[') return base::unexpected(r.invalid_type("a sequence"));
  if (auto ok = r.enter(); !ok) return base::unexpected(ok.error());
  r.eat();
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    if (auto ok = read_group(r, out.emplace_back()); !ok) return base::unexpected(ok.error());
  }
  if (auto ok = r.end_seq(); !ok) return base::unexpected(ok.error());
  r.leave();
  if (auto ok = r.end(); !ok) return base::unexpected(ok.error());
  return out;
}

base::expected<std::vector<std::string>, Error> read_string_list(std::string_view text) {
  Reader r(text);
  std::vector<std::string> out;
  if (auto ok = read_array(r, out); !ok) return base::unexpected(ok.error());
  if (auto ok = r.end(); !ok) return base::unexpected(ok.error());
  return out;
}

base::expected<std::vector<std::string>, Error> read_grouped_strings(std::string_view text) {
  Reader r(text);
  std::vector<std::string> out;
  if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("a map"));
  if (auto ok = r.enter(); !ok) return base::unexpected(ok.error());
  r.eat();
  for (bool first = true;;) {
    std::string group;
    auto more = r.next_key(first, group);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    if (auto ok = r.colon(); !ok) return base::unexpected(ok.error());
    if (auto ok = read_array(r, out); !ok) return base::unexpected(ok.error());
  }
  if (auto ok = r.end_map(); !ok) return base::unexpected(ok.error());
  r.leave();
  if (auto ok = r.end(); !ok) return base::unexpected(ok.error());
  return out;
}

}  // namespace word_lint
