/*
 * Describes the JSON request bodies as data: a constexpr table per request type pairs each JSON
 * key with a struct member and says whether the key may be missing. The record_of overloads wrap
 * these tables in a Record, and the variants_of overloads give the words allowed for three
 * enumerations; both are chosen by the type of a pointer argument whose value is never read.
 * Records hold views of the tables and copy nothing, so the tables must live as long as the
 * program. A new request type needs a table here and a record_of in the type's own namespace.
 */
#include "server/api_types/document_requests.hpp"

namespace api_types {
namespace {

using P = Presence;

// Takes the table by reference to an array, so its length N is deduced and cannot disagree with
// the table. The record keeps a span of it, so pass an array with static storage; a local one
// would leave the span dangling.
template <class T, size_t N>
Record<T> record(std::string_view name, const Member<T> (&members)[N]) {
  // A table with a 65th member stops the build here and not at run time.
  static_assert(N <= 64);
  // Sets the name and the members alone; the record's other fields, object_only among them, keep
  // their defaults.
  return Record<T>{name, std::span<const Member<T>>(members, N)};
}

// These three word lists are handed out as they stand by variants_of further down, so a word
// changed here changes what callers may send.
constexpr std::string_view kLocales[] = {"ja", "en", "auto"};
constexpr std::string_view kPolicies[] = {"legacy", "strict"};
constexpr std::string_view kNumTypes[] = {"HankakuNum", "ZenkakuNum", "Kanji"};

// The key text is written out separately from the member pointer, so renaming lint_id in C++
// leaves "lintId" on the wire unchanged.
constexpr Member<LintCheckRequest> kLintCheck[] = {
    member<&LintCheckRequest::lint_id>("lintId", P::kRequired),
    member<&LintCheckRequest::texts>("texts", P::kRequired),
};
constexpr Member<LawNameCheckRequest> kLawNameCheck[] = {
    member<&LawNameCheckRequest::lint_id>("lintId", P::kRequired),
    member<&LawNameCheckRequest::texts>("texts", P::kRequired),
};
// Unlike the two checks above, this one may come without a lintId.
constexpr Member<PrhCheckRequest> kPrhCheck[] = {
    member<&PrhCheckRequest::lint_id>("lintId", P::kOptional),
    member<&PrhCheckRequest::texts>("texts", P::kRequired),
};
constexpr Member<PassiveVoiceCheckRequest> kPassiveVoice[] = {
    member<&PassiveVoiceCheckRequest::texts>("texts", P::kRequired),
};
// The session id alone may be left out; lintId and texts are required as in the other checks.
constexpr Member<NotationUnifyCheckRequest> kNotationCheck[] = {
    member<&NotationUnifyCheckRequest::lint_id>("lintId", P::kRequired),
    member<&NotationUnifyCheckRequest::expected_server_session_id>("expectedServerSessionId",
                                                                   P::kOptional),
    member<&NotationUnifyCheckRequest::texts>("texts", P::kRequired),
};
// Describes one element of the rules list below. A rule without from or to is refused, while id
// and message may be missing, in different ways: id is kOptional and message is kDefaulted.
constexpr Member<NotationUnifyRulePayload> kNotationRule[] = {
    member<&NotationUnifyRulePayload::id>("id", P::kOptional),
    member<&NotationUnifyRulePayload::from>("from", P::kRequired),
    member<&NotationUnifyRulePayload::to>("to", P::kRequired),
    member<&NotationUnifyRulePayload::message>("message", P::kDefaulted),
};
// With its one member defaulted, an empty object is a valid body and stands for an empty rule set;
// record_of for this type restricts the form further.
constexpr Member<NotationUnifyRulesRequest> kNotationRules[] = {
    member<&NotationUnifyRulesRequest::rules>("rules", P::kDefaulted),
};
constexpr Member<PrhInitializeRequest> kPrhInitialize[] = {
    member<&PrhInitializeRequest::path>("path", P::kRequired),
};

// No option is required, so an empty options object fits. UsizeKind is named for maxDepth because
// it is to be read by that kind and not by the one the member's type would select.
constexpr Member<search::SearchOptionRequest> kSearchOptions[] = {
    member<&search::SearchOptionRequest::case_insensitive>("caseInsensitive", P::kDefaulted),
    member<&search::SearchOptionRequest::max_depth, UsizeKind>("maxDepth", P::kDefaulted),
    member<&search::SearchOptionRequest::extensions>("extensions", P::kDefaulted),
    member<&search::SearchOptionRequest::modified_after>("modifiedAfter", P::kNullable),
    member<&search::SearchOptionRequest::exclude_keywords>("excludeKeywords", P::kDefaulted),
    member<&search::SearchOptionRequest::exclude_folders>("excludeFolders", P::kDefaulted),
    member<&search::SearchOptionRequest::skip_hidden>("skipHidden", P::kDefaulted),
};
// options may be missing as a whole; when present, its own members are described by
// kSearchOptions, so the two levels default independently.
constexpr Member<search::SearchRequest> kSearch[] = {
    member<&search::SearchRequest::search_id>("searchId", P::kRequired),
    member<&search::SearchRequest::pattern>("pattern", P::kRequired),
    member<&search::SearchRequest::paths>("paths", P::kRequired),
    member<&search::SearchRequest::options>("options", P::kDefaulted),
};
// Neither key is required, so the table accepts a body with xml, with file_path, with both or with
// neither; choosing between them is not expressed here. Note the snake_case file_path, where the
// search and check requests use camelCase keys.
constexpr Member<ParseRequest> kParse[] = {
    member<&ParseRequest::xml>("xml", P::kNullable),
    member<&ParseRequest::file_path, OptionalKind<PathKind>>("file_path", P::kNullable),
};
// Here xml is required, unlike in kParse, and there is no file_path to stand in for it.
constexpr Member<ChunkRequest> kChunk[] = {
    member<&ChunkRequest::xml>("xml", P::kRequired),
    member<&ChunkRequest::disable_table_splitting>("disable_table_splitting", P::kDefaulted),
    member<&ChunkRequest::enable_branch_splitting>("enable_branch_splitting", P::kDefaulted),
};
// Only the text is required; the three others are kNullable.
constexpr Member<KirtoParseRequest> kKirtoParse[] = {
    member<&KirtoParseRequest::parse_text>("parseText", P::kRequired),
    member<&KirtoParseRequest::jkg_style>("jkgStyle", P::kNullable),
    member<&KirtoParseRequest::hou_cd>("houCd", P::kNullable),
    member<&KirtoParseRequest::naiyo_gz_ymd>("naiyoGzYmd", P::kNullable),
};

constexpr Member<NumberingElement> kNumberingElement[] = {
    member<&NumberingElement::text>("text", P::kRequired),
    member<&NumberingElement::num>("num", P::kRequired),
};
// A branch may be absent while number may not, so a number without a branch is written by leaving
// the key out.
constexpr Member<NumberingBranch> kNumberingBranch[] = {
    member<&NumberingBranch::number>("number", P::kRequired),
    member<&NumberingBranch::branch>("branch", P::kOptional),
    member<&NumberingBranch::is_jou>("is_jou", P::kDefaulted),
};
// All three levels are optional, so the table accepts any combination, even an object with none of
// them.
constexpr Member<Numbering> kNumbering[] = {
    member<&Numbering::jou>("jou", P::kOptional),
    member<&Numbering::kou>("kou", P::kOptional),
    member<&Numbering::gou>("gou", P::kOptional),
};
constexpr Member<DocumentContext> kDocumentContext[] = {
    member<&DocumentContext::self_reference_terms>("self_reference_terms", P::kDefaulted),
};
// id and text are enough for a paragraph. The context and list members are kOptional, whereas
// parse_branch is kDefaulted and so has a value even when the key is missing.
constexpr Member<ParagraphRequest> kParagraph[] = {
    member<&ParagraphRequest::id>("id", P::kRequired),
    member<&ParagraphRequest::text>("text", P::kRequired),
    member<&ParagraphRequest::context>("context", P::kOptional),
    member<&ParagraphRequest::list_label>("list_label", P::kOptional),
    member<&ParagraphRequest::list_level>("list_level", P::kOptional),
    member<&ParagraphRequest::list_value>("list_value", P::kOptional),
    member<&ParagraphRequest::parse_branch>("parse_branch", P::kDefaulted),
};
// Only paragraphs is required; a body with nothing else is read with the default locale and
// policy.
constexpr Member<FindNumberingsRequest> kFindNumberings[] = {
    member<&FindNumberingsRequest::locale>("locale", P::kDefaulted),
    member<&FindNumberingsRequest::resolution_policy>("resolution_policy", P::kDefaulted),
    member<&FindNumberingsRequest::document_context>("document_context", P::kOptional),
    member<&FindNumberingsRequest::include_classifications>("include_classifications",
                                                            P::kDefaulted),
    member<&FindNumberingsRequest::paragraphs>("paragraphs", P::kRequired),
};
// A paragraph may lack a numbering, whereas the anchors in the next table must carry one.
constexpr Member<ResolverParagraph> kResolverParagraph[] = {
    member<&ResolverParagraph::id>("id", P::kRequired),
    member<&ResolverParagraph::start>("start", P::kRequired),
    member<&ResolverParagraph::end>("end", P::kRequired),
    member<&ResolverParagraph::numbering>("numbering", P::kOptional),
};
// numbering is required because it is what the anchor refers by; target_paragraph_id is an extra
// that may be missing.
constexpr Member<ReferenceAnchor> kReferenceAnchor[] = {
    member<&ReferenceAnchor::id>("id", P::kRequired),
    member<&ReferenceAnchor::paragraph_start>("paragraph_start", P::kRequired),
    member<&ReferenceAnchor::numbering>("numbering", P::kRequired),
    member<&ReferenceAnchor::target_paragraph_id>("target_paragraph_id", P::kOptional),
};
constexpr Member<ResolveNumberingReferencesRequest> kResolve[] = {
    member<&ResolveNumberingReferencesRequest::paragraphs>("paragraphs", P::kRequired),
    member<&ResolveNumberingReferencesRequest::anchors>("anchors", P::kRequired),
};
// All three members are required, so an element that is present is complete; a level that does not
// apply is left out one table down, in kAnchorText.
constexpr Member<AnchorTextInformationElement> kAnchorTextElement[] = {
    member<&AnchorTextInformationElement::prefix>("prefix", P::kRequired),
    member<&AnchorTextInformationElement::num_type>("num_type", P::kRequired),
    member<&AnchorTextInformationElement::branch_num_type>("branch_num_type", P::kRequired),
};
// Has the same jou, kou and gou keys as kNumbering, all optional; a level added to one of the two
// tables probably belongs in the other.
constexpr Member<AnchorTextInformation> kAnchorText[] = {
    member<&AnchorTextInformation::jou>("jou", P::kOptional),
    member<&AnchorTextInformation::kou>("kou", P::kOptional),
    member<&AnchorTextInformation::gou>("gou", P::kOptional),
};
// Extends the shape of kResolverParagraph with para_id and text_fingerprint, both optional, so a
// body without them still fits.
constexpr Member<ReferenceRenumberParagraph> kRenumberParagraph[] = {
    member<&ReferenceRenumberParagraph::id>("id", P::kRequired),
    member<&ReferenceRenumberParagraph::para_id>("para_id", P::kOptional),
    member<&ReferenceRenumberParagraph::start>("start", P::kRequired),
    member<&ReferenceRenumberParagraph::end>("end", P::kRequired),
    member<&ReferenceRenumberParagraph::text_fingerprint>("text_fingerprint", P::kOptional),
    member<&ReferenceRenumberParagraph::numbering>("numbering", P::kOptional),
};
// Both texts are required, even when they are equal. The three target members are optional and
// separate, so an anchor may name its target by any of them, or by none.
constexpr Member<ReferenceRenumberAnchor> kRenumberAnchor[] = {
    member<&ReferenceRenumberAnchor::id>("id", P::kRequired),
    member<&ReferenceRenumberAnchor::current_text>("current_text", P::kRequired),
    member<&ReferenceRenumberAnchor::previous_detected_text>("previous_detected_text",
                                                             P::kRequired),
    member<&ReferenceRenumberAnchor::numbering>("numbering", P::kRequired),
    member<&ReferenceRenumberAnchor::info>("info", P::kRequired),
    member<&ReferenceRenumberAnchor::target_paragraph_id>("target_paragraph_id", P::kOptional),
    member<&ReferenceRenumberAnchor::target_para_id>("target_para_id", P::kOptional),
    member<&ReferenceRenumberAnchor::target_text_fingerprint>("target_text_fingerprint",
                                                              P::kOptional),
};
// The same two keys as in kResolve, but with the renumbering element types, whose anchors require
// more: a body made for one request does not fit the other unless its anchors are filled in.
constexpr Member<PlanReferenceRenumberingRequest> kPlan[] = {
    member<&PlanReferenceRenumberingRequest::paragraphs>("paragraphs", P::kRequired),
    member<&PlanReferenceRenumberingRequest::anchors>("anchors", P::kRequired),
};

}  // namespace

// Defines record_of for one type. The local static is built on the first call, which the language
// makes thread-safe, and later calls return the same object, so the reference stays valid and may
// be kept. The parameter has no name because its type alone selects the overload; a null pointer
// of that type will do.
#define TAVU_RECORD(Type, Name, Members)                 \
  const Record<Type>& record_of(const Type*) {           \
    static const Record<Type> r = record(Name, Members); \
    return r;                                            \
  }

// Expands to record_of(const LintCheckRequest*), whose record bears that name and spans the two
// entries of kLintCheck.
TAVU_RECORD(LintCheckRequest, "LintCheckRequest", kLintCheck)
TAVU_RECORD(LawNameCheckRequest, "LawNameCheckRequest", kLawNameCheck)
TAVU_RECORD(PrhCheckRequest, "PrhCheckRequest", kPrhCheck)
TAVU_RECORD(PassiveVoiceCheckRequest, "PassiveVoiceCheckRequest", kPassiveVoice)
TAVU_RECORD(NotationUnifyCheckRequest, "NotationUnifyCheckRequest", kNotationCheck)
TAVU_RECORD(NotationUnifyRulePayload, "NotationUnifyRulePayload", kNotationRule)
// Registering replaces every rule: only an object names the new set, so that a bare array, which
// would give the empty default, cannot clear them.
const Record<NotationUnifyRulesRequest>& record_of(const NotationUnifyRulesRequest*) {
  // Written out because the macro has no place for the extra flag. The lambda sets it on a local
  // copy before the const static is initialised, so no caller can see the record without it.
  static const Record<NotationUnifyRulesRequest> r = [] {
    auto rec = record("NotationUnifyRulesRequest", kNotationRules);
    rec.object_only = true;
    return rec;
  }();
  return r;
}
TAVU_RECORD(PrhInitializeRequest, "PrhInitializeRequest", kPrhInitialize)
TAVU_RECORD(ParseRequest, "ParseRequest", kParse)
TAVU_RECORD(ChunkRequest, "ChunkRequest", kChunk)
TAVU_RECORD(KirtoParseRequest, "KirtoParseRequest", kKirtoParse)
namespace search {

// Extensions are given without the leading dot.
std::vector<std::string> default_search_extensions() { return {"docx", "xlsx", "pptx", "txt"}; }

// Starts from the ordinary defaults and clears the three members that are set to something else
// there. The others are left as the constructor gives them, so a member later given a non-zero
// default must be reset here as well.
SearchOptionRequest SearchOptionRequest::zero() {
  SearchOptionRequest z;
  z.max_depth = 0;
  z.extensions.clear();
  z.skip_hidden = false;
  return z;
}

// Stands inside namespace search so that argument-dependent lookup on a pointer to the type finds
// it; in api_types an unqualified call from elsewhere could miss it.
TAVU_RECORD(SearchOptionRequest, "SearchOptionRequest", kSearchOptions)
TAVU_RECORD(SearchRequest, "SearchRequest", kSearch)

}  // namespace search

}  // namespace api_types

namespace numbering_matcher {

using api_types::kLocales;
using api_types::kNumTypes;
using api_types::kPolicies;

// The span refers to the constexpr array itself, so it stays valid for the whole run and keeps the
// array's order.
std::span<const std::string_view> variants_of(const Locale*) { return kLocales; }
std::span<const std::string_view> variants_of(const ResolutionPolicy*) { return kPolicies; }
std::span<const std::string_view> variants_of(const NumType*) { return kNumTypes; }

using namespace api_types;

// The macro's unqualified Record, record and table names live in api_types, so these expansions
// need the using directive above, while the functions themselves land in the namespace of their
// types.
TAVU_RECORD(NumberingElement, "NumberingElement", kNumberingElement)
TAVU_RECORD(NumberingBranch, "NumberingBranch", kNumberingBranch)
TAVU_RECORD(Numbering, "Numbering", kNumbering)
TAVU_RECORD(DocumentContext, "DocumentContext", kDocumentContext)
TAVU_RECORD(ParagraphRequest, "ParagraphRequest", kParagraph)
TAVU_RECORD(FindNumberingsRequest, "FindNumberingsRequest", kFindNumberings)
TAVU_RECORD(ResolverParagraph, "ResolverParagraph", kResolverParagraph)
TAVU_RECORD(ReferenceAnchor, "ReferenceAnchor", kReferenceAnchor)
TAVU_RECORD(ResolveNumberingReferencesRequest, "ResolveNumberingReferencesRequest", kResolve)
TAVU_RECORD(AnchorTextInformationElement, "AnchorTextInformationElement", kAnchorTextElement)
TAVU_RECORD(AnchorTextInformation, "AnchorTextInformation", kAnchorText)
TAVU_RECORD(ReferenceRenumberParagraph, "ReferenceRenumberParagraph", kRenumberParagraph)
TAVU_RECORD(ReferenceRenumberAnchor, "ReferenceRenumberAnchor", kRenumberAnchor)
TAVU_RECORD(PlanReferenceRenumberingRequest, "PlanReferenceRenumberingRequest", kPlan)

}  // namespace numbering_matcher

#undef TAVU_RECORD
