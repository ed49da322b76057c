/*
 * Writes a parsed Word document as the JSON success answer in two passes over the same records.
 * The first pass adds up how many bytes each paragraph will need, and the text is reserved once
 * from that sum; the second writes the members through a Cursor, with small functions for ranges,
 * indentations and detections that are shared between paragraphs and indent groups. The two passes
 * have to stay in step: a member added to a writing function also needs its bytes in
 * paragraph_bytes or in the constants.
 */
#include "server/api_types/ooxml_results.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "server/api_types/envelopes.hpp"
#include "server/api_types/text_cursor.hpp"

namespace api_types {
namespace op = ooxml_parser;

namespace {

// The key is written before this call, so an absent number must still produce a value, null, to
// keep the JSON valid.
template <class T>
void optional_number(Cursor& c, const std::optional<T>& n) {
  or_null(c, n, [](Cursor& o, T v) { o.number(v); });
}

void range(Cursor& c, const op::TextRange& r) {
  c.room();
  c.lit("{\"start\":");
  c.number(r.start);
  c.lit(",\"end\":");
  c.number(r.end);
  c.put('}');
}

void indentation(Cursor& c, const op::Indentation& ind) {
  c.room();
  c.lit("{\"start\":");
  optional_number(c, ind.start);
  c.lit(",\"start_chars\":");
  optional_number(c, ind.start_chars);
  c.lit(",\"end\":");
  optional_number(c, ind.end);
  c.lit(",\"end_chars\":");
  optional_number(c, ind.end_chars);
  c.lit(",\"special\":");
  // Any kind other than FirstLine is written as Hanging. The kind can be set while its numbers are
  // not, as in {"kind":"Hanging","value":420,"chars":null}.
  if (ind.special) {
    if (ind.special->kind == op::SpecialIndentKind::FirstLine) {
      c.lit("{\"kind\":\"FirstLine\"");
    } else {
      c.lit("{\"kind\":\"Hanging\"");
    }
    c.lit(",\"value\":");
    optional_number(c, ind.special->value);
    c.lit(",\"chars\":");
    optional_number(c, ind.special->chars);
    c.put('}');
  } else {
    c.lit("null");
  }
  c.put('}');
}

// The name goes between the quotes as it is, not through text(), so names of numbering types must
// hold nothing that JSON escapes.
void number_kind(Cursor& c, op::NumberingType type) {
  c.put('"');
  c.put(op::numbering_type_name(type));
  c.put('"');
}

void detection(Cursor& c, const op::NumberingDetection& d) {
  c.room();
  c.lit("{\"numbering_type\":");
  number_kind(c, d.numbering_type);
  c.lit(",\"number\":");
  c.number(d.number);
  c.lit(",\"text\":");
  c.text(d.text);
  c.lit(",\"marker_text\":");
  c.text(d.marker_text);
  c.lit(",\"article_number_parts\":");
  array(c, d.article_number_parts, [](Cursor& o, uint16_t n) { o.number(n); });
  c.lit(",\"article_range_end_parts\":");
  array(c, d.article_range_end_parts, [](Cursor& o, uint16_t n) { o.number(n); });
  c.put('}');
}

// Members are written in a fixed order that the recorded answers compare byte for byte. Absent
// values become null and empty lists [], so the same keys appear for each paragraph.
void paragraph(Cursor& c, const op::OoxmlParagraph& p) {
  c.room();
  c.lit("{\"para_id\":");
  optional_number(c, p.para_id);
  c.lit(",\"deleted_texts\":");
  array(c, p.deleted_texts, [](Cursor& o, const op::DeletedText& d) {
    o.lit("{\"range\":");
    range(o, d.range);
    o.lit(",\"text\":");
    o.text(d.text);
    o.put('}');
  });
  c.lit(",\"text\":");
  c.text(p.text);
  c.lit(",\"revision_applied_text\":");
  c.text(p.revision_applied_text);
  c.lit(",\"text_direction\":");
  if (p.text_direction) {
    c.put('"');
    c.put(op::text_direction_name(*p.text_direction));
    c.put('"');
  } else {
    c.lit("null");
  }
  c.lit(",\"indent\":");
  or_null(c, p.indent, indentation);
  c.room();
  c.lit(",\"with_in_table\":");
  if (p.with_in_table) {
    c.lit("true");
  } else {
    c.lit("false");
  }
  c.lit(",\"numbering_text\":");
  c.text(p.numbering_text);
  c.lit(",\"accepted_numbering_text\":");
  c.text(p.accepted_numbering_text);
  c.lit(",\"numbering_detection\":");
  or_null(c, p.numbering_detection, detection);
  c.room();
  c.lit(",\"list_value\":");
  optional_number(c, p.list_value);
  c.lit(",\"list_level_number\":");
  optional_number(c, p.list_level_number);
  c.lit(",\"start\":");
  c.number(p.start);
  c.lit(",\"end\":");
  c.number(p.end);
  c.lit(",\"hidden_ranges\":");
  array(c, p.hidden_ranges, range);
  // There is no null case for the scope: a paragraph that was given none carries the "main" scope.
  // The last literal closes both the scope and the paragraph.
  c.lit(",\"numbering_scope\":{\"id\":");
  c.text(p.numbering_scope->id);
  c.lit(",\"kind\":");
  c.text(p.numbering_scope->kind);
  c.lit(",\"title\":");
  c.text(p.numbering_scope->title);
  c.lit(",\"index\":");
  optional_number(c, p.numbering_scope->index);
  c.lit("}}");
}

// The bytes of a paragraph's keys and punctuation, with the comma before it and its lists
// empty; at most the bytes of an indentation, of a detection's members besides its texts, and of
// one range or list number with its comma.
constexpr size_t kParagraphKeys = 300;
// The keys and punctuation with a special indent of kind FirstLine take 94 bytes. That leaves 66
// for the six numbers, 11 each, the length of -2147483648.
constexpr size_t kIndentBytes = 160;
constexpr size_t kDetectionBytes = 160;
// Keys, braces and a comma take 18 bytes, leaving 30 for the two numbers.
constexpr size_t kRangeBytes = 48;
// A uint16_t has at most five digits, 65535, and the comma makes six.
constexpr size_t kNumberBytes = 6;

size_t escaped(std::string_view s) { return Cursor::escaped_size(s); }

// Starting at one makes 0 count as a digit; 1000 is divided three times and gives 4.
size_t digits(uint64_t n) {
  size_t d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}
// The sign adds one byte. Negating in unsigned arithmetic keeps the smallest int64_t from
// overflowing, and -7 gives 2.
size_t digits(int64_t n) {
  return n < 0 ? 1 + digits(uint64_t{0} - static_cast<uint64_t>(n))
               : digits(static_cast<uint64_t>(n));
}
// The bytes of a number or its null.
template <class T>
size_t number_bytes(const std::optional<T>& n) {
  // Four is the length of null. The casts below pick one digits() overload; a 32-bit argument
  // would be ambiguous between the two.
  if (!n) return 4;
  if constexpr (std::is_signed_v<T>) return digits(static_cast<int64_t>(*n));
  return digits(static_cast<uint64_t>(*n));
}

// At most the bytes paragraph() writes for `p`, so that the answer is reserved once: its
// members' values are counted as written, so that the text reserved for a document of very
// many short paragraphs is hardly more than the answer.
size_t paragraph_bytes(const op::OoxmlParagraph& p) {
  // An indentation is charged at its full bound, not measured. A missing detection counts its null
  // here, while a present one is added further down.
  size_t n =
      kParagraphKeys + number_bytes(p.para_id) +
      (p.text_direction ? 2 + std::string_view(op::text_direction_name(*p.text_direction)).size()
                        : 4) +
      (p.indent ? kIndentBytes : 4) + (p.with_in_table ? 4 : 5) + (p.numbering_detection ? 0 : 4) +
      number_bytes(p.list_value) + number_bytes(p.list_level_number) + digits(uint64_t{p.start}) +
      digits(uint64_t{p.end}) + number_bytes(p.numbering_scope->index) + escaped(p.text) +
      escaped(p.revision_applied_text) + escaped(p.numbering_text) +
      escaped(p.accepted_numbering_text) + escaped(p.numbering_scope->id) +
      escaped(p.numbering_scope->kind) + escaped(p.numbering_scope->title) +
      kRangeBytes * p.hidden_ranges.size();
  // One kRangeBytes covers the range, the other the keys and braces around it and the text.
  for (const op::DeletedText& d : p.deleted_texts) n += 2 * kRangeBytes + escaped(d.text);
  if (p.numbering_detection) {
    const op::NumberingDetection& d = *p.numbering_detection;
    n += kDetectionBytes + escaped(d.text) + escaped(d.marker_text) +
         kNumberBytes * (d.article_number_parts.size() + d.article_range_end_parts.size());
  }
  return n;
}

}  // namespace

std::string parse_ooxml_response(const op::OoxmlDocument& doc) {
  // The 64 covers the three outer keys with their brackets. An indent group is charged a
  // detection's bound for its type name and keys, plus one indentation.
  size_t size = 64 + Cursor::kReserveSlack + kRangeBytes * doc.toc_ranges.size() +
                (kDetectionBytes + kIndentBytes) * doc.indent_groups.size();
  for (const op::OoxmlParagraph& p : doc.paragraphs) size += paragraph_bytes(p);
  Envelope envelope(Status::kSuccess);
  std::string& out = envelope.member("result");
  // reserve() takes a total, so the bytes the envelope has already written are added to the
  // estimate.
  out.reserve(out.size() + size);
  {
    // The cursor lives only in this block, so it is gone before finish() completes the text it was
    // writing into.
    Cursor c(out);
    c.room();
    c.lit("{\"paragraphs\":");
    array(c, doc.paragraphs, paragraph);
    c.lit(",\"toc_ranges\":");
    array(c, doc.toc_ranges, range);
    c.lit(",\"indent_groups\":");
    array(c, doc.indent_groups, [](Cursor& o, const op::IndentGroup& g) {
      o.lit("{\"numbering_type\":");
      number_kind(o, g.numbering_type);
      o.lit(",\"indent\":");
      indentation(o, g.indent);
      o.put('}');
    });
    c.put('}');
  }
  return std::move(envelope).finish(std::nullopt);
}

}  // namespace api_types
