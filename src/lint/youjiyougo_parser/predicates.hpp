// The token predicates of the rule compiler: Enum tests the surface against literal strings
// under the three match modes; Class requires named features to hold given values.
//
// Thread-safety: both may be tested from many threads at once; a large Enum builds its automaton
// once, on the first test.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lint/aho_corasick/aho_corasick.hpp"
#include "lint/youjiyougo_parser/parser.hpp"

namespace youjiyougo_parser {

class Enum final : public TokenPredicate {
 public:
  enum class Form : uint8_t { Single, List, Automaton };
  // Lists longer than this are searched with an automaton.
  static constexpr size_t kMaxListForm = 32;

  explicit Enum(std::vector<std::string> literals);
  ~Enum() override;

  Form form() const { return form_; }
  const std::vector<std::string>& literals() const { return literals_; }

  std::string debug() const override;
  bool test(const Token& token, MatchMode mode) const override;
  FirstTokens first_tokens() const override;
  FieldMask fields_read() const override { return FieldMask{1} << tokenizer::kSurfaceFeature; }

 private:
  bool exact(std::string_view s) const;
  bool partial(std::string_view s) const;
  bool covered(std::string_view s) const;
  // The longest literal at byte `pos` of `s`, in bytes; 0 when none.
  size_t longest_at(std::string_view s, size_t pos) const;
  const aho_corasick::Automaton* automaton() const;
  bool each_automaton_match(std::string_view s,
                            const std::function<void(const aho_corasick::Match&)>& f) const;

  std::vector<std::string> literals_;
  Form form_;
  mutable std::once_flag built_;
  mutable std::unique_ptr<aho_corasick::Automaton> automaton_;
};

class Class final : public TokenPredicate {
 public:
  explicit Class(std::map<std::string, std::string> definition);

  const std::map<std::string, std::string>& definition() const { return definition_; }
  bool unmatchable() const { return unmatchable_; }

  std::string debug() const override;
  bool test(const Token& token, MatchMode mode) const override;
  FirstTokens first_tokens() const override;
  FieldMask fields_read() const override;

 private:
  std::vector<std::pair<size_t, std::string>> tests_;  // in name order
  std::map<std::string, std::string> definition_;
  bool unmatchable_ = false;
};

}  // namespace youjiyougo_parser
