// Request payloads of the document routes (lint, proofreading, file search, Word documents,
// chunks, citations, numbering and references) and the numbering records they share. Read them
// with read_body<T> of reader.hpp; members keep the payload's declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "legal/numbering_matcher/records.hpp"
#include "server/api_types/reader.hpp"

namespace api_types {

// ---- lint and proofreading ---------------------------------------------------------------------

// POST /lint/check and /lint/youjiyougo.
struct LintCheckRequest {
  std::string lint_id;  // lintId
  std::vector<std::string> texts;
};

// POST /lint/law-name.
struct LawNameCheckRequest {
  std::string lint_id;  // lintId
  std::vector<std::string> texts;
};

// POST /prh/check.
struct PrhCheckRequest {
  std::optional<std::string> lint_id;  // lintId
  std::vector<std::string> texts;
};

// POST /lint/passive-voice.
struct PassiveVoiceCheckRequest {
  std::vector<std::string> texts;
};

// POST /lint/notation-unify.
struct NotationUnifyCheckRequest {
  std::string lint_id;                                   // lintId
  std::optional<base::Uuid> expected_server_session_id;  // expectedServerSessionId
  std::vector<std::string> texts;
};

struct NotationUnifyRulePayload {
  std::optional<std::string> id;
  std::string from;
  std::string to;
  std::string message;
};

// POST /lint/notation-unify/rules.
struct NotationUnifyRulesRequest {
  std::vector<NotationUnifyRulePayload> rules;
};

// POST /prh/initialize.
struct PrhInitializeRequest {
  std::string path;
};

// ---- file search, Word documents, chunks, citations --------------------------------------------

namespace search {

// "docx", "xlsx", "pptx", "txt", built anew for each payload.
std::vector<std::string> default_search_extensions();

struct SearchOptionRequest {
  bool case_insensitive = false;  // caseInsensitive
  uint64_t max_depth = 1;         // maxDepth
  std::vector<std::string> extensions = default_search_extensions();
  std::optional<int64_t> modified_after;      // modifiedAfter
  std::vector<std::string> exclude_keywords;  // excludeKeywords
  std::vector<std::string> exclude_folders;   // excludeFolders
  bool skip_hidden = true;                    // skipHidden

  // What an absent `options` gives: every member empty, false or zero.
  static SearchOptionRequest zero();
};

// POST /search.
struct SearchRequest {
  std::string search_id;  // searchId
  std::string pattern;
  std::vector<std::string> paths;
  SearchOptionRequest options = SearchOptionRequest::zero();
};

}  // namespace search

// POST /parse-ooxml.
struct ParseRequest {
  std::optional<std::string> xml;
  std::optional<std::string> file_path;
};

// POST /chunk.
struct ChunkRequest {
  std::string xml;
  bool disable_table_splitting = false;
  bool enable_branch_splitting = false;
};

// POST /kirto/parse.
struct KirtoParseRequest {
  std::string parse_text;                   // parseText
  std::optional<std::string> jkg_style;     // jkgStyle
  std::optional<std::string> hou_cd;        // houCd
  std::optional<std::string> naiyo_gz_ymd;  // naiyoGzYmd
};

// ---- numbering records -------------------------------------------------------------------------

// The numbering matcher's own records, read straight from the payload.
using numbering_matcher::AnchorTextInformation;
using numbering_matcher::AnchorTextInformationElement;
using numbering_matcher::DocumentContext;
using numbering_matcher::FindNumberingsRequest;
using numbering_matcher::Locale;
using numbering_matcher::Numbering;
using numbering_matcher::NumberingBranch;
using numbering_matcher::NumberingElement;
using numbering_matcher::NumType;
using numbering_matcher::ParagraphRequest;
using numbering_matcher::PlanReferenceRenumberingRequest;
using numbering_matcher::ReferenceAnchor;
using numbering_matcher::ReferenceRenumberAnchor;
using numbering_matcher::ReferenceRenumberParagraph;
using numbering_matcher::ResolutionPolicy;
using numbering_matcher::ResolveNumberingReferencesRequest;
using numbering_matcher::ResolverParagraph;

// ---- member tables -----------------------------------------------------------------------------

const Record<LintCheckRequest>& record_of(const LintCheckRequest*);
const Record<LawNameCheckRequest>& record_of(const LawNameCheckRequest*);
const Record<PrhCheckRequest>& record_of(const PrhCheckRequest*);
const Record<PassiveVoiceCheckRequest>& record_of(const PassiveVoiceCheckRequest*);
const Record<NotationUnifyCheckRequest>& record_of(const NotationUnifyCheckRequest*);
const Record<NotationUnifyRulePayload>& record_of(const NotationUnifyRulePayload*);
const Record<NotationUnifyRulesRequest>& record_of(const NotationUnifyRulesRequest*);
const Record<PrhInitializeRequest>& record_of(const PrhInitializeRequest*);
const Record<ParseRequest>& record_of(const ParseRequest*);
const Record<ChunkRequest>& record_of(const ChunkRequest*);
const Record<KirtoParseRequest>& record_of(const KirtoParseRequest*);
namespace search {
const Record<SearchOptionRequest>& record_of(const SearchOptionRequest*);
const Record<SearchRequest>& record_of(const SearchRequest*);
}  // namespace search

}  // namespace api_types

// Found by argument-dependent lookup from the reader templates.
namespace numbering_matcher {

// The variant texts, in the order of the enumerators.
std::span<const std::string_view> variants_of(const Locale*);
std::span<const std::string_view> variants_of(const ResolutionPolicy*);
std::span<const std::string_view> variants_of(const NumType*);

using api_types::Record;

const Record<NumberingElement>& record_of(const NumberingElement*);
const Record<NumberingBranch>& record_of(const NumberingBranch*);
const Record<Numbering>& record_of(const Numbering*);
const Record<DocumentContext>& record_of(const DocumentContext*);
const Record<ParagraphRequest>& record_of(const ParagraphRequest*);
const Record<FindNumberingsRequest>& record_of(const FindNumberingsRequest*);
const Record<ResolverParagraph>& record_of(const ResolverParagraph*);
const Record<ReferenceAnchor>& record_of(const ReferenceAnchor*);
const Record<ResolveNumberingReferencesRequest>& record_of(
    const ResolveNumberingReferencesRequest*);
const Record<AnchorTextInformationElement>& record_of(const AnchorTextInformationElement*);
const Record<AnchorTextInformation>& record_of(const AnchorTextInformation*);
const Record<ReferenceRenumberParagraph>& record_of(const ReferenceRenumberParagraph*);
const Record<ReferenceRenumberAnchor>& record_of(const ReferenceRenumberAnchor*);
const Record<PlanReferenceRenumberingRequest>& record_of(const PlanReferenceRenumberingRequest*);

}  // namespace numbering_matcher
