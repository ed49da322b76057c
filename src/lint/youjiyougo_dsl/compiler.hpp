// The state of one compilation and the compilation of items, definitions and expressions into
// the engine's patterns. Every problem becomes a CompileError and compilation goes on. String
// literals and class bodies are interned: each distinct one is one arena entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lint/youjiyougo_dsl/compile.hpp"
#include "lint/youjiyougo_dsl/environment.hpp"
#include "lint/youjiyougo_dsl/syntax.hpp"

namespace youjiyougo_dsl {

class Compiler {
 public:
  // Included files nested deeper than this, or more bytes than this read through includes in one
  // compilation, are refused.
  static constexpr size_t kMaxIncludeDepth = 32;
  static constexpr uint64_t kMaxIncludedBytes = uint64_t{16} << 20;

  Compiler(uint32_t arena_id, std::filesystem::path base_path);

  void compile_item(const RuleItem& item);
  // The Id of an enum, class, condition or phrase; none for a message or a convert, which go to
  // the tables.
  std::optional<Id> compile_definition(const Definition& definition);
  Id compile_phrase(const PhraseExpr& expr);
  Id compile_condition(const ConditionExpr& expr);
  Id class_symbol(const std::map<std::string, std::string>& features);
  Id literal_symbol(const std::string& text);

  void record(std::string message, const SourceSpan& span);
  const NameScope& scope() const { return scope_; }
  const Environment& environment() const { return environment_; }

  // Reports the left-recursive definitions and the names still undefined, and hands over what
  // was compiled.
  CompiledRuleSet finish() &&;

 private:
  // A map that keeps the place of a key's first insertion; a later value replaces the earlier.
  template <class V>
  class ScopedTable {
   public:
    void put(const NameScope& scope, const std::string& name, V value);
    std::vector<V> take_values() &&;

   private:
    struct KeyHash {
      size_t operator()(const std::pair<NameScope, std::string>& k) const {
        return std::hash<std::string>{}(k.second) ^ (k.first.index * 0x9e3779b97f4a7c15ULL) ^
               static_cast<size_t>(k.first.kind);
      }
    };
    std::vector<V> values_;
    std::unordered_map<std::pair<NameScope, std::string>, size_t, KeyHash> index_;
  };

  Id add(youjiyougo_parser::ParserRef parser);
  Id resolve(const std::string& name, const SourceSpan& span);
  void define(const NameScope& scope, const std::string& name, Id id, const SourceSpan& span);
  void compile_set(const RuleItem::Set& set, const SourceSpan& span);
  void compile_include(const RuleItem::Include& include, const SourceSpan& span);

  NameScope scope_;
  std::filesystem::path base_path_;
  Environment environment_;
  std::vector<CompileError> errors_;
  PosConverter pos_converter_;
  ScopedTable<MessageEntry> message_table_;
  ScopedTable<Id> phrase_table_;
  std::unordered_map<std::string, Id> literal_memo_;
  std::map<std::map<std::string, std::string>, Id> class_memo_;
  bool partial_allowed_ = true;
  struct Named {
    std::string_view kind;  // "phrase" or "condition"
    std::string name;
    SourceSpan span;
    Id id;
  };
  std::vector<Named> named_patterns_;                 // for the left-recursion report
  std::vector<std::filesystem::path> include_stack_;  // files being compiled, outermost first
  uint64_t included_bytes_ = 0;
};

}  // namespace youjiyougo_dsl
