#include "lint/prh_lint/rules.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/utf.hpp"
#include "platform/platform.hpp"

namespace prh_lint {
namespace {

// Rules files are written by hand or by small tools; anything far larger is not one.
constexpr size_t kMaxRulesFileBytes = 32u << 20;
constexpr size_t kMaxDepth = 128;

// A JSON value that keeps repeated keys, so that the record readers can refuse them.
struct Node {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::string string;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

Node node_of(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// Builds Node trees from nlohmann's event parser, which is iterative; the depth cap bounds what
// the tree readers below walk.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::string error;

  bool null() override { return add(Node{}); }
  bool boolean(bool v) override {
    Node n = node_of(Node::Kind::kBool);
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t) override { return add(node_of(Node::Kind::kNumber)); }
  bool number_unsigned(number_unsigned_t) override { return add(node_of(Node::Kind::kNumber)); }
  bool number_float(number_float_t, const string_t&) override {
    return add(node_of(Node::Kind::kNumber));
  }
  bool string(string_t& v) override {
    Node n = node_of(Node::Kind::kString);
    n.string = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return add(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::kObject); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), Node{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::kArray); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // The slot the next value goes into: the root, the last member's value or a new item.
  Node* slot() {
    if (stack_.empty()) return &root;
    Node* top = stack_.back();
    if (top->kind == Node::Kind::kObject) return &top->members.back().second;
    top->items.emplace_back();
    return &top->items.back();
  }
  bool add(Node n) {
    *slot() = std::move(n);
    return true;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    Node* n = slot();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<Node*> stack_;
};

using Fail = base::unexpected<std::string>;

std::string kind_name(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull:
      return "null";
    case Node::Kind::kBool:
      return "a boolean";
    case Node::Kind::kNumber:
      return "a number";
    case Node::Kind::kString:
      return "a string";
    case Node::Kind::kArray:
      return "a sequence";
    case Node::Kind::kObject:
      return "a map";
  }
  return "a value";
}

base::expected<std::string, std::string> read_string(const Node& n) {
  if (n.kind != Node::Kind::kString)
    return Fail("invalid type: " + kind_name(n) + ", expected a string");
  return n.string;
}

base::expected<std::optional<std::string>, std::string> read_optional_string(const Node& n) {
  if (n.kind == Node::Kind::kNull) return std::optional<std::string>();
  auto s = read_string(n);
  if (!s) return Fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

base::expected<std::vector<std::string>, std::string> read_strings(const Node& n) {
  if (n.kind != Node::Kind::kArray)
    return Fail("invalid type: " + kind_name(n) + ", expected a sequence");
  std::vector<std::string> out;
  for (const Node& item : n.items) {
    auto s = read_string(item);
    if (!s) return Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

base::expected<ProofreadItemOptions, std::string> read_options(const Node& n) {
  const Node* flag = nullptr;
  if (n.kind == Node::Kind::kObject) {
    for (const auto& [key, value] : n.members) {
      if (key != "wordBoundary") continue;
      if (flag) return Fail("duplicate field `wordBoundary`");
      flag = &value;
    }
    if (!flag) return Fail("missing field `wordBoundary`");
  } else if (n.kind == Node::Kind::kArray) {
    if (n.items.empty())
      return Fail("invalid length 0, expected struct ProofreadItemOptions with 1 element");
    if (n.items.size() > 1) return Fail("trailing characters");
    flag = &n.items[0];
  } else {
    return Fail("invalid type: " + kind_name(n) + ", expected struct ProofreadItemOptions");
  }
  if (flag->kind != Node::Kind::kBool)
    return Fail("invalid type: " + kind_name(*flag) + ", expected a boolean");
  return ProofreadItemOptions{flag->boolean};
}

// Fills one member of a rule; `field` is its position in the array form.
base::expected<void, std::string> read_member(ProofreadItem& item, size_t field, const Node& v) {
  switch (field) {
    case 0: {
      auto s = read_string(v);
      if (!s) return Fail(s.error());
      item.expected = std::move(*s);
      return {};
    }
    case 1:
    case 3:
    case 5: {
      auto s = read_optional_string(v);
      if (!s) return Fail(s.error());
      (field == 1   ? item.pattern
       : field == 3 ? item.regexp_must_empty
                    : item.message) = std::move(*s);
      return {};
    }
    case 2: {
      auto list = read_strings(v);
      if (!list) return Fail(list.error());
      item.patterns = std::move(*list);
      return {};
    }
    default: {
      auto options = read_options(v);
      if (!options) return Fail(options.error());
      item.options = *options;
      return {};
    }
  }
}

base::expected<ProofreadItem, std::string> read_item(const Node& n) {
  static constexpr const char* kFields[] = {"expected",        "pattern", "patterns",
                                            "regexpMustEmpty", "options", "message"};
  ProofreadItem item;
  if (n.kind == Node::Kind::kObject) {
    bool seen[6] = {};
    for (const auto& [key, value] : n.members) {
      size_t field = 6;
      for (size_t i = 0; i < 6; ++i) {
        if (key == kFields[i]) field = i;
      }
      if (key == "prh") field = 5;
      if (field == 6) continue;
      if (seen[field]) return Fail(std::string("duplicate field `") + kFields[field] + "`");
      seen[field] = true;
      if (auto ok = read_member(item, field, value); !ok) return Fail(ok.error());
    }
    return item;
  }
  if (n.kind == Node::Kind::kArray) {
    if (n.items.size() > 6) return Fail("trailing characters");
    for (size_t i = 0; i < n.items.size(); ++i) {
      if (auto ok = read_member(item, i, n.items[i]); !ok) return Fail(ok.error());
    }
    return item;
  }
  return Fail("invalid type: " + kind_name(n) + ", expected struct ProofreadItem");
}

base::expected<ProofreadRules, std::string> read_root(const Node& n) {
  const Node* list = nullptr;
  if (n.kind == Node::Kind::kObject) {
    for (const auto& [key, value] : n.members) {
      if (key != "rules") continue;
      if (list) return Fail("duplicate field `rules`");
      list = &value;
    }
    if (!list) return Fail("missing field `rules`");
  } else if (n.kind == Node::Kind::kArray) {
    if (n.items.empty())
      return Fail("invalid length 0, expected struct ProofreadRules with 1 element");
    if (n.items.size() > 1) return Fail("trailing characters");
    list = &n.items[0];
  } else {
    return Fail("invalid type: " + kind_name(n) + ", expected struct ProofreadRules");
  }
  if (list->kind != Node::Kind::kArray)
    return Fail("invalid type: " + kind_name(*list) + ", expected a sequence");
  ProofreadRules rules;
  for (const Node& item : list->items) {
    auto rule = read_item(item);
    if (!rule) return Fail(rule.error());
    rules.rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace

base::expected<ProofreadRules, std::string> read_proofread_rules(std::string_view text) {
  // The parser would skip a byte-order mark; the file format does not allow one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Fail("expected value at line 1 column 1");
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return Fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return read_root(builder.root);
}

base::expected<ProofreadRules, std::string> load_proofread_rules(const std::string& path) {
  auto text = platform::read_file(path, kMaxRulesFileBytes);
  if (!text) return Fail("Failed to read file: " + text.error());
  if (!base::utf::valid(*text))
    return Fail(std::string("Failed to read file: stream did not contain valid UTF-8"));
  auto rules = read_proofread_rules(*text);
  if (!rules) return Fail("Failed to parse rules from " + path);
  return rules;
}

}  // namespace prh_lint
