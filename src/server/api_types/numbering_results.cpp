#include "server/api_types/numbering_results.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/json_reader.hpp"
#include "legal/numbering_matcher/lib.hpp"
#include "platform/machine.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/text_cursor.hpp"

namespace api_types {
namespace nm = numbering_matcher;

namespace {

// The enumerations with the key before them, escaped already.
constexpr std::string_view kNumTypes[] = {R"(,"num_type":"HankakuNum")",
                                          R"(,"num_type":"ZenkakuNum")", R"(,"num_type":"Kanji")"};
constexpr std::string_view kBranchNumTypes[] = {R"(,"branch_num_type":"HankakuNum"})",
                                                R"(,"branch_num_type":"ZenkakuNum"})",
                                                R"(,"branch_num_type":"Kanji"})"};
constexpr std::string_view kKinds[] = {
    R"(,"classification":{"kind":"internal_reference")",
    R"(,"classification":{"kind":"external_law")",
    R"(,"classification":{"kind":"external_ordinance")",
    R"(,"classification":{"kind":"external_document")",
    R"(,"classification":{"kind":"address")",
    R"(,"classification":{"kind":"form_or_attachment")",
    R"(,"classification":{"kind":"schedule_scoped")",
    R"(,"classification":{"kind":"ambiguous")",
};
constexpr std::string_view kConfidences[] = {R"(,"confidence":"high","reason":)",
                                             R"(,"confidence":"medium","reason":)",
                                             R"(,"confidence":"low","reason":)"};

// Of a record or of a packed hit's view, which have the same members.
template <class Element>
void write_element(Cursor& c, const Element& e) {
  c.lit(R"({"text":)");
  c.text(e.text);
  c.lit(R"(,"num":)");
  c.number(e.num);
  c.put('}');
}

template <class Branch>
void write_branch(Cursor& c, const Branch& b) {
  c.lit(R"({"number":)");
  write_element(c, b.number);
  if (b.branch) {
    c.lit(R"(,"branch":)");
    write_element(c, *b.branch);
  }
  if (b.is_jou) {
    c.lit(R"(,"is_jou":true})");
  } else {
    c.lit(R"(,"is_jou":false})");
  }
}

// Members of an object whose later members may be absent: each after a comma unless first.
class Members {
 public:
  explicit Members(Cursor& c) : c_(c) { c_.put('{'); }
  ~Members() { c_.put('}'); }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;
  template <size_t N>
  Cursor& key(const char (&quoted)[N]) {
    if (!first_) c_.put(',');
    first_ = false;
    c_.lit(quoted);
    return c_;
  }

 private:
  Cursor& c_;
  bool first_ = true;
};

// The levels of a numbering or of its anchor text that are present, as an object.
template <class Levels, class Write>
void write_levels(Cursor& c, const Levels& levels, Write write) {
  Members o(c);
  if (levels.jou) write(o.key(R"("jou":)"), *levels.jou);
  if (levels.kou) write(o.key(R"("kou":)"), *levels.kou);
  if (levels.gou) write(o.key(R"("gou":)"), *levels.gou);
}

template <class Levels>
void write_numbering(Cursor& c, const Levels& n) {
  write_levels(c, n, write_branch<std::remove_cvref_t<decltype(*n.jou)>>);
}

template <class Element>
void write_info_element(Cursor& c, const Element& e) {
  c.lit(R"({"prefix":)");
  c.text(e.prefix);
  c.put(kNumTypes[static_cast<size_t>(e.num_type)]);
  c.put(kBranchNumTypes[static_cast<size_t>(e.branch_num_type)]);
}

template <class Levels>
void write_info(Cursor& c, const Levels& info) {
  write_levels(c, info, write_info_element<std::remove_cvref_t<decltype(*info.jou)>>);
}

void write_range(Cursor& c, const nm::TextSpan& r) {
  c.lit(R"({"start":)");
  c.number(r.start);
  c.lit(R"(,"end":)");
  c.number(r.end);
  c.put('}');
}

template <class Hit>
void write_hit(Cursor& c, const Hit& h) {
  c.room();
  c.lit(R"({"numbering":)");
  write_numbering(c, h.numbering);
  c.lit(R"(,"info":)");
  write_info(c, h.info);
  c.lit(R"(,"range":)");
  write_range(c, h.range);
  c.put('}');
}

// The answer's text, written in pieces of about kPiece bytes while the results it is made of
// are held and joined once they are gone: a long answer grows without copying what it holds.
class Pieces {
 public:
  Pieces() { begin(); }
  // All of it straight into `out`, which has room for it already: never cut.
  explicit Pieces(std::string& out) : direct_(true) {
    cursor_.emplace(out);
    cursor_->room();
  }
  Cursor& cursor() { return *cursor_; }
  // Begins another piece once this one holds kPiece bytes; true when it did.
  bool cut() {
    if (direct_ || cursor_->offset() < kPiece) return false;
    cursor_.reset();
    done_.push_back(std::move(current_));
    begin();
    return true;
  }
  // Appends the pieces to `out`, each let go once copied; `out` keeps room for `tail` more.
  void join_into(std::string& out, size_t tail) && {
    cursor_.reset();
    if (direct_) return;
    done_.push_back(std::move(current_));
    size_t total = out.size() + tail;
    for (const std::string& piece : done_) total += piece.size();
    out.reserve(total);
    for (std::string& piece : done_) {
      out += piece;
      std::string().swap(piece);
    }
  }

 private:
  // A piece of its own size at once, so that it is not grown.
  void begin() {
    current_ = std::string();
    current_.reserve(kPiece + Cursor::kReserveSlack);
    cursor_.emplace(current_);
    cursor_->room();
  }

  static constexpr size_t kPiece = size_t{1} << 20;
  std::vector<std::string> done_;
  std::string current_;
  std::optional<Cursor> cursor_;
  bool direct_ = false;
};

// Where each of a paragraph's hits was written in the current piece, so that a classified hit
// that repeats it is copied from there.
struct Written {
  size_t from;
  size_t to;
};

void write_paragraph(Pieces& pieces, const nm::ParagraphNumberingResult& p,
                     std::vector<Written>& written) {
  Cursor* c = &pieces.cursor();
  c->room();
  c->lit(R"({"id":)");
  c->text(p.id);
  c->lit(R"(,"hits":[)");
  written.clear();
  size_t first_here = 0;  // of the hits written in the current piece
  for (size_t i = 0; i < p.hits.size(); ++i) {
    if (pieces.cut()) c = &pieces.cursor(), first_here = i;
    if (i) c->put(',');
    const size_t from = c->offset();
    write_hit(*c, p.hits.view(i));
    if (p.classified_hits) written.push_back({from, c->offset()});
  }
  c->put(']');
  if (p.classified_hits) {
    c->lit(R"(,"classified_hits":[)");
    const nm::HitList& classified = p.classified_hits->hits();
    // The classified hits mostly are the hits, in their order: each is looked for from the hit
    // after the last one found.
    size_t next = 0;
    for (size_t i = 0; i < classified.size(); ++i) {
      if (pieces.cut()) c = &pieces.cursor(), first_here = p.hits.size();
      c->room();
      if (i) c->put(',');
      c->lit(R"({"hit":)");
      const bool repeats = next < p.hits.size() && classified.same(i, p.hits, next);
      if (repeats && next >= first_here) {
        c->again(written[next].from, written[next].to);
      } else {
        write_hit(*c, classified.view(i));
      }
      if (repeats) ++next;
      const nm::ReferenceClassification& r = p.classified_hits->classification(i);
      c->put(kKinds[static_cast<size_t>(r.kind)]);
      c->put(kConfidences[static_cast<size_t>(r.confidence)]);
      c->text(r.reason);
      c->lit(R"(,"evidence_range":)");
      write_range(*c, r.evidence_range);
      c->lit("}}");
    }
    c->put(']');
  }
  if (p.branch) {
    c->lit(R"(,"branch":)");
    write_branch(*c, *p.branch);
  }
  c->put('}');
}

// The paragraphs' results that `each` hands on, in order, as the /find-numberings result.
void write_paragraphs(
    Pieces& pieces,
    const std::function<void(const std::function<void(const nm::ParagraphNumberingResult&)>&)>&
        each) {
  pieces.cursor().room();
  pieces.cursor().lit(R"({"paragraphs":[)");
  std::vector<Written> written;
  bool first = true;
  each([&](const nm::ParagraphNumberingResult& p) {
    pieces.cut();
    pieces.cursor().room();
    if (!first) pieces.cursor().put(',');
    first = false;
    write_paragraph(pieces, p, written);
  });
  pieces.cursor().room();
  pieces.cursor().lit("]}");
}

void write_resolved(Cursor& c, const nm::ResolvedReference& r) {
  c.room();
  c.lit(R"({"id":)");
  c.text(r.id);
  if (r.target_paragraph_id) {
    c.lit(R"(,"target_paragraph_id":)");
    c.text(*r.target_paragraph_id);
  }
  if (r.target_index) {
    c.lit(R"(,"target_index":)");
    c.number(*r.target_index);
  }
  if (r.popover_start_index) {
    c.lit(R"(,"popover_start_index":)");
    c.number(*r.popover_start_index);
  }
  if (r.popover_end_index) {
    c.lit(R"(,"popover_end_index":)");
    c.number(*r.popover_end_index);
  }
  c.put('}');
}

void write_plan(Cursor& c, const nm::RenumberPlanEntry& p) {
  c.room();
  c.lit(R"({"id":)");
  c.text(p.id);
  c.lit(R"(,"replacement_text":)");
  c.text(p.replacement_text);
  c.lit(R"(,"target_paragraph_id":)");
  c.text(p.target_paragraph_id);
  c.lit(R"(,"target_numbering":)");
  write_numbering(c, p.target_numbering);
  c.lit(R"(,"reason":)");
  c.text(nm::RenumberPlanEntry::reason);
  c.put('}');
}

// {"<key>":[...]}, `key` quoted already.
template <class T, size_t N, class Write>
std::string result_of(const char (&key)[N], std::span<const T> items, Write write) {
  std::string out;
  {
    Cursor c(out);
    c.room();
    c.put('{');
    c.lit(key);
    c.lit(":[");
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) c.put(',');
      write(c, items[i]);
    }
    c.room();
    c.lit("]}");
  }
  return out;
}

// Room enough for the answer of `paragraphs`, so that it is written without growing: pages of
// the reserve that are never written cost nothing.
size_t answer_reserve(std::span<const nm::ParagraphNumberingResult> paragraphs) {
  size_t n = 64;
  for (const auto& p : paragraphs) {
    // The classified hits are not visited: a walk over all of them costs more than its estimate
    // saves, and their reasons are short words.
    n += 128 + 2 * p.id.size() + 512 * p.hits.size();
    if (p.classified_hits) n += 832 * p.classified_hits->size();
  }
  return n;
}

}  // namespace

namespace {

// The paragraphs of `paragraphs`, for `write_paragraphs`.
auto each_of(std::span<const nm::ParagraphNumberingResult> paragraphs) {
  return [paragraphs](const auto& take) {
    for (const nm::ParagraphNumberingResult& p : paragraphs) take(p);
  };
}

}  // namespace

std::string find_numberings_response(std::span<const nm::ParagraphNumberingResult> paragraphs) {
  Envelope e(Status::kSuccess);
  std::string& out = e.member("result");
  {
    // Taken where the answers before left their pages, so that it is written without faulting
    // fresh ones in.
    const platform::ReusedPages pages;
    out.reserve(out.size() + answer_reserve(paragraphs));
  }
  platform::prefer_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  {
    Pieces pieces(out);
    write_paragraphs(pieces, each_of(paragraphs));
  }
  return std::move(e).finish(std::nullopt);
}

std::string find_numberings_answer(const nm::FindNumberingsRequest& request) {
  Envelope e(Status::kSuccess);
  // Written in pieces while the results are held, joined once they are gone.
  Pieces pieces;
  write_paragraphs(pieces, [&](const auto& take) {
    nm::find_numberings(request, [&](std::span<nm::ParagraphNumberingResult> run) {
      for (const nm::ParagraphNumberingResult& p : run) take(p);
    });
  });
  // The closing brace of the envelope.
  std::move(pieces).join_into(e.member("result"), 1);
  return std::move(e).finish(std::nullopt);
}

std::string find_numberings_result(std::span<const nm::ParagraphNumberingResult> paragraphs) {
  std::string out;
  Pieces pieces;
  write_paragraphs(pieces, each_of(paragraphs));
  std::move(pieces).join_into(out, 0);
  return out;
}

std::string resolve_numbering_references_result(std::span<const nm::ResolvedReference> anchors) {
  return result_of(R"("anchors")", anchors, write_resolved);
}

std::string plan_reference_renumbering_result(std::span<const nm::RenumberPlanEntry> plans,
                                              std::span<const nm::RenumberSkip> skipped) {
  std::string out = result_of(R"("plans")", plans, write_plan);
  if (skipped.empty()) return out;
  out.pop_back();
  {
    Cursor c(out);
    c.room();
    c.lit(R"(,"skipped":[)");
    for (size_t i = 0; i < skipped.size(); ++i) {
      c.room();
      if (i) c.put(',');
      c.lit(R"({"id":)");
      c.text(skipped[i].id);
      c.lit(R"(,"reason":)");
      c.text(skipped[i].reason);
      c.put('}');
    }
    c.room();
    c.lit("]}");
  }
  return out;
}

}  // namespace api_types
