/*
 * Reduces a lower-cased English word to its singular by trying steps from the most specific to the
 * most general. Two fixed word tables are consulted first, then suffix rules that cut or replace
 * the ending; a word no step claims comes back as it was. The first step that matches returns, so
 * the order of the tests decides the result.
 */
#include "lint/english_tokenizer/singular.hpp"

#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace english_tokenizer {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Words that end in s without being plurals, and plurals that take no s-rule.
const std::unordered_set<std::string_view>& unchanged() {
  static const std::unordered_set<std::string_view> words = {
      "is",        "was",       "has",      "does",        "its",     "his",        "hers",
      "ours",      "yours",     "theirs",   "yes",         "thus",    "always",     "perhaps",
      "whereas",   "news",      "unless",   "across",      "besides", "towards",    "afterwards",
      "sometimes", "means",     "series",   "species",     "gas",     "bus",        "lens",
      "plus",      "minus",     "bias",     "alias",       "canvas",  "ethos",      "chaos",
      "physics",   "economics", "politics", "mathematics", "ethics",  "statistics", "headquarters",
      "premises",  "damages",   "sheep",    "fish",        "deer",    "data",       "information",
      "equipment", "money",     "software", "aircraft"};
  return words;
}

// Whole-word answers for plurals the suffix rules would miss or get wrong: men has no s to strip,
// heroes would give heroe and movies would give movy.
const std::unordered_map<std::string_view, std::string_view>& irregular() {
  static const std::unordered_map<std::string_view, std::string_view> words = {
      {"people", "person"},
      {"men", "man"},
      {"women", "woman"},
      {"children", "child"},
      {"teeth", "tooth"},
      {"feet", "foot"},
      {"mice", "mouse"},
      {"geese", "goose"},
      {"oxen", "ox"},
      {"criteria", "criterion"},
      {"phenomena", "phenomenon"},
      {"indices", "index"},
      {"appendices", "appendix"},
      {"matrices", "matrix"},
      {"analyses", "analysis"},
      {"theses", "thesis"},
      {"crises", "crisis"},
      {"hypotheses", "hypothesis"},
      {"lives", "life"},
      {"wives", "wife"},
      {"knives", "knife"},
      {"leaves", "leaf"},
      {"halves", "half"},
      {"selves", "self"},
      {"shelves", "shelf"},
      {"thieves", "thief"},
      {"wolves", "wolf"},
      {"calves", "calf"},
      {"movies", "movie"},
      {"cookies", "cookie"},
      {"monies", "money"},
      {"heroes", "hero"},
      {"potatoes", "potato"},
      {"vetoes", "veto"},
      {"quizzes", "quiz"},
      {"buses", "bus"},
      {"statuses", "status"},
      {"viruses", "virus"},
      {"bonuses", "bonus"},
      {"consensuses", "consensus"}};
  return words;
}

}  // namespace

std::string singular(std::string_view w) {
  if (unchanged().count(w)) return std::string(w);
  if (auto it = irregular().find(w); it != irregular().end()) return std::string(it->second);
  // The size test runs first, so back() is not called on an empty word; it also ensures that the
  // character read before the final s exists.
  if (w.size() < 3 || w.back() != 's') return std::string(w);
  // Without this, glass would lose its last s in the final step.
  if (ends_with(w, "ss") || ends_with(w, "us") || ends_with(w, "is")) return std::string(w);
  // Turns parties into party; the length test leaves ties to the last step, which gives tie.
  if (ends_with(w, "ies") && w.size() > 4) return std::string(w.substr(0, w.size() - 3)) + "y";
  // Here the whole es goes, as in boxes to box; houses matches no tail and loses just its s below.
  for (std::string_view tail : {"sses", "shes", "ches", "xes", "zzes"}) {
    if (ends_with(w, tail)) return std::string(w.substr(0, w.size() - 2));
  }
  const char before = w[w.size() - 2];
  // An s after a digit or an apostrophe stays, so 1990s and it's come back whole.
  const bool letter = (before >= 'a' && before <= 'z');
  return letter ? std::string(w.substr(0, w.size() - 1)) : std::string(w);
}

}  // namespace english_tokenizer
