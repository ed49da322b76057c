// The abbreviation pass of a paragraph: every use of an abbreviation in force (a definition of
// the document, or an external abbreviation registered for the document's own law) becomes a
// HouNmRyaku link merged into the text's links; and the relink step that runs the token parser
// over the paragraph and checks the positions it cites in the own law. One owner, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/jbn_text_tokenizer.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/kirto_core/ryaku_nm_mapping_list.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

class RyakuParser {
 public:
  // Refers to all three, which must outlive the parser.
  RyakuParser(const Config& config, const std::optional<std::string>& own_hou_cd,
              const LawKindMap& law_kind_map);

  // Adds the abbreviation links of the paragraph (its text, or every cell of a table).
  void parse_paragraph(RyakuNmMappingList& mapping, ParagraphInfo& info, uint64_t as_of);

 private:
  std::vector<const GaibuRyaku*> applicable_external(const ParagraphInfo& info,
                                                     uint64_t as_of) const;

  const Config& config_;
  const LawKindMap& law_kind_map_;
  const Jititai* own_ = nullptr;
  const std::vector<uint64_t>* gaibu_indexes_ = nullptr;
};

enum class RyakuMode : uint8_t { Definition, External };

// The uses found in one text in one mode, each a new link checked by the exclusion filter.
std::vector<Link> find_ryaku_uses(const LawKindMap& law_kind_map, const Config& filter_config,
                                  std::string_view text, const std::vector<Link>& existing,
                                  RyakuMode mode, const std::vector<const RyakuNmDef*>& defs,
                                  const std::vector<const GaibuRyaku*>& externals);

// Merges the uses of both kinds into the text's links; where links overlap, the longer one (an
// abbreviation on a tie of overlapping extents) stays.
void add_ryaku_links(const LawKindMap& law_kind_map, const Config& filter_config,
                     std::string_view text, std::vector<Link>& links,
                     const std::vector<const RyakuNmDef*>& defs,
                     const std::vector<const GaibuRyaku*>& externals);

// -1, 0 or 1 as `a` comes before, at or after `b`, comparing the numbers down to `depth`.
int32_t jkg_compare(const tamsu::BexoPosKeyDetailJkgEx& a, const tamsu::BexoPosKeyDetailJkgEx& b,
                    JkgLevel depth);

// The relink step: the token parser's links replace those of the text (or of every cell that
// has a start), links into the own law that name no position of the document are flagged for
// deletion, and links without a law code become citations of the own law.
void relink_paragraph(JbnTextParser& state, ParagraphInfo& info, const ParagraphList& paragraphs);

}  // namespace kirto_core
