/*
 * Writes lint findings as JSON text, directly from the result structs. The writers are templates
 * over their output, so the same code either writes through a Cursor or, given a Measure, only
 * counts the bytes. The response functions use that count to reserve the string before they write
 * it. CheckAnswer serves large results in pieces: its constructor renders everything but the
 * youjiyougo findings, and next then hands out the head, the findings and the tail in that order.
 * Object keys are written in alphabetical order, the order in which nlohmann::json dumps its
 * default objects.
 */
#include "server/api_types/lint_results.hpp"

#include <array>
#include <bit>
#include <nlohmann/json.hpp>

#include "base/utf.hpp"
#include "platform/machine.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/text_cursor.hpp"

namespace api_types {
namespace {

namespace core = zarvi_lint_core;

// Each maximal ill-formed part becomes one U+FFFD: a sequence cut short counts once, a byte that
// begins none counts alone.
std::string replace_ill_formed(std::string_view s) {
  std::string out;
  // U+FFFD takes three bytes, so the result can be longer than the input and may still outgrow
  // this.
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    size_t need = 0;
    // Some lead bytes narrow the second byte's range: E0 and F0 to shut out overlong forms, ED to
    // shut out surrogates, F4 to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // k counts the bytes accepted so far, lead byte included. For E3 81 41 the loop stops at k =
    // 2, so the first two bytes become one U+FFFD and 41 is read afresh as a letter. For ED A0 80
    // the second byte already fails, and each of the three bytes is replaced alone.
    size_t k = 1;
    for (; k <= need && i + k < s.size(); ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    }
    if (need > 0 && k > need) {
      out.append(s.substr(i, k));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // k is at least 1, so the outer loop moves on even after a byte that begins no sequence.
    i += k;
  }
  return out;
}

// Valid text goes straight to the cursor; only ill-formed text pays for a repaired copy.
void text(Cursor& out, std::string_view s) {
  if (base::utf::valid(s)) {
    out.text(s);
  } else {
    out.text(replace_ill_formed(s));
  }
}

// Counts the bytes that a Cursor writes, each text taken as written without escapes or
// replacements: the room to reserve for an answer.
class Measure {
 public:
  // Does nothing here, but the shared writers call it because a Cursor needs it.
  void room(size_t = 0) {}
  template <size_t N>
  void lit(const char (&)[N]) {
    // N includes the literal's terminating null, which is not written.
    bytes += N - 1;
  }
  void put(char) { ++bytes; }
  void put(std::string_view s) { bytes += s.size(); }
  // The digits of n from its bit width (1233 / 4096 is just under log10 2) and one comparison.
  void number(uint64_t n) {
    // Holds 10^0 to 10^19, the last power of ten that fits in 64 bits. The multiplication after
    // the last entry wraps, which is defined for unsigned values, and its result is not stored.
    static constexpr auto kPowers = [] {
      std::array<uint64_t, 20> p{};
      uint64_t v = 1;
      for (uint64_t& x : p) {
        x = v;
        v *= 10;
      }
      return p;
    }();
    const uint64_t m = n | 1;  // as many digits as n, and 0 has one
    // t is the digit count or one less, and the comparison settles which. For 9 the bit width is
    // 4, t is 1 and 9 < 10, giving 1 digit; for 10, m is 11, t is again 1 and 11 >= 10, giving 2.
    // A width of 64 gives t = 19, still inside the table.
    const auto t = static_cast<size_t>((std::bit_width(m) * 1233) >> 12);
    bytes += t + (m >= kPowers[t] ? 1 : 0);
  }

  size_t bytes = 0;
};

// The 2 is for the quotation marks.
void text(Measure& out, std::string_view s) { out.bytes += s.size() + 2; }

// The bytes a Cursor writes, escapes and replacements included.
struct ExactMeasure : Measure {};

// Preferred to the Measure overload for an ExactMeasure, since it needs no conversion to the base.
// Without it the writers would still compile but would count texts without their escapes.
void text(ExactMeasure& out, std::string_view s) {
  out.bytes +=
      base::utf::valid(s) ? Cursor::escaped_size(s) : Cursor::escaped_size(replace_ill_formed(s));
}

template <class Out>
void span(Out& out, const core::Span& s) {
  out.lit("{\"block\":");
  out.number(s.block);
  out.lit(",\"end\":");
  out.number(s.end);
  out.lit(",\"start\":");
  out.number(s.start);
  out.put('}');
}

// `key` comes with the punctuation before it and the colon after it.
template <class Out, class T, class Write>
void member(Out& out, std::string_view key, const std::optional<T>& v, Write write) {
  // The key is written before the optional is looked at, so a member without a value still appears
  // in the object, unlike an absent member of an Envelope.
  out.room();
  out.put(key);
  or_null(out, v, write);
}

template <class Out>
void spans(Out& out, std::span<const core::Span> list) {
  array(out, list, span<Out>);
}

// Finding is a template parameter because lists differ in what they yield; CheckAnswer passes a
// LintList::View.
template <class Out, class Finding>
void lint(Out& out, const Finding& l) {
  out.lit("{\"level\":");
  text(out, core::level_name(l.level));
  out.lit(",\"message\":");
  text(out, l.message);
  out.lit(",\"name\":");
  text(out, l.name);
  out.lit(",\"span\":");
  span(out, l.span);
  out.lit(",\"word\":");
  text(out, l.word);
  out.put('}');
}

template <class Out, class List>
void lints(Out& out, const List& list) {
  out.lit("{\"lints\":");
  array(out, list, lint<Out, typename List::value_type>);
  out.put('}');
}

template <class Out>
void inconsistency(Out& out, const core::InconsistencyOutput& o) {
  out.lit("{\"inconsisitencies\":");
  array(out, std::span(o.inconsisitencies), [](Out& out, const core::Inconsistency& inc) {
    out.lit("{\"items\":");
    array(out, std::span(inc.items), [](Out& out, const core::InconsistentItem& item) {
      out.lit("{\"count\":");
      out.number(item.count);
      out.lit(",\"spans\":");
      spans(out, item.spans);
      out.lit(",\"text\":");
      text(out, item.text);
      out.put('}');
    });
    out.lit(",\"key\":");
    text(out, inc.key);
    out.put('}');
  });
  out.put('}');
}

template <class Out>
void law_name(Out& out, const core::LawNameOutput& o) {
  out.lit("{\"suggestions\":");
  array(out, std::span(o.suggestions), [](Out& out, const core::LawNameSuggestion& s) {
    out.lit("{\"message\":");
    text(out, s.message);
    out.lit(",\"original\":");
    text(out, s.original);
    out.lit(",\"span\":");
    span(out, s.span);
    out.lit(",\"suggestion\":");
    text(out, s.suggestion);
    out.put('}');
  });
  out.put('}');
}

// The shared shape of referees, referrers and undefined referrers.
template <class Out>
void text_span(Out& out, const std::string& t, const core::Span& s) {
  out.lit("{\"span\":");
  span(out, s);
  out.lit(",\"text\":");
  text(out, t);
  out.put('}');
}

template <class Out>
void document(Out& out, const core::Document& d) {
  out.lit("{\"blocks\":");
  array(out, std::span(d.blocks), [](Out& out, const core::DocumentBlock& block) {
    out.lit("{\"lines\":");
    array(out, std::span(block.lines), [](Out& out, const core::DocumentLine& line) {
      out.lit("{\"tokens\":");
      array(out, std::span(line.tokens), [](Out& out, const core::DocumentToken& token) {
        out.lit("{\"features\":");
        array(out, std::span(token.features),
              [](Out& out, const std::string& feature) { text(out, feature); });
        out.lit(",\"surface\":");
        text(out, token.surface);
        out.put('}');
      });
      out.put('}');
    });
    out.put('}');
  });
  out.put('}');
}

template <class Out>
void reference_resolver(Out& out, const core::ReferenceResolverOutput& o) {
  out.lit("{\"definitions\":");
  array(out, std::span(o.definitions), [](Out& out, const core::Definition& d) {
    out.lit("{\"referee\":");
    text_span(out, d.referee.text, d.referee.span);
    out.lit(",\"referee_occurrence\":");
    spans(out, d.referee_occurrence);
    out.lit(",\"referrer\":");
    text_span(out, d.referrer.text, d.referrer.span);
    out.lit(",\"referrer_occurrence\":");
    spans(out, d.referrer_occurrence);
    out.put('}');
  });
  out.lit(",\"undefined_referrers\":");
  array(out, std::span(o.undefined_referrers),
        [](Out& out, const core::UndefinedReferrer& u) { text_span(out, u.text, u.span); });
  out.put('}');
}

template <class Out>
void notation_unify_matches(Out& out, std::span<const core::NotationUnifyMatch> list) {
  array(out, list, [](Out& out, const core::NotationUnifyMatch& m) {
    out.lit("{\"from\":");
    text(out, m.from);
    member(out, ",\"id\":", m.id, [](Out& out, const std::string& id) { text(out, id); });
    out.lit(",\"message\":");
    text(out, m.message);
    out.lit(",\"span\":");
    span(out, m.span);
    out.lit(",\"to\":");
    text(out, m.to);
    out.put('}');
  });
}

// `youjiyougo(out, findings)` writes the youjiyougo findings' object.
template <class Out, class Youjiyougo>
void check_output(Out& out, const zarvi_lint::CheckOutput& o, Youjiyougo youjiyougo) {
  // Generic, because the lints that share this shape have output types of their own.
  auto lint_list = [](Out& out, const auto& v) { lints(out, v.lints); };
  // This key carries the opening brace of the object, so this member must stay first.
  member(out, "{\"active_voice\":", o.active_voice, lint_list);
  member(out, ",\"document\":", o.document, document<Out>);
  member(out, ",\"law_name\":", o.law_name, law_name<Out>);
  member(out, ",\"ng_word\":", o.ng_word, lint_list);
  member(out, ",\"notation_unify\":", o.notation_unify,
         [](Out& out, const core::NotationUnifyOutput& v) {
           out.lit("{\"matches\":");
           notation_unify_matches(out, std::span(v.matches));
           out.put('}');
         });
  member(out, ",\"oversight\":", o.oversight, inconsistency<Out>);
  member(out, ",\"passive_voice\":", o.passive_voice, lint_list);
  member(out, ",\"reference_resolver\":", o.reference_resolver, reference_resolver<Out>);
  member(out, ",\"unamiously\":", o.unamiously, inconsistency<Out>);
  // The writer is passed in so that CheckAnswer can put an empty list here and fill it later,
  // while the other members stay the same for both forms of the answer.
  member(out, ",\"youjiyougo\":", o.youjiyougo, youjiyougo);
  out.room();
  out.put('}');
}

template <class Out>
void check_output(Out& out, const zarvi_lint::CheckOutput& o) {
  check_output(out, o, [](Out& out, const auto& v) { lints(out, v.lints); });
}

// A text written by `write` into a cursor, from the start.
template <class Write>
std::string written(Write write) {
  // The inner block ends the cursor's life before the string is returned; keep it that way when
  // changing this.
  std::string out;
  {
    Cursor c(out);
    c.room();
    write(c);
  }
  return out;
}

}  // namespace

// Gives the bare object, without the status envelope.
std::string check_output_json(const zarvi_lint::CheckOutput& o) {
  return written([&](Cursor& c) { check_output(c, o); });
}

// Two passes over the findings: one to estimate the size, one to write. The estimate does not scan
// texts for escapes, which keeps the first pass cheap.
std::string check_response(const zarvi_lint::CheckOutput& o) {
  Measure measure;
  check_output(measure, o);
  // Texts that need escapes or replacements take a little more, and the cursor asks for its
  // slack past the end.
  const size_t room = measure.bytes + measure.bytes / 16 + 2 * Cursor::kSlack;
  Envelope e(Status::kSuccess);
  std::string& out = e.member("result");
  // From the thread's own arena, not platform::ReusedPages: after a check has freed much, moving
  // the thread to that store first gives back the free pages of its arena, which costs more than
  // the page faults it saves.
  out.reserve(out.size() + room);
  // Covers only the unused part of the buffer. It has to follow reserve, which may move the text,
  // and precede the cursor, which fills those pages.
  platform::prefer_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  {
    Cursor c(out);
    check_output(c, o);
  }
  return std::move(e).finish(std::nullopt);
}

// A list of exactly kPiecewiseFindings is still answered whole, as is a check without youjiyougo
// findings.
bool answer_in_pieces(const zarvi_lint::CheckOutput& o) {
  return o.youjiyougo && o.youjiyougo->lints.size() > kPiecewiseFindings;
}

// Shares ownership of the output, because next reads the findings from it long after construction;
// the pointer must not be null. The text around the findings is rendered once with an empty list
// and cut between its brackets, so head_ ends in "lints":[ and tail_ is ]}}}, closing the list,
// its object, the result and the envelope.
CheckAnswer::CheckAnswer(std::shared_ptr<const zarvi_lint::CheckOutput> output)
    : output_(std::move(output)) {
  Envelope e(Status::kSuccess);
  std::string& out = e.member("result");
  // Stays 0 when there is no youjiyougo output; head_ is then empty and tail_ holds the whole
  // answer.
  size_t split = 0;
  {
    Cursor c(out);
    check_output(c, *output_, [&split](Cursor& c, const core::YoujiYougoOutput&) {
      c.lit("{\"lints\":[");
      split = c.offset();
      c.lit("]}");
    });
  }
  std::string whole = std::move(e).finish(std::nullopt);
  tail_ = whole.substr(split);
  whole.resize(split);
  head_ = std::move(whole);
  size_ = head_.size() + tail_.size();
  if (!output_->youjiyougo) return;
  const core::LintList& list = output_->youjiyougo->lints;
  // size_ has to equal the sum of the pieces, so the exact measure is used here rather than the
  // estimate of check_response.
  ExactMeasure measure;
  for (const core::LintList::View& l : list) lint(measure, l);
  // One comma between neighbours, so 3 findings add 2. The empty case is tested because 0 - 1
  // would wrap to a huge size.
  size_ += measure.bytes + (list.empty() ? 0 : list.size() - 1);
}

// Appends the next piece to `out` and returns false once nothing is left. A piece may be empty,
// for instance the head of an answer without youjiyougo output, so callers must go by the return
// value and not by whether `out` grew.
bool CheckAnswer::next(std::string& out, size_t bytes) {
  switch (stage_) {
    case Stage::Head:
      out += head_;
      // Swapping with a temporary frees the memory, where clear() would keep the capacity.
      std::string().swap(head_);
      stage_ = output_->youjiyougo ? Stage::Findings : Stage::Tail;
      return true;
    case Stage::Findings: {
      const core::LintList& list = output_->youjiyougo->lints;
      out.reserve(out.size() + bytes + Cursor::kSlack);
      Cursor c(out);
      // Resumes at the first finding not yet written; next_ carries the position from call to
      // call.
      core::LintList::Iterator it(&list, next_);
      // The limit is tested before each finding, so a piece can run over it by part of one. With a
      // limit of 100 and findings of 60 bytes, the second still starts at 60 and the piece ends at
      // 121, comma included. offset() counts from the start of `out`, so text already there uses
      // up the limit.
      for (; next_ < list.size() && c.offset() < bytes; ++next_, ++it) {
        c.room();
        // Tests the position in the whole list, not in this piece: a later piece begins with the
        // comma that joins it to the one before.
        if (next_ > 0) c.put(',');
        lint(c, *it);
      }
      if (next_ == list.size()) stage_ = Stage::Tail;
      return true;
    }
    case Stage::Tail:
      out += tail_;
      std::string().swap(tail_);
      stage_ = Stage::Done;
      return true;
    case Stage::Done:
      break;
  }
  return false;
}

std::string reference_resolver_json(const core::ReferenceResolverOutput& output) {
  return written([&](Cursor& c) { reference_resolver(c, output); });
}

// The session id goes inside the notation_unify object, beside the matches, not at the top level.
std::string notation_unify_result(std::span<const core::NotationUnifyMatch> matches,
                                  std::string_view server_session_id) {
  return written([&](Cursor& c) {
    c.lit("{\"notation_unify\":{\"matches\":");
    notation_unify_matches(c, matches);
    c.room();
    c.lit(",\"serverSessionId\":");
    text(c, server_session_id);
    c.lit("}}");
  });
}

namespace {

template <class Out>
void prh_lints(Out& c, std::span<const PrhFinding> findings) {
  c.room();
  c.lit("{\"lints\":");
  array(c, findings, [](Out& out, const PrhFinding& f) {
    out.lit("{\"level\":");
    text(out, core::level_name(f.level));
    // message() runs in both passes of prh_response, so it must give the same text each time for
    // the measured size to hold.
    member(out, ",\"message\":", f.message(),
           [](Out& out, const std::string& message) { text(out, message); });
    out.lit(",\"name\":");
    text(out, f.name);
    out.lit(",\"span\":");
    span(out, f.span);
    out.lit(",\"word\":");
    text(out, f.word);
    out.put('}');
  });
  c.put('}');
}

}  // namespace

std::string prh_result(std::span<const PrhFinding> findings) {
  return written([&](Cursor& c) { prh_lints(c, findings); });
}

std::string prh_response(std::span<const PrhFinding> findings) {
  // Sized first, so that the answer is written once, straight into the envelope.
  ExactMeasure measure;
  prh_lints(measure, findings);
  Envelope e(Status::kSuccess);
  std::string& out = e.member("result");
  // finish(std::nullopt) adds one more byte after the findings, the envelope's closing brace.
  out.reserve(out.size() + measure.bytes + Cursor::kReserveSlack + 1);
  {
    Cursor c(out);
    prh_lints(c, findings);
  }
  return std::move(e).finish(std::nullopt);
}

// Compact, with non-ASCII text left as UTF-8. The replace handler turns invalid UTF-8 into U+FFFD,
// where the library's default would throw.
std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace api_types
