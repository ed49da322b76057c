/*
 * Recursive-descent parser that turns a query text into its clause tree, written as text. Control
 * falls from disjunction() to conjunction() to primary(), which calls disjunction() again for a
 * bracketed part, so AND binds tighter than OR. The methods share one cursor that only moves
 * forward, and a failure returns none through all the callers.
 */
#include "cloud/sharepoint/testing/kql_grammar.hpp"

#include <vector>

namespace sharepoint::testing {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<std::string> query() {
    auto tree = disjunction();
    // Text left over after a whole clause refuses the query: in a:1) the parse stops before the
    // bracket, so the result is none.
    if (!tree || i_ != s_.size()) return std::nullopt;
    return tree;
  }

 private:
  // Joins the operands of one operator; a single operand stands alone.
  std::optional<std::string> chain(std::string_view op,
                                   std::optional<std::string> (Parser::*next)()) {
    std::vector<std::string> operands;
    auto first = (this->*next)();
    if (!first) return std::nullopt;
    operands.push_back(*first);
    const std::string sep = " " + std::string(op) + " ";
    // The separator is the upper-case word with one space on each side; after a second space
    // primary() finds no name and the query is refused.
    while (s_.substr(i_).starts_with(sep)) {
      i_ += sep.size();
      auto more = (this->*next)();
      if (!more) return std::nullopt;
      operands.push_back(*more);
    }
    if (operands.size() == 1) return operands[0];
    // For example a:1 OR b:2 AND c:3 comes out as OR(a:1, AND(b:2, c:3)).
    std::string out = std::string(op) + "(";
    for (size_t k = 0; k < operands.size(); ++k) out += (k ? ", " : "") + operands[k];
    return out + ")";
  }

  std::optional<std::string> disjunction() { return chain("OR", &Parser::conjunction); }
  std::optional<std::string> conjunction() { return chain("AND", &Parser::primary); }

  std::optional<std::string> primary() {
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == '(') {
      ++i_;
      auto inner = disjunction();
      if (!inner || i_ >= s_.size() || s_[i_] != ')') return std::nullopt;
      ++i_;
      return "(" + *inner + ")";
    }
    if (s_[i_] == '*') {
      ++i_;
      return "*";
    }
    if (s_[i_] == '"') return phrase();
    // name, an operator, then a phrase or a bare value
    const size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) != 0)) ++i_;
    if (i_ == start) return std::nullopt;
    const std::string name(s_.substr(start, i_ - start));
    std::string op;
    if (s_.substr(i_).starts_with(">=") || s_.substr(i_).starts_with("<=")) {
      op = std::string(s_.substr(i_, 2));
      i_ += 2;
    } else if (i_ < s_.size() && s_[i_] == ':') {
      op = ":";
      ++i_;
    } else {
      return std::nullopt;
    }
    if (i_ < s_.size() && s_[i_] == '"') {
      auto value = phrase();
      if (!value) return std::nullopt;
      return name + op + *value;
    }
    // A bare value knows no escapes and stops before a quote, so in a:b"c" the quoted rest is left
    // over and query() refuses the text.
    const size_t value_start = i_;
    while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '(' && s_[i_] != ')' && s_[i_] != '"') ++i_;
    if (i_ == value_start) return std::nullopt;
    return name + op + std::string(s_.substr(value_start, i_ - value_start));
  }

  // "…" with \x standing for x; written back in the same form.
  std::optional<std::string> phrase() {
    std::string out = "\"";
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\') {
        // The escaped character is copied below without being tested, so an escaped quote does not
        // end the phrase; a backslash as the last character has nothing to escape and fails.
        if (++i_ >= s_.size()) return std::nullopt;
        out += '\\';
      }
      out += s_[i_++];
    }
    if (i_ >= s_.size()) return std::nullopt;
    ++i_;
    return out + "\"";
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::string> kql_tree(std::string_view query) { return Parser(query).query(); }

}  // namespace sharepoint::testing
