/*
 * Builds the lint engines and runs checks on them. create() loads one base Japanese tokenizer, and
 * each linter built later takes a share of it. Main, youjiyougo and notation-unify checks lease an
 * engine from a pool for as long as they run; law-name and passive-voice engines are built on
 * first use, and the proofreading linter by initialize_prh. run() locks an engine and maps linter
 * errors to LintRunError; the notation-unify and proofreading checks do that mapping themselves.
 * Notation-unify rules are numbered, and an engine is brought up to the current number when it is
 * leased.
 */
#include "server/tavu_server/lint_state.hpp"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/mecab_tokenizer/dict_cache.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "platform/platform.hpp"

namespace tavu_server {

namespace {

namespace log = base::log;
using zarvi_lint::LinterConfig;
using zarvi_lint_core::LintError;
using zarvi_lint_core::TokenizerError;

constexpr auto kTarget = "tavu_server::lint_state";

// Youjiyougo, notation-unify, law-name and passive-voice are not switched on here, since each runs
// on engines of its own. A flag added here takes effect in all engines of the main pool.
LinterConfig main_config() {
  LinterConfig c;
  c.ng_word = c.unamiously = c.oversight_ja = c.oversight_en = true;
  c.reference_resolver_ja = c.reference_resolver_en = true;
  return c;
}

// Takes a pointer to member, so one helper serves every single-lint engine:
// only(&LinterConfig::law_name) is a default config with law_name set to true.
LinterConfig only(bool LinterConfig::*flag) {
  LinterConfig c;
  c.*flag = true;
  return c;
}

// Used by the pools and by lazy(). The error comes back as text: a pool's builder passes it on,
// while lazy() throws it.
base::expected<zarvi_lint::Linter, std::string> build_linter(
    std::unique_ptr<mecab_tokenizer::MecabTokenizer> ja, const LinterConfig& config) {
  auto en = std::make_unique<english_tokenizer::EnglishTokenizer>(false, true);
  auto linter = zarvi_lint::Linter::create(std::move(ja), std::move(en), config);
  if (!linter) return base::unexpected("Failed to create linter: " + linter.error().message());
  return std::move(*linter);
}

// Throws when no random id can be had; create() catches this and returns it as its own error text.
base::Uuid new_session_id() {
  auto id = platform::random_uuid();
  if (!id) throw std::runtime_error("system random source unavailable");
  return *id;
}

}  // namespace

// Each kind maps to a fixed shape. Texts are quoted through debug_quoted except in the Json case,
// so a caller that matches on the result sees SerdeError(x) but CheckError("x").
std::string failure_text(const LintError& error) {
  switch (error.kind()) {
    case LintError::Kind::Tokenizer: {
      const TokenizerError& t = error.tokenizer_error();
      switch (t.kind()) {
        case TokenizerError::Kind::Load:
          return "TokenizationFailed(LoadError(" + base::debug_quoted(t.text()) + "))";
        case TokenizerError::Kind::Tokenize:
          return "TokenizationFailed(TokenizeError(" + base::debug_quoted(t.text()) + "))";
        case TokenizerError::Kind::CacheLock:
          return "TokenizationFailed(CacheLockError)";
        case TokenizerError::Kind::Cancelled:
          return "Cancelled";
      }
      // Reached only by a tokenizer kind that none of the cases above names; it leaves both
      // switches for the plain message at the end.
      break;
    }
    case LintError::Kind::LanguageNotFound:
      return std::string("LanguageNotFound(") +
             (error.lang() == zarvi_lint_core::Lang::Ja ? "Ja" : "En") + ")";
    case LintError::Kind::Check: {
      const std::string m = error.message();
      constexpr std::string_view prefix = "Check failed: ";
      // The prefix is cut so that it does not appear twice in meaning: "Check failed: x" becomes
      // CheckError("x"). A message without the prefix is quoted whole.
      return "CheckError(" +
             base::debug_quoted(m.starts_with(prefix) ? std::string_view(m).substr(prefix.size())
                                                      : m) +
             ")";
    }
    case LintError::Kind::Json: {
      const std::string m = error.message();
      constexpr std::string_view prefix = "JSON error: ";
      return "SerdeError(" +
             std::string(m.starts_with(prefix) ? std::string_view(m).substr(prefix.size()) : m) +
             ")";
    }
    case LintError::Kind::Cancelled:
      return "Cancelled";
  }
  // Fallback for a kind without a case above, so that the function returns a text on every path.
  return error.message();
}

base::expected<std::shared_ptr<LintState>, std::string> LintState::create() {
  // The constructor is private, so std::make_shared could not call it; plain new inside a member
  // function can.
  std::shared_ptr<LintState> state(new LintState());
  log::info(kTarget, "building base MeCab tokenizer...");
  auto path = mecab_tokenizer::materialize_dictionary_cache();
  if (!path)
    return base::unexpected("Failed to materialize MeCab dictionary cache file: " + path.error());
  auto base = mecab_tokenizer::MecabTokenizer::from_path(path->string());
  if (!base)
    return base::unexpected("Failed to load MeCab tokenizer via mmap: " + base.error().message());
  // Has to be set before any pool starts, because the pool builders below call share() on it.
  state->base_tokenizer_ = std::move(*base);

  // Up to one instance of each pooled linter per core; the first is built now, the others
  // when checks first overlap.
  const size_t limit = std::max(2u, std::thread::hardware_concurrency());
  // The builders hold a plain pointer, not the shared_ptr: the state owns the pools, and a
  // shared_ptr stored inside them would form a cycle that is never freed. The pointer stays valid
  // because the pools are members of the state.
  LintState* self = state.get();
  auto pool = [&](const char* message, LinterConfig config) {
    auto build = [self, message, config,
                  first = true]() mutable -> base::expected<std::unique_ptr<Engine>, std::string> {
      // The message is logged for the build that start() asks for; later builds of the same pool
      // are silent.
      if (first) log::info(kTarget, message);
      first = false;
      auto ja = self->base_tokenizer_->share();
      if (!ja) return base::unexpected("Failed to share MeCab tokenizer: " + ja.error().message());
      auto linter = build_linter(std::move(*ja), config);
      if (!linter) return base::unexpected(linter.error());
      return std::make_unique<Engine>(std::move(*linter));
    };
    // The limit counts per pool. With 8 hardware threads each pool may grow to 8 engines, 24 over
    // the three pools; where hardware_concurrency() reports 0 or 1, the limit is 2.
    return std::make_unique<Pool>(std::move(build), limit);
  };
  state->main_ = pool("initializing zarvi linter...", main_config());
  // Building one engine now makes a bad dictionary or configuration end start-up instead of
  // failing the first request.
  if (auto ok = state->main_->start(); !ok) return base::unexpected(ok.error());
  state->youjiyougo_ = pool("initializing youjiyougo linter...", only(&LinterConfig::youjiyougo));
  if (auto ok = state->youjiyougo_->start(); !ok) return base::unexpected(ok.error());
  state->notation_unify_ =
      pool("initializing notation-unify linter...", only(&LinterConfig::notation_unify_ja));
  if (auto ok = state->notation_unify_->start(); !ok) return base::unexpected(ok.error());

  // The id is made once per state and does not change afterwards, so check_notation_unify can
  // compare against it without a lock.
  try {
    state->session_id_ = new_session_id();
  } catch (const std::exception& e) {
    return base::unexpected(std::string(e.what()));
  }
  log::info(kTarget, "notation-unify server session initialized",
            {{"server_session_id", state->session_id_.text()}});
  log::info(kTarget, "linters initialized");
  return state;
}

// Defined here because the header only forward-declares MecabTokenizer, and destroying its
// unique_ptr needs the complete type. Members go in reverse order of declaration, so the pools are
// destroyed before the base tokenizer.
LintState::~LintState() = default;

// Call once, before the first lease. On failure the counters stay untouched and the pool is empty.
base::expected<void, std::string> LintState::Pool::start() {
  auto engine = build_();
  if (!engine) return base::unexpected(engine.error());
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(*engine));
  built_ = 1;
  return {};
}

// An idle engine is preferred; a new one is built only when none is idle and the limit allows it.
LintState::Pool::Lease LintState::Pool::lease() {
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !idle_.empty() || built_ < limit_; });
    if (!idle_.empty()) return Lease(*this, take_idle());
    // The place is reserved before the lock is released, so that callers building at the same time
    // cannot pass the limit: with a limit of 4 and 3 built, one caller builds and the next one
    // waits.
    ++built_;
  }
  // Built outside the lock: the other instances stay free to lease meanwhile.
  auto engine = build_();
  // A failed build gives its reserved place back and wakes one waiter, which may then try a build
  // itself. Without this the pool would shrink for good, and waiters could sleep although there is
  // room.
  if (!engine) {
    {
      std::lock_guard lock(mutex_);
      --built_;
    }
    freed_.notify_one();
    throw std::runtime_error(engine.error());
  }
  return Lease(*this, std::move(*engine));
}

// Checks only the idle list, so it returns nothing even when the pool could still grow. It may
// wait briefly for the mutex, but not for a running check.
std::optional<LintState::Pool::Lease> LintState::Pool::try_lease() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return std::nullopt;
  return std::optional<Lease>(std::in_place, *this, take_idle());
}

std::unique_ptr<LintState::Engine> LintState::Pool::take_idle() {
  // The one this thread used last, if idle: its tables may still be in this core's cache.
  const auto self = std::this_thread::get_id();
  auto it = std::find_if(idle_.begin(), idle_.end(),
                         [&](const auto& e) { return e->last_thread == self; });
  // Otherwise the last in the list, which is the engine returned most recently. With idle engines
  // A (last used by thread 1) and B (by thread 2), thread 1 gets A and thread 3 gets B. An empty
  // list would make std::prev invalid, hence the precondition.
  if (it == idle_.end()) it = std::prev(idle_.end());
  std::unique_ptr<Engine> engine = std::move(*it);
  idle_.erase(it);
  engine->last_thread = self;
  return engine;
}

LintState::Pool::Lease::~Lease() {
  // A moved-from lease holds no engine and must not put a null pointer into the idle list.
  if (!engine_) return;
  {
    std::lock_guard lock(pool_->mutex_);
    pool_->idle_.push_back(std::move(engine_));
  }
  pool_->freed_.notify_one();
}

// Copies the version and the rules pointer together under the lock, then builds outside it, so
// leases do not hold each other up. If a registration lands in between, the engine gets the older
// number and catches up at its next lease.
void LintState::catch_up(Engine& engine) {
  std::shared_ptr<const std::vector<zarvi_lint_core::NotationUnifyRule>> rules;
  uint64_t version = 0;
  {
    std::lock_guard lock(notation_rules_.mutex);
    version = notation_rules_.version;
    rules = notation_rules_.rules;
  }
  // Before the first registration both numbers are 0, so nothing is built.
  if (engine.rules_version == version) return;
  if (rules) {
    auto set = engine.linter.set_notation_unify_rules(*rules);
    if (!set) throw std::runtime_error(set.error());
  }
  // Set only after the build succeeded; when the call above throws, the old number remains and the
  // next lease tries again.
  engine.rules_version = version;
}

// Notation-unify engines must be leased through here, not straight from the pool, or a check could
// run with outdated rules. If catch_up throws, the lease's destructor still returns the engine.
LintState::Pool::Lease LintState::notation_unify_lease() {
  Pool::Lease engine = notation_unify_->lease();
  catch_up(*engine);
  return engine;
}

LintState::Engine& LintState::lazy(LazyEngine& cell, const char* message,
                                   const LinterConfig& config) {
  // Held during the build, so concurrent first callers wait for one engine instead of building
  // several. The returned reference outlives the lock because a filled cell is not reset.
  std::lock_guard lock(cell.build_mutex);
  if (cell.engine) return *cell.engine;
  log::info(kTarget, message);
  auto ja = base_tokenizer_->share();
  if (!ja) throw std::runtime_error("Failed to share MeCab tokenizer: " + ja.error().message());
  auto linter = build_linter(std::move(*ja), config);
  if (!linter) throw std::runtime_error(linter.error());
  cell.engine = std::make_unique<Engine>(std::move(*linter));
  return *cell.engine;
}

namespace {

LintState::Result run_result(
    base::expected<std::shared_ptr<const zarvi_lint::CheckOutput>, LintError> out,
    const base::CancelFlag& flag) {
  if (out) return std::move(*out);
  // Cancelled is reported as such only to a caller that passed a flag; with an empty one, as from
  // check_passive_voice, it becomes Failed with the text "Cancelled".
  if (out.error().kind() == LintError::Kind::Cancelled && flag) {
    return base::unexpected(LintRunError{LintRunError::Kind::Cancelled, ""});
  }
  return base::unexpected(LintRunError{LintRunError::Kind::Failed, failure_text(out.error())});
}

}  // namespace

LintState::Result LintState::run(Engine& engine, const std::vector<std::string>& texts,
                                 const base::CancelFlag& flag) {
  // A pooled engine is already exclusive to its lease, so this lock matters for the lazy engines,
  // which all requests share: their checks run one after another.
  std::lock_guard lock(engine.mutex);
  return run_result(engine.linter.check_shared_with_cancel(texts, std::nullopt, flag), flag);
}

LintState::Result LintState::run(Engine& engine, std::vector<std::string>&& texts,
                                 const base::CancelFlag& flag) {
  std::lock_guard lock(engine.mutex);
  return run_result(engine.linter.check_shared_taken(std::move(texts), std::nullopt, flag), flag);
}

base::expected<NotationUnifyCheckResult, LintRunError> LintState::check_notation_unify(
    std::vector<std::string>&& texts, const std::optional<base::Uuid>& expected,
    const base::CancelFlag& flag) {
  // Compared before leasing, so a stale client neither waits for an engine nor uses one. Without
  // an expected id the check runs under whatever rules are in force.
  if (expected && !(*expected == session_id_)) {
    return base::unexpected(LintRunError{LintRunError::Kind::StaleRules, session_id_.text()});
  }
  Pool::Lease engine = notation_unify_lease();
  auto out = engine->linter.check_with_cancel(std::move(texts), std::nullopt, flag);
  if (!out) {
    if (out.error().kind() == LintError::Kind::Cancelled) {
      return base::unexpected(LintRunError{LintRunError::Kind::Cancelled, ""});
    }
    return base::unexpected(LintRunError{LintRunError::Kind::Failed, failure_text(out.error())});
  }
  NotationUnifyCheckResult result{{}, session_id_};
  // The output belongs to this call alone, so the matches can be moved out. Without a
  // notation-unify part the match list stays empty.
  if (out->notation_unify) result.matches = std::move(out->notation_unify->matches);
  return result;
}

// The lease must come before the lock on notation_rules_.mutex: notation_unify_lease() takes the
// same mutex in catch_up, and std::mutex is not recursive, so the other order would deadlock.
base::expected<NotationUnifyRegistration, LintRunError> LintState::register_notation_unify_rules(
    std::vector<zarvi_lint_core::NotationUnifyRule> rules) {
  NotationUnifyRegistration registration{{}, session_id_};
  std::unordered_set<std::string> seen;
  for (const auto& rule : rules) {
    // Rules with ids a, b, none, a report a and b. Only the reported list is reduced: the whole
    // rule vector still goes to the linter. The ids are copied here because the rules are moved
    // away below.
    if (rule.id && seen.insert(*rule.id).second)
      registration.registered_rule_ids.push_back(*rule.id);
  }
  // One registration at a time: the set is built on one instance first, so one that does not
  // build changes nothing anywhere; once it is in force, every later lease sees it.
  Pool::Lease engine = notation_unify_lease();
  std::lock_guard lock(notation_rules_.mutex);
  auto shared =
      std::make_shared<const std::vector<zarvi_lint_core::NotationUnifyRule>>(std::move(rules));
  auto set = engine->linter.set_notation_unify_rules(*shared);
  // A set that does not build leaves the instance with the rules in force.
  if (!set) return base::unexpected(LintRunError{LintRunError::Kind::Failed, set.error()});
  // Rules and number change under one lock, so catch_up cannot read a new number with old rules.
  // This engine already holds the set and takes the new number, which spares it a rebuild at its
  // next lease.
  notation_rules_.rules = std::move(shared);
  engine->rules_version = ++notation_rules_.version;
  return registration;
}

LintState::Result LintState::check(const std::vector<std::string>& texts,
                                   const base::CancelFlag& flag) {
  // The temporary lease lives until the end of the full expression, so the engine returns to the
  // pool only after run() has finished. The other pooled checks rely on this too.
  return run(*main_->lease(), texts, flag);
}

LintState::Result LintState::check_youjiyougo(const std::vector<std::string>& texts,
                                              const base::CancelFlag& flag) {
  return run(*youjiyougo_->lease(), texts, flag);
}

LintState::Result LintState::check_taken(std::vector<std::string>&& texts,
                                         const base::CancelFlag& flag) {
  return run(*main_->lease(), std::move(texts), flag);
}

LintState::Result LintState::check_youjiyougo_taken(std::vector<std::string>&& texts,
                                                    const base::CancelFlag& flag) {
  return run(*youjiyougo_->lease(), std::move(texts), flag);
}

// An empty optional means that nothing ran, which differs from a Result holding an error. The
// texts are untouched then, so the caller can still pass them to check() or check_taken().
std::optional<LintState::Result> LintState::check_if_idle(const std::vector<std::string>& texts,
                                                          const base::CancelFlag& flag) {
  auto engine = main_->try_lease();
  if (!engine) return std::nullopt;
  return run(**engine, texts, flag);
}

std::optional<LintState::Result> LintState::check_youjiyougo_if_idle(
    const std::vector<std::string>& texts, const base::CancelFlag& flag) {
  auto engine = youjiyougo_->try_lease();
  if (!engine) return std::nullopt;
  return run(**engine, texts, flag);
}

LintState::Result LintState::check_law_name(std::vector<std::string>&& texts,
                                            const base::CancelFlag& flag) {
  return run(lazy(law_name_, "initializing law-name linter...", only(&LinterConfig::law_name)),
             std::move(texts), flag);
}

LintState::Result LintState::check_passive_voice(std::vector<std::string>&& texts) {
  return run(lazy(passive_voice_, "initializing passive-voice (debug) linter...",
                  only(&LinterConfig::passive_voice)),
             std::move(texts), {});
}

// Everything that can fail happens before the swap, so the installed linter keeps serving until
// the new one is complete. An unreadable rules file is returned as an error; later failures throw.
base::expected<void, std::string> LintState::initialize_prh(const std::string& path) {
  auto rules = prh_lint::load_proofread_rules(path);
  if (!rules) return base::unexpected(rules.error());
  auto ja = base_tokenizer_->share();
  if (!ja) throw std::runtime_error("Failed to share MeCab tokenizer");
  auto lint = prh_lint::PrhLint::create(std::move(rules->rules));
  if (!lint) throw std::runtime_error(lint.error().message());
  auto linter = std::make_unique<zarvi_lint::Linter>(
      std::move(*ja), std::make_unique<english_tokenizer::EnglishTokenizer>(false, true));
  linter->register_lint(std::move(*lint), zarvi_lint_core::Lang::Ja);
  {
    // Waits for a running check_prh, which holds this mutex throughout. After the swap the local
    // variable owns the old linter, which is therefore destroyed after the lock is released.
    std::lock_guard lock(prh_.mutex);
    prh_.linter.swap(linter);
  }
  log::info(kTarget, "prh linter initialized from " + path);
  return {};
}

base::expected<prh_lint::PrhOutput, LintRunError> LintState::check_prh(
    std::vector<std::string>&& texts, const base::CancelFlag& flag) {
  std::lock_guard lock(prh_.mutex);
  if (!prh_.linter) {
    return base::unexpected(LintRunError{
        LintRunError::Kind::Failed, "Prh linter not initialized. Call /prh/initialize first."});
  }
  // Read from the store results: the fold knows only the built-in lints.
  auto results = prh_.linter->run_stores(texts, std::nullopt, flag, texts);
  if (!results) {
    if (results.error().kind() == LintError::Kind::Cancelled) {
      return base::unexpected(LintRunError{LintRunError::Kind::Cancelled, ""});
    }
    return base::unexpected(
        LintRunError{LintRunError::Kind::Failed, failure_text(results.error())});
  }
  // No store results, or none under the name "PrhLint", count as no findings rather than as an
  // error.
  if (results->empty()) return prh_lint::PrhOutput{};
  auto* findings = results->front().second.outputs.get<prh_lint::PrhOutput>("PrhLint");
  return findings ? std::move(*findings) : prh_lint::PrhOutput{};
}

}  // namespace tavu_server
