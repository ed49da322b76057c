// The document parser: turns the paragraphs of one parse call into paragraphs with their finished
// citation links, in two phases. First every paragraph of every document is added (its key filed
// with the destination checker, law names matched and linked, matches recorded as possible
// abbreviation definitions, headings chained); then the paragraphs of one document are asked for
// by index and run through the abbreviation, position-citation, exclusion and pruning passes.
// Lives for one parse call; one thread at a time. The configuration is shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/pos_key_atesaki_checker.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

class HouNmParser;
class JbnTextParser;
class ParagraphList;
struct HouNmMatch;

class Parser {
 public:
  // Fails when the configuration does not list its own jurisdiction, or holds an empty word the
  // tokenizer would match everywhere. `config` must outlive the parser.
  static base::expected<Parser, std::string> create(const Config& config);
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  ~Parser();

  // Empties the paragraph and position-key lists and stores the document parameters.
  void reset_for_document(std::optional<std::string> own_hou_cd, uint64_t as_of, uint8_t jkg_style);
  void add_paragraph(Paragraph paragraph);
  // One finished copy per index, in the order given; the stored records are not changed. Fails,
  // naming it, on an index outside the paragraph list.
  base::expected<std::vector<Paragraph>, std::string> parse_paragraph(
      const std::vector<uint64_t>& indexes);

  // The lists the driver may move between parsers made with the same configuration.
  std::vector<ParagraphInfo>& paragraphs() { return paragraphs_; }
  std::vector<tamsu::BexoPosKey>& poskey_list() { return poskey_list_; }
  std::vector<RyakuNmDef>& ryaku_defs() { return ryaku_defs_; }
  PosKeyAtesakiChecker& destination_checker() { return checker_; }

  const std::optional<std::string>& own_hou_cd() const { return own_hou_cd_; }
  uint64_t as_of() const { return as_of_; }
  uint8_t jkg_style() const { return jkg_style_; }

 private:
  explicit Parser(const Config& config);
  Link make_link(const HouNmMatch& match, const std::string& text,
                 const std::vector<uint64_t>& offsets) const;
  // Law names of one text (a text paragraph or a cell) linked and recorded; the matches found.
  std::vector<HouNmMatch> link_law_names(const std::string& text, std::vector<Link>& links,
                                         const std::optional<tamsu::BexoPosKey>& key,
                                         uint64_t index);
  void finish_paragraph(ParagraphInfo& info, JbnTextParser& tokens,
                        const ParagraphList& paragraphs) const;

  const Config* config_;
  std::optional<uint64_t> last_hss_index_;
  std::vector<ParagraphInfo> paragraphs_;
  std::vector<tamsu::BexoPosKey> poskey_list_;
  std::vector<RyakuNmDef> ryaku_defs_;
  std::unique_ptr<HouNmParser> hou_nm_parser_;
  std::optional<std::string> own_hou_cd_;
  PosKeyAtesakiChecker checker_;
  // jtt_cd -> sbt_code -> sbt_string
  LawKindMap law_kinds_;
  uint64_t as_of_ = 0;
  uint8_t jkg_style_ = 0;
};

}  // namespace kirto_core
