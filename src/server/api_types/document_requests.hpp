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

#include "server/api_types/reader.hpp"
#include "server/api_types/uuid.hpp"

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
  std::string lint_id;                             // lintId
  std::optional<Uuid> expected_server_session_id;  // expectedServerSessionId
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

enum class Locale { kJa, kEn, kAuto };
enum class ResolutionPolicy { kLegacy, kStrict };
enum class NumType { kHankakuNum, kZenkakuNum, kKanji };

// The variant texts, in the order of the enumerators.
std::span<const std::string_view> variants_of(const Locale*);
std::span<const std::string_view> variants_of(const ResolutionPolicy*);
std::span<const std::string_view> variants_of(const NumType*);

struct NumberingElement {
  std::string text;
  int32_t num = 0;
};

struct NumberingBranch {
  NumberingElement number;
  std::optional<NumberingElement> branch;
  bool is_jou = false;
};

struct Numbering {
  std::optional<NumberingBranch> jou;
  std::optional<NumberingBranch> kou;
  std::optional<NumberingBranch> gou;
};

struct DocumentContext {
  std::vector<std::string> self_reference_terms;
};

struct ParagraphRequest {
  std::string id;
  std::string text;
  std::optional<Numbering> context;
  std::optional<std::string> list_label;
  std::optional<int32_t> list_level;
  std::optional<int32_t> list_value;
  bool parse_branch = false;
};

// POST /find-numberings.
struct FindNumberingsRequest {
  Locale locale = Locale::kAuto;
  ResolutionPolicy resolution_policy = ResolutionPolicy::kLegacy;
  std::optional<DocumentContext> document_context;
  bool include_classifications = false;
  std::vector<ParagraphRequest> paragraphs;
};

struct ResolverParagraph {
  std::string id;
  int32_t start = 0;
  int32_t end = 0;
  std::optional<Numbering> numbering;
};

struct ReferenceAnchor {
  std::string id;
  int32_t paragraph_start = 0;
  Numbering numbering;
  std::optional<std::string> target_paragraph_id;
};

// POST /resolve-numbering-references.
struct ResolveNumberingReferencesRequest {
  std::vector<ResolverParagraph> paragraphs;
  std::vector<ReferenceAnchor> anchors;
};

struct AnchorTextInformationElement {
  std::string prefix;
  NumType num_type = NumType::kHankakuNum;
  NumType branch_num_type = NumType::kHankakuNum;
};

struct AnchorTextInformation {
  std::optional<AnchorTextInformationElement> jou;
  std::optional<AnchorTextInformationElement> kou;
  std::optional<AnchorTextInformationElement> gou;
};

struct ReferenceRenumberParagraph {
  std::string id;
  std::optional<int32_t> para_id;
  int32_t start = 0;
  int32_t end = 0;
  std::optional<std::string> text_fingerprint;
  std::optional<Numbering> numbering;
};

struct ReferenceRenumberAnchor {
  std::string id;
  std::string current_text;
  std::string previous_detected_text;
  Numbering numbering;
  AnchorTextInformation info;
  std::optional<std::string> target_paragraph_id;
  std::optional<int32_t> target_para_id;
  std::optional<std::string> target_text_fingerprint;
};

// POST /plan-reference-renumbering.
struct PlanReferenceRenumberingRequest {
  std::vector<ReferenceRenumberParagraph> paragraphs;
  std::vector<ReferenceRenumberAnchor> anchors;
};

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

namespace search {
const Record<SearchOptionRequest>& record_of(const SearchOptionRequest*);
const Record<SearchRequest>& record_of(const SearchRequest*);
}  // namespace search

}  // namespace api_types
