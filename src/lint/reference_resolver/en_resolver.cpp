#include "lint/reference_resolver/en_resolver.hpp"

#include <iterator>
#include <mutex>
#include <utility>

#include "base/lru_cache.hpp"
#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/english_tokenizer/singular.hpp"
#include "lint/reference_resolver/en_patterns.hpp"

namespace reference_resolver::en {
namespace {

using zarvi_lint_core::HookResult;
using zarvi_lint_core::Line;
using zarvi_lint_core::LineChars;
using zarvi_lint_core::LintContext;

// The pieces the English tokenizer cuts a text into (words and single punctuation marks,
// white space dropped), so that a term such as buyer’s agent is keyed as buyer ’ s agent,
// the way its use comes out of the tokenizer.
std::vector<std::string> pieces(const std::string& text) {
  static english_tokenizer::EnglishTokenizer splitter(false, false);
  std::vector<std::string> out;
  if (auto tokens = splitter.tokenize(text)) {
    for (const auto& t : *tokens) out.emplace_back(t.surface_text());
  }
  return out;
}

}  // namespace

std::string singular_form(const std::string& term) {
  static std::mutex mutex;
  static base::LruCache<std::string, std::string> SINGULAR_CACHE(1000);
  std::lock_guard lock(mutex);
  if (auto hit = SINGULAR_CACHE.get(term)) return *hit;
  std::string form = english_tokenizer::singular(term);
  SINGULAR_CACHE.put(term, form);
  return form;
}

void EnReferenceResolver::reset() {
  definitions_.clear();
  previous_definition_.clear();
  occurrences_.clear();
  term_index_.clear();
  term_keys_.clear();
  word_counts_.clear();
}

void EnReferenceResolver::index_term(const std::string& referrer) {
  const auto words = pieces(singular_form(english_tokenizer::to_lower(referrer)));
  if (words.empty()) return;
  std::string key;
  for (const auto& w : words) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  term_keys_[key] = referrer;
  word_counts_.insert(words.size());
}

void EnReferenceResolver::find_definitions(std::string_view text, size_t block, size_t base) {
  std::vector<bool> subject_form;
  std::vector<Definition> found = keyword_definitions(text, block, base, &subject_form);
  auto paren = paren_definitions(text, block, base);
  // A term already defined, used as the subject of a later sentence (Confidential Information
  // includes pricing), is not defined again.
  const auto defined_before = [&](const Definition& d) {
    if (term_index_.contains(d.referrer.text)) return true;
    for (const std::vector<Definition>* list : {&found, &paren}) {
      for (const Definition& other : *list) {
        if (&other != &d && other.referrer.text == d.referrer.text &&
            other.referrer.span.start < d.referrer.span.start) {
          return true;
        }
      }
    }
    return false;
  };
  std::vector<bool> restated(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    restated[i] = subject_form[i] && defined_before(found[i]);
  size_t i = 0;
  std::erase_if(found, [&](const Definition&) { return restated[i++]; });
  std::move(paren.begin(), paren.end(), std::back_inserter(found));
  normalize_definitions(found);
  const size_t m = definitions_.size();
  for (size_t i = 0; i < found.size(); ++i) {
    auto [slot, added] = term_index_.try_emplace(found[i].referrer.text, m + i);
    previous_definition_.push_back(added ? std::nullopt : std::optional<size_t>(slot->second));
    slot->second = m + i;
    if (added) index_term(found[i].referrer.text);
    occurrences_.push_back({found[i].referrer.span, 0, Occurrence::Kind::DefinitionSite});
  }
  std::move(found.begin(), found.end(), std::back_inserter(definitions_));
}

HookResult EnReferenceResolver::check_line(LintContext& ctx, const Line& line) {
  const size_t block = ctx.block_index;
  const size_t base = ctx.char_offset;
  find_definitions(line.text(), block, base);
  const auto& tokens = line.tokens();
  // A use comes after the definition: in a later block or further right in the same one.
  const auto after = [block](const Definition& d, const Span& use) {
    return d.referrer.span.block < block ||
           (d.referrer.span.block == block && d.referrer.span.start < use.start);
  };
  LineChars chars(line.text());
  for (const size_t n : word_counts_) {
    if (n > tokens.size()) break;
    for (size_t g = 0; g + n <= tokens.size(); ++g) {
      window_.clear();
      bool complete = true;
      for (size_t k = g; k < g + n; ++k) {
        const auto& features = tokens[k].features;
        if (!features || features->size() < 7) {
          complete = false;
          break;
        }
        if (k != g) window_ += ' ';
        window_ += (*features)[6];
      }
      if (!complete) continue;
      const auto key = term_keys_.find(window_);
      if (key == term_keys_.end()) continue;
      const size_t d = term_index_.at(key->second);
      const Span use = chars.span({block, tokens[g].byte_start, tokens[g + n - 1].byte_end}, base);
      if (after(definitions_[d], use)) {
        occurrences_.push_back({use, static_cast<uint32_t>(d), Occurrence::Kind::Referrer});
      } else if (auto previous = previous_definition_[d];
                 previous && after(definitions_[*previous], use)) {
        // In front of a redefinition the earlier definition of the same term is in force.
        occurrences_.push_back({use, static_cast<uint32_t>(*previous), Occurrence::Kind::Referrer});
      }
    }
  }
  resolve_overlaps(occurrences_);
  distribute_occurrences(occurrences_, definitions_);
  return {};
}

HookResult EnReferenceResolver::check_document_end(LintContext& ctx) {
  // No undefined terms: the English resolver records none.
  publish_output(ctx, {std::move(definitions_), {}});
  definitions_.clear();
  previous_definition_.clear();
  return {};
}

}  // namespace reference_resolver::en
