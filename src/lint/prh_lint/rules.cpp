/*
 * Parses the JSON text of a proofreading rules file into ProofreadRules. Loading reads the bytes,
 * checks that they are UTF-8 and then parses; parsing descends from the root to the rule list,
 * each rule, its members and its options, with one Reader passed down by reference and its
 * position moving on as each step consumes text. The root, a rule and the options may each be an
 * object or a positional array. The first error stops the walk and is handed up to the entry
 * point, which turns it into text.
 */
#include "lint/prh_lint/rules.hpp"

#include <cstdint>
#include <utility>

#include "base/json_reader.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"

namespace prh_lint {
namespace {

using base::json::Error;
using base::json::Reader;
using Result = base::expected<void, Error>;
using Fail = base::unexpected<std::string>;

// Rules files are written by hand or by small tools; anything far larger is not one.
constexpr size_t kMaxRulesFileBytes = 32u << 20;

// For faults in the shape of the data, such as a missing or repeated field, which the JSON syntax
// itself allows.
Result fail(const Reader& r, std::string message) {
  return base::unexpected(r.fix(base::json::data_error(std::move(message))));
}

using base::json::read_members;

// Walks an array of at most `limit` elements: `element(i)` reads the i-th.
template <class F>
Result read_array(Reader& r, size_t limit, F&& element) {
  // Callers have already peeked the '[' that eat consumes. An early return skips leave, because an
  // error ends the whole parse and the Reader is not used again.
  if (auto ok = r.enter(); !ok) return ok;
  r.eat();
  size_t i = 0;
  for (bool first = true;; ++i) {
    auto more = r.next_element(first);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    // Tested only once another element is known to follow: with a limit of 1, [true] passes and
    // [true, 1] fails before its second element is read.
    if (i == limit) return fail(r, "trailing characters");
    if (auto ok = element(i); !ok) return ok;
  }
  if (auto ok = r.end_seq(); !ok) return ok;
  r.leave();
  return {};
}

Result read_optional_string(Reader& r, std::optional<std::string>& out) {
  // The first character decides: 'n' must go on to spell null, and anything else has to be a
  // string.
  if (r.peek_ws() == 'n') {
    out.reset();
    return r.read_null("a string");
  }
  std::string s;
  if (auto ok = r.read_string(s, "a string"); !ok) return ok;
  out = std::move(s);
  return {};
}

Result read_strings(Reader& r, std::vector<std::string>& out) {
  if (r.peek_ws() != '[') return base::unexpected(r.invalid_type("a sequence"));
  return read_array(r, SIZE_MAX, [&](size_t) {
    // The element is added first and read in place. If reading fails, the half-filled entry goes
    // away with the rest of the result.
    out.emplace_back();
    return r.read_string(out.back(), "a string");
  });
}

Result read_options(Reader& r, ProofreadItemOptions& out) {
  const int c = r.peek_ws();
  if (c == '{') {
    bool seen = false;
    auto ok = read_members(r, [&](const std::string& key) -> Result {
      // Unknown keys are skipped before the duplicate test, so they may repeat.
      if (key != "wordBoundary") return r.skip();
      if (seen) return fail(r, "duplicate field `wordBoundary`");
      seen = true;
      auto flag = r.read_bool("a boolean");
      if (!flag) return base::unexpected(flag.error());
      out.word_boundary = *flag;
      return {};
    });
    // Options that are present must set the flag, so {} fails here, while a rule with no options
    // member keeps the default false. Testing ok first lets an earlier error keep its own message.
    if (ok && !seen) return fail(r, "missing field `wordBoundary`");
    return ok;
  }
  if (c == '[') {
    bool seen = false;
    // The array form holds just the flag, as in [false]. For [] the callback is not run, and seen
    // stays false.
    auto ok = read_array(r, 1, [&](size_t) -> Result {
      seen = true;
      auto flag = r.read_bool("a boolean");
      if (!flag) return base::unexpected(flag.error());
      out.word_boundary = *flag;
      return {};
    });
    if (ok && !seen) {
      return fail(r, "invalid length 0, expected struct ProofreadItemOptions with 1 element");
    }
    return ok;
  }
  return base::unexpected(r.invalid_type("struct ProofreadItemOptions"));
}

// The member at `field`, numbered as in the array form of a rule.
Result read_member(Reader& r, ProofreadItem& item, size_t field) {
  switch (field) {
    case 0:
      return r.read_string(item.expected, "a string");
    case 1:
      return read_optional_string(r, item.pattern);
    case 2:
      return read_strings(r, item.patterns);
    case 3:
      return read_optional_string(r, item.regexp_must_empty);
    case 4:
      return read_options(r, item.options);
    // Field 5; both callers pass numbers below 6.
    default:
      return read_optional_string(r, item.message);
  }
}

Result read_item(Reader& r, ProofreadItem& item) {
  static constexpr const char* kFields[] = {"expected",        "pattern", "patterns",
                                            "regexpMustEmpty", "options", "message"};
  const int c = r.peek_ws();
  if (c == '{') {
    // Indexed by field number, so a key and its alias share one slot.
    bool seen[6] = {};
    return read_members(r, [&](const std::string& key) -> Result {
      // 6 stands for no match. The key prh starts at 5 and skips the loop, options stops at 4, and
      // other stays at 6 and is skipped.
      size_t field = key == "prh" ? 5 : 6;
      for (size_t i = 0; i < 6 && field == 6; ++i) {
        if (key == kFields[i]) field = i;
      }
      if (field == 6) return r.skip();
      // The name comes from kFields, so a rule with both message and prh is reported as a
      // duplicate of message.
      if (seen[field]) return fail(r, std::string("duplicate field `") + kFields[field] + "`");
      seen[field] = true;
      return read_member(r, item, field);
    });
  }
  // Elements map to fields by position: ["exp", "pat"] sets expected and pattern and leaves the
  // others at their defaults. [] is a valid rule, and a seventh element fails.
  if (c == '[') return read_array(r, 6, [&](size_t i) { return read_member(r, item, i); });
  return base::unexpected(r.invalid_type("struct ProofreadItem"));
}

Result read_rule_list(Reader& r, std::vector<ProofreadItem>& out) {
  if (r.peek_ws() != '[') return base::unexpected(r.invalid_type("a sequence"));
  return read_array(r, SIZE_MAX, [&](size_t) {
    out.emplace_back();
    return read_item(r, out.back());
  });
}

Result read_root(Reader& r, ProofreadRules& rules) {
  const int c = r.peek_ws();
  bool seen = false;
  if (c == '{') {
    auto ok = read_members(r, [&](const std::string& key) -> Result {
      if (key != "rules") return r.skip();
      if (seen) return fail(r, "duplicate field `rules`");
      seen = true;
      return read_rule_list(r, rules.rules);
    });
    if (ok && !seen) return fail(r, "missing field `rules`");
    return ok;
  }
  if (c == '[') {
    // The single element is the rule list itself, so a root in array form has two opening
    // brackets: [[{"expected": "x"}]].
    auto ok = read_array(r, 1, [&](size_t) {
      seen = true;
      return read_rule_list(r, rules.rules);
    });
    if (ok && !seen)
      return fail(r, "invalid length 0, expected struct ProofreadRules with 1 element");
    return ok;
  }
  return base::unexpected(r.invalid_type("struct ProofreadRules"));
}

}  // namespace

base::expected<ProofreadRules, std::string> read_proofread_rules(std::string_view text) {
  Reader r(text);
  ProofreadRules rules;
  Result ok = read_root(r, rules);
  // Without this check, text after the root value, as in {"rules": []} x, would go unnoticed.
  // White space there is accepted.
  if (ok) ok = r.end();
  if (!ok) return base::unexpected(ok.error().text());
  return rules;
}

static constexpr char kJsonOnly[] =
    R"( (the rule file must be JSON, {"rules":[...]}; YAML is not read): )";

base::expected<ProofreadRules, std::string> load_proofread_rules(const std::string& path) {
  auto text = platform::read_file(path, kMaxRulesFileBytes);
  if (!text) return Fail("Failed to read file: " + text.error());
  // Checked ahead of parsing, so that bad bytes are reported as a read failure and not as a JSON
  // fault.
  if (!base::utf::valid(*text))
    return Fail(std::string("Failed to read file: stream did not contain valid UTF-8"));
  auto rules = read_proofread_rules(*text);
  if (!rules) {
    // prh rule files are often YAML: the message says what is read, and where the JSON failed.
    return Fail("Failed to parse rules from " + path + kJsonOnly + rules.error());
  }
  return rules;
}

}  // namespace prh_lint
