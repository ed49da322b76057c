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

}  // namespace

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
