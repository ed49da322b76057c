// Legal-term thesaurus: Japanese legal terms with their literal synonyms and everyday scenario
// phrasings. A chunk whose head names terms gets the values of at most three of them written into
// its caption, so that a question in everyday words finds the chunk that uses the legal term.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/caption_enricher.hpp"

namespace toolkit::jp_law_thesaurus {

enum class EnrichMode { kBoth, kLiteralOnly, kScenarioOnly };

struct ThesaurusEntry {
  std::string category;
  std::vector<std::string> synonyms;
  std::vector<std::string> scenarios;
  EnrichMode enrich_mode = EnrichMode::kBoth;

  friend bool operator==(const ThesaurusEntry&, const ThesaurusEntry&) = default;
};

class ThesaurusEnricher final : public core::CaptionEnricher {
 public:
  // Characters (scalar values) at the start of a text that are searched for terms.
  static constexpr size_t kHeadChars = 200;
  // Terms whose values go into one caption.
  static constexpr size_t kKeptTerms = 3;

  // The whole thesaurus text; the error is "parse thesaurus json: " and the reader's message.
  static base::expected<ThesaurusEnricher, std::string> from_json(std::string_view text);
  // The thesaurus linked into the program; a text that does not parse stops the program.
  static ThesaurusEnricher builtin();
  // The linked text itself.
  static std::string_view builtin_text();

  // The terms' index points into the map, so a copy would dangle; a move keeps the nodes.
  ThesaurusEnricher(const ThesaurusEnricher&) = delete;
  ThesaurusEnricher& operator=(const ThesaurusEnricher&) = delete;
  ThesaurusEnricher(ThesaurusEnricher&&) = default;
  ThesaurusEnricher& operator=(ThesaurusEnricher&&) = default;

  const std::string& name() const { return name_; }
  // Entry rows only, in byte order of the terms.
  const std::map<std::string, ThesaurusEntry>& entries() const { return entries_; }

  bool enrich(core::Chunk& chunk) const override;

 private:
  struct Term {
    std::string_view text;
    size_t chars;
    const ThesaurusEntry* entry;
  };

  ThesaurusEnricher(std::string name, std::map<std::string, ThesaurusEntry> entries);

  std::string name_;
  std::map<std::string, ThesaurusEntry> entries_;
  std::vector<Term> terms_;  // map order
  // Indexes into terms_ by the bytes of a term's first character, ascending.
  std::unordered_map<std::string_view, std::vector<uint32_t>> by_first_char_;
  std::optional<uint32_t> empty_term_;
};

}  // namespace toolkit::jp_law_thesaurus
