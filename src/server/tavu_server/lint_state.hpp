// The lint engines the lint routes share: the base Japanese tokenizer over the cached dictionary,
// the linters built at start-up and on first use, each behind its own lock. A fault inside a
// check releases the lock (RAII) and leaves the linter usable for the next request.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "lint/prh_lint/prh_lint.hpp"
#include "lint/zarvi_lint/linter.hpp"

namespace mecab_tokenizer {
class MecabTokenizer;
}

namespace tavu_server {

struct LintRunError {
  enum class Kind { Cancelled, Failed, StaleRules };
  Kind kind;
  std::string text;  // the failure text, or the current session id for StaleRules
};

// The debug form of a framework error: TokenizationFailed(TokenizeError("y")), CheckError("x") …
std::string failure_text(const zarvi_lint::LintError& error);

struct NotationUnifyCheckResult {
  std::vector<zarvi_lint_core::NotationUnifyMatch> matches;
  base::Uuid server_session_id;
};

struct NotationUnifyRegistration {
  std::vector<std::string> registered_rule_ids;  // distinct ids, in order of first occurrence
  base::Uuid server_session_id;
};

class LintState {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  using Result = base::expected<zarvi_lint::CheckOutput, LintRunError>;

  // Materialises the dictionary cache, loads the base tokenizer and builds the start-up linters;
  // an error text ends start-up.
  static base::expected<std::shared_ptr<LintState>, std::string> create();
  ~LintState();

  Result check(const std::vector<std::string>& texts, const Flag& flag);
  Result check_youjiyougo(const std::vector<std::string>& texts, const Flag& flag);
  Result check_law_name(const std::vector<std::string>& texts, const Flag& flag);
  // Never cancelled; every error is Failed.
  Result check_passive_voice(const std::vector<std::string>& texts);

  // Reads the rules file at `path` and installs a new proofreading engine in place of the old
  // one; a failure text leaves the old one. An engine that cannot be built throws.
  base::expected<void, std::string> initialize_prh(const std::string& path);
  // The findings of the installed proofreading rules, in their order.
  base::expected<prh_lint::PrhOutput, LintRunError> check_prh(const std::vector<std::string>& texts,
                                                              const Flag& flag);

  // StaleRules (with the current id) when `expected` names another session; nothing is checked.
  base::expected<NotationUnifyCheckResult, LintRunError> check_notation_unify(
      const std::vector<std::string>& texts, const std::optional<base::Uuid>& expected,
      const Flag& flag);
  // Replaces the whole rule set; a set that cannot be built leaves the old one in force.
  base::expected<NotationUnifyRegistration, LintRunError> register_notation_unify_rules(
      std::vector<zarvi_lint_core::NotationUnifyRule> rules);

  const base::Uuid& server_session_id() const { return session_id_; }

 private:
  struct Engine {
    explicit Engine(zarvi_lint::Linter l) : linter(std::move(l)) {}
    std::mutex mutex;
    zarvi_lint::Linter linter;
  };
  // A linter built on first use; a failed build leaves it empty for the next caller to retry.
  struct LazyEngine {
    std::mutex build_mutex;
    std::unique_ptr<Engine> engine;
  };

  LintState() = default;
  Engine& lazy(LazyEngine& cell, const char* message, const zarvi_lint::LinterConfig& config);
  static Result run(Engine& engine, const std::vector<std::string>& texts, const Flag& flag);

  std::unique_ptr<mecab_tokenizer::MecabTokenizer> base_tokenizer_;
  std::unique_ptr<Engine> main_;
  std::unique_ptr<Engine> youjiyougo_;
  std::unique_ptr<Engine> notation_unify_;
  LazyEngine passive_voice_;
  LazyEngine law_name_;
  // Empty until the first /prh/initialize; held for a whole prh check, only swapped otherwise.
  struct {
    std::mutex mutex;
    std::unique_ptr<zarvi_lint::Linter> linter;
  } prh_;
  base::Uuid session_id_;
};

}  // namespace tavu_server
