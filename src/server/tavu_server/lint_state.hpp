// The lint engines the lint routes share: the base Japanese tokenizer over the cached dictionary,
// the linters built at start-up and on first use. The main, term-usage and notation-unify
// linters are small pools of instances over the one dictionary (read-only after start-up but for
// their caches), so that checks run side by side; the others sit behind one lock each. A fault
// inside a check releases the instance (RAII) and leaves it usable for the next request.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.hpp"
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
  // The linter's memo of the check, shared rather than copied: a long text's findings are held
  // once while the answer is written.
  using Result = base::expected<std::shared_ptr<const zarvi_lint::CheckOutput>, LintRunError>;

  // Materialises the dictionary cache, loads the base tokenizer and builds the start-up linters;
  // an error text ends start-up.
  static base::expected<std::shared_ptr<LintState>, std::string> create();
  ~LintState();

  Result check(const std::vector<std::string>& texts, const base::CancelFlag& flag);
  Result check_youjiyougo(const std::vector<std::string>& texts, const base::CancelFlag& flag);
  // The same checks of texts that the caller gives up: a long one moves into the check instead
  // of being copied.
  Result check_taken(std::vector<std::string>&& texts, const base::CancelFlag& flag);
  Result check_youjiyougo_taken(std::vector<std::string>&& texts, const base::CancelFlag& flag);
  // The same checks run at once by an idle linter instance, for a caller to which a wait or a
  // thread hop costs more than a small check: none when every instance is leased.
  std::optional<Result> check_if_idle(const std::vector<std::string>& texts,
                                      const base::CancelFlag& flag);
  std::optional<Result> check_youjiyougo_if_idle(const std::vector<std::string>& texts,
                                                 const base::CancelFlag& flag);
  // These checks take the texts too.
  Result check_law_name(std::vector<std::string>&& texts, const base::CancelFlag& flag);
  // Never cancelled; every error is Failed.
  Result check_passive_voice(std::vector<std::string>&& texts);

  // Reads the rules file at `path` and installs a new proofreading engine in place of the old
  // one; a failure text leaves the old one. An engine that cannot be built throws.
  base::expected<void, std::string> initialize_prh(const std::string& path);
  // The findings of the installed proofreading rules, in their order. Takes the texts.
  base::expected<prh_lint::PrhOutput, LintRunError> check_prh(std::vector<std::string>&& texts,
                                                              const base::CancelFlag& flag);

  // StaleRules (with the current id) when `expected` names another session; nothing is checked.
  // Takes the texts.
  base::expected<NotationUnifyCheckResult, LintRunError> check_notation_unify(
      std::vector<std::string>&& texts, const std::optional<base::Uuid>& expected,
      const base::CancelFlag& flag);
  // Replaces the whole rule set; a set that cannot be built leaves the old one in force.
  base::expected<NotationUnifyRegistration, LintRunError> register_notation_unify_rules(
      std::vector<zarvi_lint_core::NotationUnifyRule> rules);

  const base::Uuid& server_session_id() const { return session_id_; }

 private:
  struct Engine {
    explicit Engine(zarvi_lint::Linter l) : linter(std::move(l)) {}
    std::mutex mutex;
    zarvi_lint::Linter linter;
    uint64_t rules_version = 0;   // of the notation-unify rules it holds (its pool's numbering)
    std::thread::id last_thread;  // that leased it last
  };
  // A linter built on first use; a failed build leaves it empty for the next caller to retry.
  struct LazyEngine {
    std::mutex build_mutex;
    std::unique_ptr<Engine> engine;
  };

  // Interchangeable linters of one configuration. A check leases one that no other check uses;
  // when every one is leased and fewer than the limit exist, another is built for it, so checks
  // run side by side and a long one holds only its own.
  class Pool {
   public:
    using Build = std::function<base::expected<std::unique_ptr<Engine>, std::string>()>;
    // The engine goes back to the pool when the lease ends.
    class Lease {
     public:
      Lease(Pool& pool, std::unique_ptr<Engine> engine)
          : pool_(&pool), engine_(std::move(engine)) {}
      Lease(Lease&& other) noexcept = default;
      Lease& operator=(Lease&&) = delete;
      ~Lease();
      Engine& operator*() const { return *engine_; }
      Engine* operator->() const { return engine_.get(); }

     private:
      Pool* pool_;
      std::unique_ptr<Engine> engine_;
    };

    Pool(Build build, size_t limit) : build_(std::move(build)), limit_(limit) {}
    // Builds the first engine; its error text ends start-up.
    base::expected<void, std::string> start();
    // Waits while every engine is leased and the limit is reached. A failed build throws.
    Lease lease();
    // An idle engine, never waiting nor building one; none when every engine is leased.
    std::optional<Lease> try_lease();

   private:
    // Under the lock, with one engine idle at least.
    std::unique_ptr<Engine> take_idle();

    Build build_;
    size_t limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Engine>> idle_;
    size_t built_ = 0;
  };

  // The notation-unify rules in force, numbered; each engine of the pool catches up with them
  // when it is leased, so a registration reaches every linter instance at once.
  struct NotationRules {
    std::mutex mutex;  // held for a whole registration, briefly by each lease
    uint64_t version = 0;
    std::shared_ptr<const std::vector<zarvi_lint_core::NotationUnifyRule>> rules;
  };

  LintState() = default;
  Engine& lazy(LazyEngine& cell, const char* message, const zarvi_lint::LinterConfig& config);
  static Result run(Engine& engine, const std::vector<std::string>& texts,
                    const base::CancelFlag& flag);
  static Result run(Engine& engine, std::vector<std::string>&& texts, const base::CancelFlag& flag);
  Pool::Lease notation_unify_lease();
  // Makes the engine hold the rules in force; a set that worked once builds again.
  void catch_up(Engine& engine);

  std::unique_ptr<mecab_tokenizer::MecabTokenizer> base_tokenizer_;
  std::unique_ptr<Pool> main_;
  std::unique_ptr<Pool> youjiyougo_;
  std::unique_ptr<Pool> notation_unify_;
  NotationRules notation_rules_;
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
