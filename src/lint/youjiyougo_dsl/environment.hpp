// The symbol table of one compilation: names of enum, class, condition and phrase definitions to
// their patterns in the compilation's Arena, in one global scope and one local scope per set.
// A name used before its definition gets a placeholder entry that the definition later fills.
// Used by one thread during one compilation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "lint/youjiyougo_dsl/syntax.hpp"
#include "lint/youjiyougo_parser/parser.hpp"

namespace youjiyougo_dsl {

using youjiyougo_parser::Arena;
using youjiyougo_parser::Id;

// The next id of the process-wide arena counter (starts at 0; atomic).
uint32_t next_arena_id();

struct NameScope {
  enum class Kind : uint8_t { Global, Local };
  Kind kind = Kind::Global;
  uint64_t index = 0;  // Local only

  static NameScope global() { return {}; }
  static NameScope local(uint64_t index) { return {Kind::Local, index}; }
  // "Global" or "Local(3)"
  std::string text() const;
  bool operator==(const NameScope&) const = default;
};

struct PendingName {
  Id id;
  SourceSpan span;  // of the first use
};

class Environment {
 public:
  explicit Environment(uint32_t arena_id) : arena_(arena_id) {}

  Arena& arena() { return arena_; }
  const Arena& arena() const { return arena_; }
  // Moves the arena out; the environment keeps an empty one with the same id.
  Arena take_arena();

  // A new local scope labelled with the set's name; its index counts the sets entered before.
  NameScope open_local_scope(std::optional<std::string> label);
  // The Id a name refers to from inside `scope`: a pending placeholder first, then the scope's
  // own local definition, then the global one.
  std::optional<Id> lookup(const NameScope& scope, std::string_view name) const;
  // A placeholder for a name that lookup did not find.
  Id reserve(const std::string& name, const SourceSpan& span);
  // Enters a definition; fills the name's placeholder first when it has one. Fails with the
  // Environment variant of DslError.
  base::expected<void, DslError> define(const NameScope& scope, const std::string& name, Id id);

  // Names used but not defined yet, with their placeholders.
  const auto& pending() const { return pending_; }
  size_t local_scope_count() const { return locals_.size(); }

 private:
  template <class V>
  using NameMap = youjiyougo_parser::StringMap<V>;
  using Names = NameMap<Id>;

  Arena arena_;
  Names globals_;
  std::vector<Names> locals_;
  std::vector<std::optional<std::string>> local_names_;
  NameMap<PendingName> pending_;
};

}  // namespace youjiyougo_dsl
