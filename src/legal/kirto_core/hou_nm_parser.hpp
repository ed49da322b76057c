// The law-name matcher: finds in one text (a paragraph or a table cell) the cited law titles of
// every jurisdiction by longest match in their title indexes, the promulgation numbers in the
// parentheses after a title or standing alone, and the abbreviations the wording around a title
// defines. Decides which law of the master is meant at the as-of date, gives each citation its
// link type, and attaches the check results 9210, 9213, 9500 and 9505. Remembers the titles it
// linked until the caller empties that memory (before each paragraph). One owner, one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/hou_nm_match.hpp"
#include "legal/tamsu/bexo_hatsurei_parser.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

class HouNmParser {
 public:
  // Refers to the configuration, which must outlive the parser.
  explicit HouNmParser(const Config& config);

  // Set before each paragraph: the document's own law code and as-of date; forgets the titles.
  void prepare(std::optional<std::string> own_hou_cd, uint64_t as_of);

  // The matches in text order. `no_ryaku` turns off the abbreviation readers and the
  // first-citation check; `poskey` is the paragraph's key.
  std::vector<HouNmMatch> parse(std::string_view text, bool no_ryaku,
                                const std::optional<tamsu::BexoPosKey>& poskey);
  void remember_title(const HouNmMatch& match);
  // True when an era name starts at char `index`; `offsets` is char_byte_offsets(text).
  bool era_at(std::string_view text, uint64_t index, const std::vector<uint64_t>& offsets) const;

  const std::vector<std::string>& douhou_formats() const { return douhou_formats_; }
  const std::unordered_map<std::string, HouNmMatch>& cited_titles() const { return cited_titles_; }

 private:
  struct Text;
  struct TitleHit {
    const Jititai* jititai;
    const std::vector<HouNmTree::Pair>* pairs;
    uint64_t end;  // char after the title
  };

  std::optional<TitleHit> lookup_title(const Text& t, uint64_t i) const;
  HouNmMatch title_match(const TitleHit& hit, uint64_t i) const;
  void parenthesis_step(const Text& t, uint64_t l, std::string_view jtt, bool no_ryaku,
                        std::optional<HouNmMatch>& current, const std::optional<TitleHit>& hit);
  void bare_promulgation_step(const Text& t, uint64_t l, std::string_view jtt,
                              std::optional<HouNmMatch>& current);
  void finish(const Text& t, HouNmMatch& m, bool no_ryaku,
              const std::optional<tamsu::BexoPosKey>& poskey);
  bool title_in_rest(const Text& t, uint64_t from, uint64_t to) const;
  bool era_at_char(const Text& t, uint64_t index) const;
  const HouName* title_of(const HouNmMatch& m) const;
  bool title_cited(const HouNmMatch& m) const;
  LinkType law_link_type(const Hourei& law, LinkType plain) const;
  tamsu::BexoHatsureiParser* hatsurei_parser(std::string_view jtt);

  const Config& config_;
  std::vector<std::string> douhou_formats_;
  std::map<std::string, tamsu::BexoHatsureiParser, std::less<>> hatsurei_parsers_;
  std::vector<std::u32string> era_index_;
  std::optional<std::string> own_hou_cd_;
  std::unordered_map<std::string, HouNmMatch> cited_titles_;
  uint64_t as_of_ = 0;
};

}  // namespace kirto_core
