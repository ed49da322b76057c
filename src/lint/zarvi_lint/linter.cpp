/*
 * Runs a Japanese and an English store of lints over a list of texts and folds their named,
 * type-erased outputs into one result. The check functions all lead to check_shared, which looks
 * in the memo first, then has run_stores detect languages and run the stores, and lastly has
 * fold_outputs merge and filter what they found. The stores, the memo and the language masks of
 * the last run live on between checks. Cancellation is polled before the memo lookup, after
 * language detection and between the two stores.
 */
#include "lint/zarvi_lint/linter.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/log.hpp"
#include "lint/law_name_lint/law_name_lint.hpp"
#include "lint/notation_unify/notation_unify.hpp"
#include "lint/reference_resolver/en_resolver.hpp"
#include "lint/reference_resolver/ja_resolver.hpp"
#include "lint/voice_lint/voice_lints.hpp"
#include "lint/word_lint/ngword.hpp"
#include "lint/word_lint/ngword_en.hpp"
#include "lint/word_lint/oversight.hpp"
#include "lint/word_lint/unamiously.hpp"
#include "lint/youjiyougo/youjiyougo_lint.hpp"
#include "lint/zarvi_lint_core/language.hpp"

namespace zarvi_lint {
namespace {

namespace core = zarvi_lint_core;

constexpr std::string_view kTarget = "zarvi_lint";

// Opens an INFO span of this target and makes it current for the scope.
class TraceScope {
 public:
  TraceScope(std::string_view name, base::log::Fields fields)
      : span_(base::log::Span::open(base::log::Level::Info, kTarget, name, std::move(fields))) {
    // A span that tests false has nothing to make current, so scope_ stays empty.
    if (span_) scope_.emplace(span_.ref());
  }

 private:
  // Must stay declared before scope_: members are destroyed in reverse order, so the scope ends
  // while the span it refers to still exists.
  base::log::Span span_;
  std::optional<base::log::SpanScope> scope_;
};

base::log::Fields lang_field(std::optional<Lang> lang) {
  return {{"lang", core::lang_debug(lang)}};
}

// The pointer form of any_cast gives null on a wrong type instead of throwing std::bad_any_cast,
// so the mismatch can be raised as a logic_error with the caller's message. The reference points
// into `value`, which lets callers move the content out.
template <class T>
T& typed(std::any& value, std::string_view message) {
  T* p = std::any_cast<T>(&value);
  if (p == nullptr) throw std::logic_error(std::string(message));
  return *p;
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  // Moves the elements but not the vector: `from` keeps its length with moved-from items, so it
  // must not be read afterwards.
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Shares its name with the vector overload so that the fold in merge can call append on either
// kind of list.
void append(core::LintList& to, const core::LintList& from) { to.append(from); }

// An output whose lists are all empty is dropped; else it becomes the member or its items are
// appended to the member's.
template <class T, class... Lists>
void merge(std::optional<T>& member, std::any& value, std::string_view type_message,
           Lists... lists) {
  // With two lists, as for reference_resolver: a Japanese output holding just undefined_referrers
  // becomes the member, then an English one holding just definitions is appended list by list, the
  // empty list adding nothing.
  T& out = typed<T>(value, type_message);
  // The && fold drops an output when every given list is empty; a single item in one of them keeps
  // it.
  if (((out.*lists).empty() && ...)) return;
  if (!member) {
    // The first output kept moves over whole, including fields outside `lists`; later ones add
    // their lists alone.
    member = std::move(out);
    return;
  }
  (append((*member).*lists, out.*lists), ...);
}

// The name picks both the member and the type that the value must hold, so a lint has to put its
// output under one of these names with the matching type.
void fold_entry(CheckOutput& o, const std::string& name, std::any& value) {
  if (name == "document") {
    auto& doc = typed<core::Document>(value, "document output type");
    // The first document wins and a later one is not merged into it, though its type is still
    // checked.
    if (!o.document) o.document = std::move(doc);
  } else if (name == "ng_word" || name == "ngword_en") {
    // Two lint names share this member, so findings of both end up in one list, in the order in
    // which the entries are folded.
    merge(o.ng_word, value, "ng_word output type", &core::NgWordOutput::lints);
  } else if (name == "unamiously") {
    merge(o.unamiously, value, "unamiously output type",
          &core::InconsistencyOutput::inconsisitencies);
  } else if (name == "oversight") {
    merge(o.oversight, value, "oversight output type",
          &core::InconsistencyOutput::inconsisitencies);
  } else if (name == "reference_resolver") {
    // Both lists are named, so an output with undefined referrers but no definitions is still
    // kept.
    merge(o.reference_resolver, value, "reference_resolver output type",
          &core::ReferenceResolverOutput::definitions,
          &core::ReferenceResolverOutput::undefined_referrers);
  } else if (name == "youjiyougo") {
    merge(o.youjiyougo, value, "youjiyougo output type", &core::YoujiYougoOutput::lints);
  } else if (name == "notation_unify") {
    merge(o.notation_unify, value, "notation_unify output type",
          &core::NotationUnifyOutput::matches);
  } else if (name == "passive_voice") {
    merge(o.passive_voice, value, "passive_voice output type", &core::VoiceLintOutput::lints);
  } else if (name == "active_voice") {
    merge(o.active_voice, value, "active_voice output type", &core::VoiceLintOutput::lints);
  } else if (name == "law_name") {
    merge(o.law_name, value, "law_name output type", &core::LawNameOutput::suggestions);
  } else {
    // A new lint that leaves an output needs a branch above and a CheckOutput member, or each
    // check in which it does so ends here.
    throw std::logic_error("Unknown lint result: " + name);
  }
}

// Drops the unamiously groups of which one occurrence lies within an oversight occurrence.
void filter_overlaps(CheckOutput& o) {
  // Nothing to drop: the oversight spans need not be gathered and sorted.
  if (!o.unamiously || !o.oversight || o.unamiously->inconsisitencies.empty()) return;
  // Spans from both languages can be in here, as the oversight member has already been merged
  // across stores.
  std::vector<core::Span> covering;
  for (const auto& group : o.oversight->inconsisitencies) {
    for (const auto& item : group.items) {
      covering.insert(covering.end(), item.spans.begin(), item.spans.end());
    }
  }
  // Sorted, with the largest end so far within each block: a span is covered when some covering
  // span of its block starts at or before it and reaches its end, which one lookup tells.
  std::sort(covering.begin(), covering.end());
  // For the sorted spans {0, 0, 10}, {0, 2, 4}, {1, 0, 3}, given as block, start, end, reach is
  // 10, 10, 3: the second keeps the larger end of the first, and the new block starts afresh.
  std::vector<size_t> reach(covering.size());
  for (size_t i = 0; i < covering.size(); ++i) {
    const bool same_block = i > 0 && covering[i - 1].block == covering[i].block;
    reach[i] = same_block ? std::max(reach[i - 1], covering[i].end) : covering[i].end;
  }
  // With those same spans, s = {0, 3, 9} finds {0, 2, 4}, whose own end is too small, but its
  // reach of 10 shows that {0, 0, 10} covers s.
  const auto covered = [&](const core::Span& s) {
    const auto after = std::upper_bound(
        covering.begin(), covering.end(), s, [](const core::Span& a, const core::Span& c) {
          // The end takes no part in the comparison, so a covering span that starts exactly where
          // s does is still before the result, and a span equal to s covers it.
          return a.block < c.block || (a.block == c.block && a.start < c.start);
        });
    // Either there are no covering spans or all of them sort after s; without this return the
    // index below would wrap around.
    if (after == covering.begin()) return false;
    const size_t i = static_cast<size_t>(after - covering.begin()) - 1;
    // The span found can belong to an earlier block when none in the block of s starts early
    // enough, so the block has to be compared before reach means anything.
    return covering[i].block == s.block && reach[i] >= s.end;
  };
  // One covered span in one item erases the whole group. The member itself stays present even if
  // no group is left, unlike in merge, where an empty output leaves it absent.
  std::erase_if(o.unamiously->inconsisitencies, [&](const core::Inconsistency& group) {
    return std::any_of(group.items.begin(), group.items.end(), [&](const auto& item) {
      return std::any_of(item.spans.begin(), item.spans.end(), covered);
    });
  });
}

}  // namespace

// Takes the results by value because the lists are moved out of them. The order of `results`
// decides the order of the findings and which document is kept.
CheckOutput fold_outputs(std::vector<std::pair<Lang, StoreResult>> results) {
  CheckOutput out;
  for (auto& [lang, result] : results) {
    for (auto& [name, value] : result.outputs.entries()) fold_entry(out, name, value);
    // The document held beside the outputs is used when no entry named "document", here or in an
    // earlier result, has already filled the member.
    if (result.document && !out.document) out.document = std::move(result.document);
  }
  // Must come after the loop: an oversight group folded late can still cover an unamiously span
  // folded earlier.
  filter_overlaps(out);
  return out;
}

Linter::Linter(std::unique_ptr<Tokenizer> ja_tokenizer, std::unique_ptr<Tokenizer> en_tokenizer)
    : Linter(std::move(ja_tokenizer), std::move(en_tokenizer), false) {}

Linter::Linter(std::unique_ptr<Tokenizer> ja_tokenizer, std::unique_ptr<Tokenizer> en_tokenizer,
               bool output_document)
    : ja_store_(std::move(ja_tokenizer), Lang::Ja, output_document),
      en_store_(std::move(en_tokenizer), Lang::En, output_document) {}

// Registration order, which is also the order in which each hook reaches the lints: Japanese
// store ng_word, oversight, unamiously, reference_resolver, youjiyougo, notation_unify,
// passive_voice, active_voice, law_name; English store ng_word, ngword_en, oversight,
// reference_resolver, notation_unify. Each lint family adds its step here as it lands.
base::expected<Linter, LintError> Linter::create(std::unique_ptr<Tokenizer> ja_tokenizer,
                                                 std::unique_ptr<Tokenizer> en_tokenizer,
                                                 const LinterConfig& config) {
  TraceScope trace("create", {{"config", debug_string(config)}});
  base::log::info(kTarget, "Creating linter");
  // The tokenizers are handed over here, so when a later step fails they are destroyed along with
  // this local and the lints registered so far.
  Linter linter(std::move(ja_tokenizer), std::move(en_tokenizer), config.output_document);
  if (config.ng_word) {
    // The store takes ownership of its lint, so each language needs an instance of its own.
    for (Lang lang : {Lang::Ja, Lang::En}) {
      auto ng_word = word_lint::NgWordLint::create();
      if (!ng_word) return base::unexpected(std::move(ng_word).error());
      linter.register_lint(std::move(*ng_word), lang);
    }
    // The ng_word switch brings this lint along, and fold_entry puts its findings into the ng_word
    // member as well.
    linter.register_lint(std::make_unique<word_lint::NgWordEnLint>(), Lang::En);
  }
  if (config.oversight_ja) {
    auto lint = word_lint::OversightLint::create(Lang::Ja);
    if (!lint) return base::unexpected(std::move(lint).error());
    linter.register_lint(std::move(*lint), Lang::Ja);
  }
  if (config.unamiously) {
    // The ignore rules are read here alone, so they have no effect while unamiously is off.
    auto lint = word_lint::UnamiouslyLint::create(config.ignore_text_rule);
    if (!lint) return base::unexpected(std::move(lint).error());
    linter.register_lint(std::move(*lint), Lang::Ja);
  }
  if (config.reference_resolver_ja) {
    linter.register_lint(std::make_unique<reference_resolver::ja::JaReferenceResolver>(), Lang::Ja);
  }
  if (config.oversight_en) {
    auto lint = word_lint::OversightLint::create(Lang::En);
    if (!lint) return base::unexpected(std::move(lint).error());
    linter.register_lint(std::move(*lint), Lang::En);
  }
  if (config.reference_resolver_en) {
    linter.register_lint(std::make_unique<reference_resolver::en::EnReferenceResolver>(), Lang::En);
  }
  if (config.youjiyougo) {
    // Here create yields the lint itself rather than an expected, so there is no error to pass on.
    linter.register_lint(youjiyougo::YoujiYougoLint::create(), Lang::Ja);
  }
  using notation_unify::NotationUnifyLint;
  if (config.notation_unify_ja) {
    // The same match kind as in set_notation_unify_rules, so that swapping the rules at run time
    // does not change how they match.
    auto lint = NotationUnifyLint::create(config.notation_unify_rules_ja,
                                          aho_corasick::MatchKind::standard);
    if (!lint) return base::unexpected(std::move(lint).error());
    linter.register_lint(std::move(*lint), Lang::Ja);
  }
  if (config.notation_unify_en) {
    // By the usual meaning of this match kind, of two patterns that start at the same place the
    // longer is taken: "e-mail address" rather than "e-mail".
    auto lint = NotationUnifyLint::create(config.notation_unify_rules_en,
                                          aho_corasick::MatchKind::leftmost_longest);
    if (!lint) return base::unexpected(std::move(lint).error());
    linter.register_lint(std::move(*lint), Lang::En);
  }
  if (config.passive_voice) {
    // The aggressive flag is just an argument of this lint and switches nothing on by itself.
    linter.register_lint(
        std::make_unique<voice_lint::PassiveVoiceLint>(config.passive_voice_aggressive), Lang::Ja);
  }
  if (config.active_voice) {
    linter.register_lint(std::make_unique<voice_lint::ActiveVoiceLint>(), Lang::Ja);
  }
  if (config.law_name) {
    auto law_name = law_name_lint::LawNameLint::create();
    if (!law_name) return base::unexpected(std::move(law_name).error());
    linter.register_lint(std::move(*law_name), Lang::Ja);
  }
  return linter;
}

base::expected<void, std::string> Linter::set_notation_unify_rules(
    std::vector<zarvi_lint_core::NotationUnifyRule> rules) {
  // Built before anything is replaced, so a failure returns with the registered lint and the memo
  // as they were.
  auto lint = notation_unify::NotationUnifyLint::create(std::move(rules),
                                                        aho_corasick::MatchKind::standard);
  if (!lint) return base::unexpected(lint.error().message());
  register_lint(std::move(*lint), Lang::Ja);
  // The memo is keyed by texts and language, not by rules, so without this the same texts would be
  // answered with findings of the old rules. The remembered language masks do not depend on the
  // rules and can stay.
  last_check_.reset();
  return {};
}

void Linter::register_lint(std::unique_ptr<LintHooks> lint, Lang lang) {
  (lang == Lang::Ja ? ja_store_ : en_store_).insert(std::move(lint));
}

base::expected<CheckOutput, LintError> Linter::check(std::span<const std::string> texts,
                                                     std::optional<Lang> lang) {
  TraceScope trace("check", lang_field(lang));
  // Nothing outside holds this fresh flag, so no caller can set it during the check.
  return check_with_cancel(texts, lang, base::CancelFlag());
}

base::expected<CheckOutput, LintError> Linter::check_with_cancel(std::span<const std::string> texts,
                                                                 std::optional<Lang> lang,
                                                                 const base::CancelFlag& cancel) {
  TraceScope trace("check_with_cancel", lang_field(lang));
  auto shared = check_shared_with_cancel(texts, lang, cancel);
  if (!shared) return base::unexpected(std::move(shared).error());
  // Copies the output out, so the caller may change its own value while the memo stays as it was.
  return CheckOutput(**shared);
}

base::expected<CheckOutput, LintError> Linter::check_with_cancel(std::vector<std::string>&& texts,
                                                                 std::optional<Lang> lang,
                                                                 const base::CancelFlag& cancel) {
  TraceScope trace("check_with_cancel", lang_field(lang));
  // The texts go on as an rvalue, which allows the parses to take the strings instead of copying
  // them.
  auto shared = check_shared_taken(std::move(texts), lang, cancel);
  if (!shared) return base::unexpected(std::move(shared).error());
  return CheckOutput(**shared);
}

base::expected<std::shared_ptr<const CheckOutput>, LintError> Linter::check_shared_taken(
    std::vector<std::string>&& texts, std::optional<Lang> lang, const base::CancelFlag& cancel) {
  TraceScope trace("check_shared_with_cancel", lang_field(lang));
  // Very many texts are held through the check in one buffer, which their blocks point into.
  if (texts.size() > core::kMostKeptTexts && core::PackedTexts::fits(texts)) {
    const core::Texts packed(std::make_shared<const core::PackedTexts>(std::move(texts)));
    // The strings have moved into the packed buffer, so there is nothing left for the parses to
    // take and `take` is empty.
    return check_shared(packed, {}, lang, cancel);
  }
  // A reader grows a list of very many texts by doubling: it is held through the check at its
  // size.
  if (texts.size() > core::kMostKeptTexts) texts.shrink_to_fit();
  // The same vector goes in twice, as the texts to read and as the strings to take. The keys and
  // language masks therefore have to be computed before a store runs, as a taken string no longer
  // holds its text.
  return check_shared(texts, texts, lang, cancel);
}

base::expected<std::shared_ptr<const CheckOutput>, LintError> Linter::check_shared_with_cancel(
    std::span<const std::string> texts, std::optional<Lang> lang, const base::CancelFlag& cancel) {
  TraceScope trace("check_shared_with_cancel", lang_field(lang));
  // Lent texts must stay intact for the caller, so the parses are given nothing to take.
  return check_shared(texts, {}, lang, cancel);
}

base::expected<std::shared_ptr<const CheckOutput>, LintError> Linter::check_shared(
    const core::Texts& texts, std::span<std::string> take, std::optional<Lang> lang,
    const base::CancelFlag& cancel) {
  base::log::info(kTarget, "Start checking");
  // Comes before the memo lookup, so a check that is already cancelled fails even if the memo
  // could answer it, and the memo survives.
  if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
  // The memo holds no check of very many texts: their keys are not listed, only computed where
  // each is looked for.
  std::vector<core::TextKey> keys;
  if (texts.size() <= core::kMostKeptTexts) {
    keys.reserve(texts.size());
    texts.each([&](std::string_view text) { keys.push_back(core::text_key(text)); });
  }
  // The count has to match as well as the keys: for very many texts `keys` is empty and would
  // otherwise equal the keys of a remembered check of no texts.
  if (last_check_ && last_check_->lang == lang && last_check_->text_keys.size() == texts.size() &&
      last_check_->text_keys == keys) {
    return last_check_->output;
  }
  // The last output is not held while another check runs beside it.
  last_check_.reset();
  // `keys` is lent here and moved into the memo further down, so the move has to wait until the
  // stores are done. If the run fails, the memo stays empty.
  auto results = run_stores(texts, lang, cancel, take, keys);
  if (!results) return base::unexpected(std::move(results).error());
  auto output = std::make_shared<const CheckOutput>(fold_outputs(std::move(*results)));
  // Kept for a repeated check of texts up to kMemoTextBytes in all: a long text's findings are
  // not held past its request.
  size_t bytes = 0;
  // With very many texts `keys` is empty and the sum is 0, which is why the condition below tests
  // the count too.
  for (const core::TextKey& key : keys) bytes += key.length;
  // The limit is inclusive: 4 << 20 is 4194304, so two texts of 2097152 each are remembered and
  // one byte more is not.
  if (bytes <= kMemoTextBytes && texts.size() <= core::kMostKeptTexts) {
    last_check_ = LastCheck{std::move(keys), lang, output};
  }
  return output;
}

base::expected<std::vector<std::pair<Lang, StoreResult>>, LintError> Linter::run_stores(
    const core::Texts& texts, std::optional<Lang> lang, const base::CancelFlag& cancel,
    std::span<std::string> take, std::span<const core::TextKey> keys) {
  std::vector<core::LangMask> masks;
  masks.reserve(texts.size());
  // The union of all masks, which picks the stores when no language is given.
  core::LangMask present = 0;
  std::vector<std::pair<core::TextKey, core::LangMask>> known;
  // Very many texts are not looked for again: their list, and their entries in the cache of
  // masks, would cost more than their bytes.
  const bool remember = texts.size() <= core::kMostKeptTexts;
  if (remember) known.reserve(texts.size());
  // A text of the last run is looked for near the place after the previous one found.
  size_t cursor = 0;
  constexpr size_t kWindow = 8;
  for (size_t i = 0; i < texts.size(); ++i) {
    // `keys` is empty for very many texts and when run_stores is called without it; the key is
    // then computed here, while the text is still untouched.
    const core::TextKey key = i < keys.size() ? keys[i] : core::text_key(texts[i]);
    const size_t end = std::min(last_masks_.size(), cursor + kWindow);
    // Say the last run had A, B, C, D and this one has A, C, D. A is found at 0 and the cursor
    // moves to 1, C is found at 2 within the window, and D at 3 on the first try.
    size_t j = cursor;
    while (j < end && !(last_masks_[j].first == key)) ++j;
    core::LangMask mask;
    if (j < end) {
      mask = last_masks_[j].second;
      cursor = j + 1;
    } else {
      // A miss leaves the cursor where it is, so a text inserted in the middle does not lose the
      // place of those after it.
      mask = core::detect_language_cached(texts[i], key, remember);
    }
    masks.push_back(mask);
    if (remember) known.emplace_back(key, mask);
    present |= mask;
  }
  // Done before the cancel test, so a run cancelled here still leaves its masks for the next one.
  // With very many texts `known` is empty and the old list is cleared.
  last_masks_ = std::move(known);
  if (cancel.cancelled()) return base::unexpected(LintError::cancelled());

  // A given language decides alone, whatever was detected; the store is run even for an empty
  // list.
  const bool run_ja = lang ? *lang == Lang::Ja : core::mask_contains(present, Lang::Ja);
  const bool run_en = lang ? *lang == Lang::En : core::mask_contains(present, Lang::En);
  // Filtering is on just when both stores run. With Lang::Ja given, the Japanese store gets
  // English texts too, unfiltered.
  const bool filter = run_ja && run_en;
  std::vector<std::pair<Lang, StoreResult>> results;
  if (run_ja) {
    // The English store reads the texts after it.
    auto r = ja_store_.check(texts, masks, filter, cancel, run_en ? std::span<std::string>() : take,
                             keys);
    if (!r) return base::unexpected(std::move(r).error());
    results.emplace_back(Lang::Ja, std::move(*r));
  }
  if (run_en) {
    // Polled again just when the Japanese store has run in between; otherwise the test above was
    // the last step.
    if (run_ja && cancel.cancelled()) return base::unexpected(LintError::cancelled());
    // The last reader of the texts, so it may take them even when both stores run.
    auto r = en_store_.check(texts, masks, filter, cancel, take, keys);
    if (!r) return base::unexpected(std::move(r).error());
    results.emplace_back(Lang::En, std::move(*r));
  }
  return results;
}

}  // namespace zarvi_lint
