/*
 * Keeps the names of one compilation and the arena their Ids point into. A failed lookup is
 * followed by reserve, which parks a dummy pattern under the name; define later puts the real
 * pattern in that entry and records the name in its scope. Pending names carry no scope, so the
 * first definition of the name in any scope fills the placeholder.
 */
#include "lint/youjiyougo_dsl/environment.hpp"

#include <atomic>
#include <memory>

#include "lint/youjiyougo_parser/patterns.hpp"

namespace youjiyougo_dsl {

// Relaxed order is enough because only distinct values matter. The cast keeps the low 32 bits, so
// ids repeat after 2^32 calls.
uint32_t next_arena_id() {
  static std::atomic<uint64_t> counter{0};
  return static_cast<uint32_t>(counter.fetch_add(1, std::memory_order_relaxed));
}

std::string NameScope::text() const {
  if (kind == Kind::Global) return "Global";
  return "Local(" + std::to_string(index) + ")";
}

Arena Environment::take_arena() {
  Arena taken = std::move(arena_);
  arena_ = Arena(taken.id());
  return taken;
}

NameScope Environment::open_local_scope(std::optional<std::string> label) {
  locals_.emplace_back();
  local_names_.push_back(std::move(label));
  return NameScope::local(locals_.size() - 1);
}

std::optional<Id> Environment::lookup(const NameScope& scope, std::string_view name) const {
  if (const auto it = pending_.find(name); it != pending_.end()) return it->second.id;
  if (scope.kind == NameScope::Kind::Local && scope.index < locals_.size()) {
    const Names& local = locals_[scope.index];
    if (const auto it = local.find(name); it != local.end()) return it->second;
  }
  if (const auto it = globals_.find(name); it != globals_.end()) return it->second;
  return std::nullopt;
}

// Overwrites an existing pending entry, which would orphan its placeholder, so call it only after
// lookup failed.
Id Environment::reserve(const std::string& name, const SourceSpan& span) {
  const Id id = arena_.add(std::make_shared<youjiyougo_parser::DummyParser>());
  pending_[name] = PendingName{id, span};
  return id;
}

base::expected<void, DslError> Environment::define(const NameScope& scope, const std::string& name,
                                                   Id id) {
  if (const auto it = pending_.find(name); it != pending_.end()) {
    // Copied first, since erasing invalidates the iterator. The name stops being pending even if a
    // check below fails.
    const Id placeholder = it->second.id;
    pending_.erase(it);
    if (!arena_.contains(id) || !arena_.contains(placeholder)) {
      return base::unexpected(DslError::environment("Parser not found in arena"));
    }
    arena_.replace(placeholder, arena_.handle(id));
  }
  Names* target = &globals_;
  std::string label = "Global";
  if (scope.kind == NameScope::Kind::Local) {
    if (scope.index >= locals_.size()) {
      return base::unexpected(DslError::environment("Local scope index out of bounds"));
    }
    target = &locals_[scope.index];
    label = local_names_[scope.index] ? *local_names_[scope.index] : scope.text();
  }
  // emplace keeps the existing entry, so the first definition wins.
  if (!target->emplace(name, id).second) {
    return base::unexpected(
        DslError::environment("Variable " + name + " already exists in " + label));
  }
  return {};
}

}  // namespace youjiyougo_dsl
