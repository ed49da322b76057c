#include "server/api_types/numbering_results.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/api_types/envelopes.hpp"

namespace api_types {
namespace nm = numbering_matcher;

namespace {

constexpr std::string_view kNumTypes[] = {"HankakuNum", "ZenkakuNum", "Kanji"};
constexpr std::string_view kKinds[] = {
    "internal_reference", "external_law",    "external_ordinance", "external_document", "address",
    "form_or_attachment", "schedule_scoped", "ambiguous",
};
constexpr std::string_view kConfidences[] = {"high", "medium", "low"};

// Writes the members of one object; the first member opens it without a comma.
class Object {
 public:
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // `k` is one of the writers' own keys, which need no escapes.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class T>
void write_number(std::string& out, T n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

template <class T, class Write>
void write_array(std::string& out, std::span<const T> items, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void write_element(std::string& out, const nm::NumberingElement& e) {
  Object o(out);
  append_json_string(o.key("text"), e.text);
  write_number(o.key("num"), e.num);
}

void write_branch(std::string& out, const nm::NumberingBranch& b) {
  Object o(out);
  write_element(o.key("number"), b.number);
  if (b.branch) write_element(o.key("branch"), *b.branch);
  o.key("is_jou") += b.is_jou ? "true" : "false";
}

void write_numbering(std::string& out, const nm::Numbering& n) {
  Object o(out);
  if (n.jou) write_branch(o.key("jou"), *n.jou);
  if (n.kou) write_branch(o.key("kou"), *n.kou);
  if (n.gou) write_branch(o.key("gou"), *n.gou);
}

void write_info_element(std::string& out, const nm::AnchorTextInformationElement& e) {
  Object o(out);
  append_json_string(o.key("prefix"), e.prefix);
  append_json_string(o.key("num_type"), kNumTypes[static_cast<size_t>(e.num_type)]);
  append_json_string(o.key("branch_num_type"), kNumTypes[static_cast<size_t>(e.branch_num_type)]);
}

void write_info(std::string& out, const nm::AnchorTextInformation& info) {
  Object o(out);
  if (info.jou) write_info_element(o.key("jou"), *info.jou);
  if (info.kou) write_info_element(o.key("kou"), *info.kou);
  if (info.gou) write_info_element(o.key("gou"), *info.gou);
}

void write_range(std::string& out, const nm::TextSpan& r) {
  Object o(out);
  write_number(o.key("start"), r.start);
  write_number(o.key("end"), r.end);
}

void write_hit(std::string& out, const nm::ReferenceHit& h) {
  Object o(out);
  write_numbering(o.key("numbering"), h.numbering);
  write_info(o.key("info"), h.info);
  write_range(o.key("range"), h.range);
}

void write_classified(std::string& out, const nm::ClassifiedReferenceHit& c) {
  Object o(out);
  write_hit(o.key("hit"), c.hit);
  Object k(o.key("classification"));
  append_json_string(k.key("kind"), kKinds[static_cast<size_t>(c.classification.kind)]);
  append_json_string(k.key("confidence"),
                     kConfidences[static_cast<size_t>(c.classification.confidence)]);
  append_json_string(k.key("reason"), c.classification.reason);
  write_range(k.key("evidence_range"), c.classification.evidence_range);
}

void write_paragraph(std::string& out, const nm::ParagraphNumberingResult& p) {
  Object o(out);
  append_json_string(o.key("id"), p.id);
  write_array(o.key("hits"), std::span<const nm::ReferenceHit>(p.hits), write_hit);
  if (p.classified_hits) {
    write_array(o.key("classified_hits"),
                std::span<const nm::ClassifiedReferenceHit>(*p.classified_hits), write_classified);
  }
  if (p.branch) write_branch(o.key("branch"), *p.branch);
}

void write_resolved(std::string& out, const nm::ResolvedReference& r) {
  Object o(out);
  append_json_string(o.key("id"), r.id);
  if (r.target_paragraph_id)
    append_json_string(o.key("target_paragraph_id"), *r.target_paragraph_id);
  if (r.target_index) write_number(o.key("target_index"), *r.target_index);
  if (r.popover_start_index) write_number(o.key("popover_start_index"), *r.popover_start_index);
  if (r.popover_end_index) write_number(o.key("popover_end_index"), *r.popover_end_index);
}

void write_plan(std::string& out, const nm::RenumberPlanEntry& p) {
  Object o(out);
  append_json_string(o.key("id"), p.id);
  append_json_string(o.key("replacement_text"), p.replacement_text);
  append_json_string(o.key("target_paragraph_id"), p.target_paragraph_id);
  write_numbering(o.key("target_numbering"), p.target_numbering);
  append_json_string(o.key("reason"), nm::RenumberPlanEntry::reason);
}

template <class T, class Write>
std::string result_of(std::string_view key, std::span<const T> items, Write write) {
  std::string out;
  {
    Object o(out);
    write_array(o.key(key), items, write);
  }
  return out;
}

// Room enough for the answer of `paragraphs`, so that it is written without growing: pages of
// the reserve that are never written cost nothing.
size_t answer_reserve(std::span<const nm::ParagraphNumberingResult> paragraphs) {
  size_t n = 64;
  for (const auto& p : paragraphs) {
    n += 128 + 2 * p.id.size() + 512 * p.hits.size();
    if (p.classified_hits) {
      for (const auto& c : *p.classified_hits) n += 768 + 2 * c.classification.reason.size();
    }
  }
  return n;
}

}  // namespace

std::string find_numberings_response(std::span<const nm::ParagraphNumberingResult> paragraphs) {
  Envelope e(Status::kSuccess);
  std::string& out = e.member("result");
  out.reserve(out.size() + answer_reserve(paragraphs));
  {
    Object o(out);
    write_array(o.key("paragraphs"), paragraphs, write_paragraph);
  }
  return std::move(e).finish(std::nullopt);
}

std::string find_numberings_result(std::span<const nm::ParagraphNumberingResult> paragraphs) {
  return result_of("paragraphs", paragraphs, write_paragraph);
}

std::string resolve_numbering_references_result(std::span<const nm::ResolvedReference> anchors) {
  return result_of("anchors", anchors, write_resolved);
}

std::string plan_reference_renumbering_result(std::span<const nm::RenumberPlanEntry> plans) {
  return result_of("plans", plans, write_plan);
}

}  // namespace api_types
