// The interface every lint implements and the per-check context handed to its hooks. A store
// calls the hooks of one lint from one thread at a time.
#pragma once

#include <any>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "lint/zarvi_lint_core/document.hpp"
#include "lint/zarvi_lint_core/error.hpp"
#include "lint/zarvi_lint_core/lang.hpp"

namespace zarvi_lint_core {

using HookResult = base::expected<void, LintError>;

// The outputs of one check: lint name to that lint's own output value, in the order the
// entries were first made.
class OutputMap {
 public:
  // The value under `name`, made as T{} when absent. Asking for another type than the one
  // stored is a programming error (std::logic_error).
  template <class T>
  T& get_or_create(std::string_view name) {
    std::any* slot = find(name);
    if (slot == nullptr) slot = &entries_.emplace_back(std::string(name), T{}).second;
    T* value = std::any_cast<T>(slot);
    if (value == nullptr) throw std::logic_error(std::string(name) + " output type");
    return *value;
  }
  // Stores `value` under `name`, dropping what was there.
  template <class T>
  void put(std::string_view name, T value) {
    if (std::any* slot = find(name)) {
      *slot = std::move(value);
    } else {
      entries_.emplace_back(std::string(name), std::move(value));
    }
  }
  // The value under `name` when it holds a T, else null.
  template <class T>
  T* get(std::string_view name) {
    std::any* slot = find(name);
    return slot ? std::any_cast<T>(slot) : nullptr;
  }

  std::any* find(std::string_view name) {
    for (auto& [n, v] : entries_) {
      if (n == name) return &v;
    }
    return nullptr;
  }

  using Entries = std::vector<std::pair<std::string, std::any>>;
  Entries& entries() { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  Entries entries_;
};

struct LintContext {
  OutputMap outputs;
  size_t block_index = 0;          // among all blocks of the document, skipped ones counted
  size_t line_index = 0;           // over the whole document, lines of skipped blocks counted
  size_t char_offset = 0;          // of the current line from the start of its block
  size_t block_count = 0;          // of the document, for lints that keep a record of each block
  const Blocks* blocks = nullptr;  // the document's, held through the walk and its end
  Lang lang = Lang::Ja;
  bool filter_by_lang = false;
  base::CancelFlag cancel;  // the check's, for lints that poll inside a line
};

// A lint. The wants_* answers are read once, when the lint enters a store, and must not change.
// The blocks, lines and tokens a check hands to the hooks stay alive until its check_document_end
// has returned, so a lint may keep references to them instead of copies.
class LintHooks {
 public:
  virtual ~LintHooks() = default;

  // Lives as long as the program; unique within a store and the key of the lint's output.
  virtual std::string_view name() const = 0;
  // Clears what the lint kept from the previous check; called before every check.
  virtual void reset() {}

  virtual bool wants_document() const { return false; }
  virtual bool wants_document_end() const { return false; }
  virtual bool wants_text_block() const { return false; }
  virtual bool wants_text_block_end() const { return false; }
  virtual bool wants_line() const { return false; }
  virtual bool wants_line_end() const { return false; }
  virtual bool wants_token() const { return false; }
  virtual bool wants_token_end() const { return false; }
  // A lint that keeps what it found in each block from one check to the next takes each walked
  // block whole, after the text_block hook, and scans its lines itself.
  virtual bool wants_whole_block() const { return false; }

  virtual HookResult check_document(LintContext&, const Blocks&) { return {}; }
  virtual HookResult check_document_end(LintContext&) { return {}; }
  virtual HookResult check_text_block(LintContext&, const Block&) { return {}; }
  virtual HookResult check_text_block_end(LintContext&) { return {}; }
  virtual HookResult check_line(LintContext&, const Line&) { return {}; }
  virtual HookResult check_line_end(LintContext&) { return {}; }
  virtual HookResult check_token(LintContext&, const Token&) { return {}; }
  virtual HookResult check_token_end(LintContext&) { return {}; }
  // With the context's block_index set; the lint looks at ctx.cancel before each line.
  virtual HookResult check_whole_block(LintContext&, const BlockRef&) { return {}; }
};

}  // namespace zarvi_lint_core
