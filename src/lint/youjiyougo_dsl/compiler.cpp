/*
 * Turns parsed rule items into patterns in one arena and gathers every problem as an error instead
 * of stopping. Each item goes through compile_item, which compiles a definition bottom-up and then
 * enters its name, opens a scope for a set, or reads an included file and feeds its items back
 * through the same path. A name used before its definition resolves to a placeholder Id that
 * define later fills, so order in the source is free. The current scope, the memo tables and the
 * include stack are shared by these steps. finish must come last, because left recursion and
 * undefined names can be judged only once the definitions are in.
 */
#include "lint/youjiyougo_dsl/compiler.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "lint/youjiyougo_dsl/left_recursion.hpp"
#include "lint/youjiyougo_dsl/parser.hpp"
#include "lint/youjiyougo_parser/patterns.hpp"
#include "lint/youjiyougo_parser/predicates.hpp"

namespace youjiyougo_dsl {

namespace yp = youjiyougo_parser;

// The index holds positions in values_, so a repeated key overwrites its slot and the order stays.
// Putting a, b and then a again leaves two values: the new a, then b.
template <class V>
void Compiler::ScopedTable<V>::put(const NameScope& scope, const std::string& name, V value) {
  auto [it, inserted] = index_.try_emplace({scope, name}, values_.size());
  if (inserted) {
    values_.push_back(std::move(value));
  } else {
    values_[it->second] = std::move(value);
  }
}

// Leaves index_ pointing at positions that are gone, so the table must not be used afterwards.
template <class V>
std::vector<V> Compiler::ScopedTable<V>::take_values() && {
  return std::move(values_);
}

Compiler::Compiler(uint32_t arena_id, std::filesystem::path base_path)
    : base_path_(std::move(base_path)), environment_(arena_id) {}

// Only appends, so a caller that must return an Id still has to supply one after reporting.
void Compiler::record(std::string message, const SourceSpan& span) {
  errors_.push_back({std::move(message), span});
}

Id Compiler::add(yp::ParserRef parser) { return environment_.arena().add(std::move(parser)); }

// The first use of an unknown name reserves a placeholder; later uses find that placeholder
// through lookup and share its Id until the name is defined.
Id Compiler::resolve(const std::string& name, const SourceSpan& span) {
  if (auto id = environment_.lookup(scope_, name)) return *id;
  return environment_.reserve(name, span);
}

// Runs after the body is compiled, so a definition that mentions its own name has already reserved
// a placeholder, which is filled here and closes the cycle.
void Compiler::define(const NameScope& scope, const std::string& name, Id id,
                      const SourceSpan& span) {
  if (auto defined = environment_.define(scope, name, id); !defined) {
    record(defined.error().display(), span);
  }
}

namespace {

// The name a definition is entered under; none for messages and converts.
const std::string* definition_name(const Definition& definition) {
  // The pointer refers into the definition and lives only as long as it does. Callers dereference
  // it only after compile_definition returned an Id, which a convert never yields.
  return std::visit(
      [](const auto& def) -> const std::string* {
        using T = std::decay_t<decltype(def)>;
        if constexpr (std::is_same_v<T, Definition::Convert>) {
          return nullptr;
        } else {
          return &def.name;
        }
      },
      definition.node);
}

}  // namespace

void Compiler::compile_item(const RuleItem& item) {
  if (const auto* def = std::get_if<RuleItem::DefinitionItem>(&item.node)) {
    if (auto id = compile_definition(def->definition)) {
      define(NameScope::global(), *definition_name(def->definition), *id, item.span);
    }
  } else if (const auto* set = std::get_if<RuleItem::Set>(&item.node)) {
    compile_set(*set, item.span);
  } else if (const auto* include = std::get_if<RuleItem::Include>(&item.node)) {
    compile_include(*include, item.span);
  }
  // Error items: the driver has recorded their syntax errors.
}

void Compiler::compile_set(const RuleItem::Set& set, const SourceSpan& span) {
  // Compiling under the local scope lets bodies see the set's own names before global ones.
  scope_ = environment_.open_local_scope(set.name);
  const NameScope local = scope_;
  // Definitions without pub first, so that a pub definition can use every name of its set.
  for (const Definition& definition : set.definitions) {
    if (auto id = compile_definition(definition)) {
      define(local, *definition_name(definition), *id, span);
    }
  }
  // The scope stays local while these bodies compile, but their names are entered globally. A
  // private definition above that used one of them holds a placeholder, which this define fills.
  for (const Definition& definition : set.public_) {
    if (auto id = compile_definition(definition)) {
      define(NameScope::global(), *definition_name(definition), *id, span);
    }
  }
  // Without this reset, later top-level definitions would still resolve names against this set.
  scope_ = NameScope::global();
}

void Compiler::compile_include(const RuleItem::Include& include, const SourceSpan& span) {
  // An empty path or a bare root has no file part, hence no directory to resolve includes against.
  if (!base_path_.has_relative_path()) {
    record(DslError{DslError::Kind::FailedToGetParentPath, {}}.display(), span);
    return;
  }
  // base_path_ never changes, so nested includes are also resolved against the directory of the
  // base file, not of the including one. With base rules/main.yy, including common gives
  // rules/common.yy.
  std::filesystem::path path = base_path_.parent_path() / include.path;
  if (!path.has_extension()) path += ".yy";

  std::error_code ec;
  // Resolves links and dot segments so that two spellings of one file give the same key. If the
  // file system reports an error, a purely textual normal form is used.
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  if (ec) key = path.lexically_normal();
  // The stack holds only files still being compiled, so including a file twice in succession is no
  // cycle and compiles it twice.
  if (std::find(include_stack_.begin(), include_stack_.end(), key) != include_stack_.end()) {
    record("Include cycle: " + path.string() + " is already being compiled", span);
    return;
  }
  // Checked before the push: 32 files may be open at once, and an include inside the 32nd is
  // refused.
  if (include_stack_.size() >= kMaxIncludeDepth) {
    record(
        "Includes nested deeper than " + std::to_string(kMaxIncludeDepth) + " at " + path.string(),
        span);
    return;
  }
  // The byte budget is shared by the includes of the whole compilation: after 10 MiB, the next
  // file may use 6 MiB. The subtraction relies on read_rule_text returning no more than its limit,
  // since an unsigned result would wrap.
  auto text = read_rule_text(path, kMaxIncludedBytes - included_bytes_);
  if (!text) {
    record(text.error().display(), span);
    return;
  }
  included_bytes_ += text->size();
  const std::vector<RuleItem> items = parse_str(*text);

  include_stack_.push_back(key);
  for (const RuleItem& item : items) {
    // Syntax errors are recorded here because compile_item ignores error items; the path is added
    // since the span alone does not tell which file it belongs to.
    if (const auto* error = std::get_if<RuleItem::Error>(&item.node)) {
      record("In " + path.string() + ": " + error->error.display(), item.span);
    } else {
      compile_item(item);
    }
  }
  // Must match the push above; a key left behind would make a later include of this file look like
  // a cycle.
  include_stack_.pop_back();
}

// Returning an Id tells the caller to enter the name in the environment. Messages and converts
// return none, so expressions cannot refer to them by name.
std::optional<Id> Compiler::compile_definition(const Definition& definition) {
  struct Visitor {
    Compiler& c;
    std::optional<Id> operator()(const Definition::Enum& def) {
      // A one-value enum shares the arena entry of the equal string literal, so two such enums
      // with the same value get the same Id.
      if (def.values.size() == 1) return c.literal_symbol(def.values.front());
      auto predicate = std::make_shared<const yp::Enum>(def.values);
      return c.add(std::make_shared<const yp::Symbol>(std::move(predicate)));
    }
    std::optional<Id> operator()(const Definition::Class& def) {
      return c.class_symbol(def.features);
    }
    std::optional<Id> operator()(const Definition::Condition& def) {
      const Id id = c.compile_condition(def.condition);
      c.named_patterns_.push_back({"condition", def.name, def.span, id});
      return id;
    }
    std::optional<Id> operator()(const Definition::Phrase& def) {
      const Id id = c.compile_phrase(def.phrase);
      // Keyed by the scope being compiled in, so a pub phrase of a set is filed under the set's
      // local scope although its name is global.
      c.phrase_table_.put(c.scope_, def.name, id);
      c.named_patterns_.push_back({"phrase", def.name, def.span, id});
      return id;
    }
    std::optional<Id> operator()(const Definition::Message& def) {
      const Id id = c.compile_phrase(def.phrase);
      c.message_table_.put(c.scope_, def.name, MessageEntry{def.name, def.parts, id});
      return std::nullopt;
    }
    std::optional<Id> operator()(const Definition::Convert& def) {
      c.pos_converter_.insert(def.pos, def.tag);
      return std::nullopt;
    }
  };
  return std::visit(Visitor{*this}, definition.node);
}

// Children are compiled before their parent is added, because a parent pattern stores the Ids of
// its operands.
Id Compiler::compile_phrase(const PhraseExpr& expr) {
  struct Visitor {
    Compiler& c;
    const SourceSpan& span;
    std::vector<Id> compile_all(const std::vector<PhraseExpr>& items) {
      std::vector<Id> ids;
      ids.reserve(items.size());
      for (const PhraseExpr& item : items) ids.push_back(c.compile_phrase(item));
      return ids;
    }
    Id operator()(const PhraseExpr::Text& n) { return c.literal_symbol(n.text); }
    // The Id may be a placeholder; filling replaces the arena entry in place, so patterns that
    // hold the Id need no update.
    Id operator()(const PhraseExpr::Name& n) { return c.resolve(n.name, span); }
    Id operator()(const PhraseExpr::LineHead&) { return c.add(std::make_shared<const yp::Head>()); }
    Id operator()(const PhraseExpr::LineTail&) { return c.add(std::make_shared<const yp::Tail>()); }
    Id operator()(const PhraseExpr::Repeat& n) {
      const Id child = c.compile_phrase(*n.child);
      return c.add(std::make_shared<const yp::Repeat>(child, n.min, n.max));
    }
    Id operator()(const PhraseExpr::Partial& n) {
      const Id child = c.compile_phrase(*n.child);
      return c.add(std::make_shared<const yp::ModeWrapper>(child, yp::MatchMode::Partial));
    }
    Id operator()(const PhraseExpr::Complemental& n) {
      const Id child = c.compile_phrase(*n.child);
      return c.add(std::make_shared<const yp::ModeWrapper>(child, yp::MatchMode::Complemental));
    }
    Id operator()(const PhraseExpr::Sequence& n) {
      return c.add(std::make_shared<const yp::Sequence>(compile_all(n.items)));
    }
    Id operator()(const PhraseExpr::Alternatives& n) {
      return c.add(std::make_shared<const yp::Choice>(compile_all(n.items)));
    }
    Id operator()(const PhraseExpr::Attributed& n) {
      const Id child = c.compile_phrase(*n.child);
      return c.add(std::make_shared<const yp::ConvertLayer>(n.attributes, child));
    }
  };
  return std::visit(Visitor{*this, expr.span}, expr.node);
}

Id Compiler::compile_condition(const ConditionExpr& expr) {
  struct Visitor {
    Compiler& c;
    const SourceSpan& span;
    std::vector<Id> compile_all(const std::vector<ConditionExpr>& items) {
      std::vector<Id> ids;
      ids.reserve(items.size());
      for (const ConditionExpr& item : items) ids.push_back(c.compile_condition(item));
      return ids;
    }
    // Both modes share one flag, which is off while an operand is compiled. Two wrapped operands
    // side by side in an And are accepted, because the flag is back on before the second; one
    // inside the other is refused.
    Id mode_wrapper(const ConditionExpr& child, yp::MatchMode mode) {
      if (!c.partial_allowed_) {
        // A % inside the operand of another % of the same condition.
        c.record(DslError{DslError::Kind::MultiplePartialSymbols, {}}.display(), span);
        // The dummy gives the enclosing pattern a valid Id. The refused operand is not compiled,
        // so names in it are neither looked up nor reserved.
        return c.add(std::make_shared<const yp::DummyParser>());
      }
      c.partial_allowed_ = false;
      const Id inner = c.compile_condition(child);
      // This point is reached only if the flag was true on entry, so setting it to true restores
      // the old state.
      c.partial_allowed_ = true;
      return c.add(std::make_shared<const yp::ModeWrapper>(inner, mode));
    }
    Id operator()(const ConditionExpr::Text& n) { return c.literal_symbol(n.text); }
    Id operator()(const ConditionExpr::Name& n) { return c.resolve(n.name, span); }
    Id operator()(const ConditionExpr::Not& n) {
      const Id child = c.compile_condition(*n.child);
      return c.add(std::make_shared<const yp::LogicalNot>(child));
    }
    Id operator()(const ConditionExpr::And& n) {
      return c.add(std::make_shared<const yp::LogicalAnd>(compile_all(n.items)));
    }
    Id operator()(const ConditionExpr::Or& n) {
      return c.add(std::make_shared<const yp::Choice>(compile_all(n.items)));
    }
    Id operator()(const ConditionExpr::Partial& n) {
      return mode_wrapper(*n.child, yp::MatchMode::Partial);
    }
    Id operator()(const ConditionExpr::Complemental& n) {
      return mode_wrapper(*n.child, yp::MatchMode::Complemental);
    }
  };
  return std::visit(Visitor{*this, expr.span}, expr.node);
}

// The key is an ordered map, so the order in which features were inserted does not matter: equal
// pairs find the same entry.
Id Compiler::class_symbol(const std::map<std::string, std::string>& features) {
  if (const auto it = class_memo_.find(features); it != class_memo_.end()) return it->second;
  auto predicate = std::make_shared<const yp::Class>(features);
  const Id id = add(std::make_shared<const yp::Symbol>(std::move(predicate)));
  class_memo_.emplace(features, id);
  return id;
}

// The first use of a text adds a one-value Enum symbol; later uses return its Id and the arena
// does not grow.
Id Compiler::literal_symbol(const std::string& text) {
  if (const auto it = literal_memo_.find(text); it != literal_memo_.end()) return it->second;
  auto predicate = std::make_shared<const yp::Enum>(std::vector<std::string>{text});
  const Id id = add(std::make_shared<const yp::Symbol>(std::move(predicate)));
  literal_memo_.emplace(text, id);
  return id;
}

// Consumes the compiler: its tables, errors and environment are moved out, so nothing may be
// compiled afterwards.
CompiledRuleSet Compiler::finish() && {
  const auto cyclic = left_recursive_patterns(environment_.arena());
  for (const Named& named : named_patterns_) {
    // Compares the stored pattern rather than the Id, because a filled placeholder and its
    // definition are two Ids for one object.
    if (cyclic.contains(environment_.arena().get(named.id))) {
      record("Left recursion in " + std::string(named.kind) + " '" + named.name + "'", named.span);
    }
  }
  // Undefined names in the order of their first use.
  std::vector<std::pair<std::string, SourceSpan>> undefined;
  for (const auto& [name, pending] : environment_.pending()) {
    undefined.emplace_back(name, pending.span);
  }
  // Equal start positions fall back on the name, which keeps the report independent of the map's
  // iteration order.
  std::sort(undefined.begin(), undefined.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.start, a.first) < std::tie(b.second.start, b.first);
  });
  for (const auto& [name, span] : undefined) {
    record("Variable '" + name + "' is not defined", span);
  }
  // The errors move out here, so every record call has to come before this.
  return CompiledRuleSet{std::move(environment_), std::move(message_table_).take_values(),
                         std::move(phrase_table_).take_values(), std::move(errors_),
                         std::move(pos_converter_)};
}

}  // namespace youjiyougo_dsl
