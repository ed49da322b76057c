/*
 * Turns JSON text into word lists by telling base::json's read_json, for each shape, which type
 * and which reader to apply. The three public functions differ just in those template arguments,
 * and the local read wrapper hands on the inner error of a failure. WordGroup is described to the
 * reader through record_of, while GroupedStrings walks an object by hand, since its names serve to
 * place errors and are not kept.
 */
#include "lint/word_lint/word_lists.hpp"

#include "base/json.hpp"

namespace word_lint {

using base::json::Chain;
using base::json::Error;
using base::json::member;
using base::json::Member;
using base::json::Presence;
using base::json::Record;
using base::json::Source;

// The pointer is unnamed and never read; its type alone selects this overload for WordGroup.
const Record<WordGroup>& record_of(const WordGroup*) {
  static constexpr Member<WordGroup> kMembers[] = {
      member<&WordGroup::key>("key", Presence::kRequired),
      member<&WordGroup::words>("words", Presence::kRequired),
  };
  static constexpr Record<WordGroup> r{"OversightPair", kMembers};
  return r;
}

namespace {

template <class T, class Kind = base::json::kind_of<T>>
base::expected<T, Error> read(std::string_view text) {
  auto r = base::json::read_json<T, Kind>(text);
  if (!r) return base::unexpected(std::move(r.error().error));
  return std::move(*r);
}

// The groups of strings of a JSON object, appended in order, their names dropped.
struct GroupedStrings {
  static bool read(Source& s, const Chain& at, std::vector<std::string>& out) {
    if (!base::json::open_container(s, at, '{', "a map")) return false;
    bool first = true;
    std::string group;
    while (true) {
      auto more = s.json.next_key(first, group);
      if (!more) return s.fail(at, std::move(more.error()));
      // A false result without an error marks the end of the object.
      if (!*more) break;
      Chain value_at = at.child(Chain::Kind::kKey, group);
      if (auto colon = s.json.colon(); !colon) return s.fail(value_at, std::move(colon.error()));
      std::vector<std::string> words;
      if (!base::json::kind_of<std::vector<std::string>>::read(s, value_at, words)) return false;
      // Appended, so {"a": ["x"], "b": ["x", "y"]} gives x, x, y: the order of the text is kept
      // and repeats stay.
      out.insert(out.end(), std::make_move_iterator(words.begin()),
                 std::make_move_iterator(words.end()));
    }
    s.json.leave();
    if (auto e = s.json.end_map(); !e) return s.fail(at, std::move(e.error()));
    return true;
  }
};

}  // namespace

base::expected<std::vector<WordGroup>, Error> read_word_groups(std::string_view text) {
  return read<std::vector<WordGroup>>(text);
}

base::expected<std::vector<std::string>, Error> read_string_list(std::string_view text) {
  return read<std::vector<std::string>>(text);
}

base::expected<std::vector<std::string>, Error> read_grouped_strings(std::string_view text) {
  return read<std::vector<std::string>, GroupedStrings>(text);
}

}  // namespace word_lint
