// The records that the numbering matcher exchanges with the numbering routes: clause numbers in
// the 条 / 項 / 号 scheme (jou, kou, gou), how a reference was written, reference hits with their
// classification, and the inputs and outputs of renumbering and resolution. Plain values; the
// JSON readers and writers live with the other wire types.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/boxed.hpp"

namespace numbering_matcher {

// Enumerators stand in the order of their JSON variants ("ja", "en", "auto"; "legacy", "strict";
// "HankakuNum" ...; "high" ...; "internal_reference" ...).
enum class Locale : uint8_t { kJa, kEn, kAuto };
enum class ResolutionPolicy : uint8_t { kLegacy, kStrict };

// Digit style of a number in a reference.
enum class NumType : uint8_t { kHankakuNum, kZenkakuNum, kKanji };

struct NumberingElement {
  std::string text;  // as written, with its marker where the detector keeps one
  int32_t num = 0;
  bool operator==(const NumberingElement&) const = default;
};

struct NumberingBranch {
  NumberingElement number;
  std::optional<NumberingElement> branch;  // the 2 of 第3条の2, or of 1.2
  bool is_jou = false;
  bool operator==(const NumberingBranch&) const = default;
};

struct Numbering {
  std::optional<NumberingBranch> jou;
  std::optional<NumberingBranch> kou;
  std::optional<NumberingBranch> gou;
  bool operator==(const Numbering&) const = default;
};

struct AnchorTextInformationElement {
  std::string prefix;  // "第", empty, or a relative word such as "前条"
  NumType num_type = NumType::kHankakuNum;
  NumType branch_num_type = NumType::kHankakuNum;
  bool operator==(const AnchorTextInformationElement&) const = default;
};

struct AnchorTextInformation {
  std::optional<AnchorTextInformationElement> jou;
  std::optional<AnchorTextInformationElement> kou;
  std::optional<AnchorTextInformationElement> gou;
  bool operator==(const AnchorTextInformation&) const = default;
};

struct DocumentContext {
  std::vector<std::string> self_reference_terms;  // trimmed before use; empty ones ignored
  bool operator==(const DocumentContext&) const = default;
};

// Half-open range; UTF-16 code units once it leaves the matcher.
struct TextSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// The articles right before and after a paragraph's own in the document's order, branch
// articles included, where the document's headings tell them.
struct AdjacentArticles {
  std::optional<NumberingBranch> previous;
  std::optional<NumberingBranch> next;
};

struct ReferenceHit {
  Numbering numbering;
  AnchorTextInformation info;
  TextSpan range;
  bool operator==(const ReferenceHit&) const = default;
};

// A packed hit as read in place: the members of a ReferenceHit, its texts pointing into the list.
// Plain members without defaults, all set where their level is present: a view is made per hit
// written.
struct HitView {
  struct Element {
    std::string_view text;
    int32_t num;
  };
  struct Branch {
    Element number;
    std::optional<Element> branch;
    bool is_jou;
  };
  struct InfoElement {
    std::string_view prefix;
    NumType num_type;
    NumType branch_num_type;
  };
  template <class T>
  struct Levels {
    std::optional<T> jou, kou, gou;
  };
  Levels<Branch> numbering;
  Levels<InfoElement> info;
  TextSpan range;
};

// Reference hits held packed: each hit's numbers, digit styles and texts as a few bytes of one
// buffer, its range beside them. A paragraph of very many references holds them in a small part of
// their unpacked size; a hit is unpacked when it is looked at.
class HitList {
 public:
  HitList() = default;
  HitList(std::initializer_list<ReferenceHit> hits);
  HitList(const std::vector<ReferenceHit>& hits);  // NOLINT: a list of hits, packed

  // Room for the places of `hits` hits.
  void reserve(size_t hits) { entries_.reserve(hits); }
  void push_back(const ReferenceHit& hit);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  HitView view(size_t i) const;
  ReferenceHit operator[](size_t i) const;
  ReferenceHit at(size_t i) const;
  const TextSpan& range(size_t i) const { return entries_[i].range; }
  TextSpan& range(size_t i) { return entries_[i].range; }
  // Whether hit i writes the article (level 0), the paragraph (1) or the item (2) in its text.
  bool writes_level(size_t i, int level) const;
  // Whether hit i is hit j of `other`: their packed bytes are the same.
  bool same(size_t i, const HitList& other, size_t j) const;
  // Keeps the hits whose `keep` bit is set, in order.
  void keep_only(const std::vector<bool>& keep);
  std::vector<ReferenceHit> to_vector() const;
  bool operator==(const HitList&) const = default;

 private:
  struct Entry {
    TextSpan range;
    uint64_t at = 0;  // where the packed hit begins in `bytes_`
    bool operator==(const Entry&) const = default;
  };
  size_t end_of(size_t i) const {
    return i + 1 < entries_.size() ? entries_[i + 1].at : bytes_.size();
  }
  std::string bytes_;
  std::vector<Entry> entries_;
};

enum class ReferenceConfidence : uint8_t { kHigh, kMedium, kLow };

enum class ReferenceKind : uint8_t {
  kInternalReference,
  kExternalLaw,
  kExternalOrdinance,
  kExternalDocument,
  kAddress,
  kFormOrAttachment,
  kScheduleScoped,
  kAmbiguous,
};

struct ReferenceClassification {
  ReferenceKind kind = ReferenceKind::kInternalReference;
  ReferenceConfidence confidence = ReferenceConfidence::kHigh;
  std::string reason;
  TextSpan evidence_range;
  bool operator==(const ReferenceClassification&) const = default;
};

struct ClassifiedReferenceHit {
  ReferenceHit hit;
  ReferenceClassification classification;
  bool operator==(const ClassifiedReferenceHit&) const = default;
};

// Classified hits held as a HitList holds hits, their classifications beside them.
class ClassifiedHitList {
 public:
  ClassifiedHitList() = default;
  ClassifiedHitList(HitList hits, std::vector<ReferenceClassification> classifications);
  ClassifiedHitList(const std::vector<ClassifiedReferenceHit>& hits);  // NOLINT: packed

  void push_back(const ClassifiedReferenceHit& hit);
  size_t size() const { return hits_.size(); }
  bool empty() const { return hits_.empty(); }
  const HitList& hits() const { return hits_; }
  const ReferenceClassification& classification(size_t i) const { return classifications_[i]; }
  ClassifiedReferenceHit operator[](size_t i) const { return {hits_[i], classifications_[i]}; }
  std::vector<ClassifiedReferenceHit> to_vector() const;
  bool operator==(const ClassifiedHitList&) const = default;

 private:
  HitList hits_;
  std::vector<ReferenceClassification> classifications_;
};

struct ParagraphRequest {
  std::string id;
  std::string text;
  // Relative references resolve against it. Boxed: of a request's very many paragraphs only
  // those that carry one pay its size.
  base::Boxed<Numbering> context;
  std::optional<std::string> list_label;
  std::optional<int32_t> list_level;  // 1 when absent
  std::optional<int32_t> list_value;  // 1 when absent
  bool parse_branch = false;
  bool operator==(const ParagraphRequest&) const = default;
};

struct ParagraphNumberingResult {
  std::string id;
  HitList hits;
  // Boxed: most requests ask for none, and a request of very many paragraphs pays a pointer each.
  base::Boxed<ClassifiedHitList> classified_hits;
  std::optional<NumberingBranch> branch;
  bool operator==(const ParagraphNumberingResult&) const = default;
};

struct FindNumberingsRequest {
  Locale locale = Locale::kAuto;
  ResolutionPolicy resolution_policy = ResolutionPolicy::kLegacy;
  std::optional<DocumentContext> document_context;
  bool include_classifications = false;
  std::vector<ParagraphRequest> paragraphs;
  bool operator==(const FindNumberingsRequest&) const = default;
};

struct ReferenceRenumberParagraph {
  std::string id;
  std::optional<int32_t> para_id;
  int32_t start = 0;
  int32_t end = 0;
  std::optional<std::string> text_fingerprint;
  std::optional<Numbering> numbering;
  bool operator==(const ReferenceRenumberParagraph&) const = default;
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
  bool operator==(const ReferenceRenumberAnchor&) const = default;
};

struct RenumberPlanEntry {
  static constexpr std::string_view reason = "target_numbering_changed";

  std::string id;
  std::string replacement_text;
  std::string target_paragraph_id;
  Numbering target_numbering;
  bool operator==(const RenumberPlanEntry&) const = default;
};

// An anchor that got no plan, and the first condition it failed ("text_edited",
// "no_target", "target_not_found", "target_ambiguous", "fingerprint_missing",
// "fingerprint_changed", "numbering_missing", "numbering_kind_differs", "not_rewritable",
// "unchanged").
struct RenumberSkip {
  std::string id;
  std::string_view reason;
  bool operator==(const RenumberSkip&) const = default;
};

struct RenumberOutcome {
  std::vector<RenumberPlanEntry> plans;
  std::vector<RenumberSkip> skipped;
};

struct PlanReferenceRenumberingRequest {
  std::vector<ReferenceRenumberParagraph> paragraphs;
  std::vector<ReferenceRenumberAnchor> anchors;
  bool operator==(const PlanReferenceRenumberingRequest&) const = default;
};

struct ResolverParagraph {
  std::string id;
  int32_t start = 0;
  int32_t end = 0;
  std::optional<Numbering> numbering;
  bool operator==(const ResolverParagraph&) const = default;
};

struct ReferenceAnchor {
  std::string id;
  int32_t paragraph_start = 0;
  Numbering numbering;
  std::optional<std::string> target_paragraph_id;
  bool operator==(const ReferenceAnchor&) const = default;
};

// Either all four optional members are present or none.
struct ResolvedReference {
  std::string id;
  std::optional<std::string> target_paragraph_id;
  std::optional<uint64_t> target_index;
  std::optional<uint64_t> popover_start_index;
  std::optional<uint64_t> popover_end_index;
  bool operator==(const ResolvedReference&) const = default;
};

struct ResolveNumberingReferencesRequest {
  std::vector<ResolverParagraph> paragraphs;
  std::vector<ReferenceAnchor> anchors;
  bool operator==(const ResolveNumberingReferencesRequest&) const = default;
};

}  // namespace numbering_matcher
