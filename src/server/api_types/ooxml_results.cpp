#include "server/api_types/ooxml_results.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include "server/api_types/envelopes.hpp"

namespace api_types {
namespace op = ooxml_parser;

namespace {

template <class T>
void number(std::string& out, T n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

template <class T>
void optional_number(std::string& out, const std::optional<T>& n) {
  if (n) {
    number(out, *n);
  } else {
    out += "null";
  }
}

void range(std::string& out, const op::TextRange& r) {
  out += "{\"start\":";
  number(out, r.start);
  out += ",\"end\":";
  number(out, r.end);
  out += '}';
}

template <class T, class Write>
void array(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void indentation(std::string& out, const op::Indentation& ind) {
  out += "{\"start\":";
  optional_number(out, ind.start);
  out += ",\"start_chars\":";
  optional_number(out, ind.start_chars);
  out += ",\"end\":";
  optional_number(out, ind.end);
  out += ",\"end_chars\":";
  optional_number(out, ind.end_chars);
  out += ",\"special\":";
  if (ind.special) {
    out += ind.special->kind == op::SpecialIndentKind::FirstLine ? "{\"kind\":\"FirstLine\""
                                                                 : "{\"kind\":\"Hanging\"";
    out += ",\"value\":";
    optional_number(out, ind.special->value);
    out += ",\"chars\":";
    optional_number(out, ind.special->chars);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
}

void detection(std::string& out, const op::NumberingDetection& d) {
  out += "{\"numbering_type\":\"";
  out += op::numbering_type_name(d.numbering_type);
  out += "\",\"number\":";
  number(out, d.number);
  out += ",\"text\":";
  append_json_string(out, d.text);
  out += ",\"marker_text\":";
  append_json_string(out, d.marker_text);
  out += ",\"article_number_parts\":";
  array(out, d.article_number_parts, [](std::string& o, uint16_t n) { number(o, n); });
  out += ",\"article_range_end_parts\":";
  array(out, d.article_range_end_parts, [](std::string& o, uint16_t n) { number(o, n); });
  out += '}';
}

void paragraph(std::string& out, const op::OoxmlParagraph& p) {
  out += "{\"para_id\":";
  optional_number(out, p.para_id);
  out += ",\"deleted_texts\":";
  array(out, p.deleted_texts, [](std::string& o, const op::DeletedText& d) {
    o += "{\"range\":";
    range(o, d.range);
    o += ",\"text\":";
    append_json_string(o, d.text);
    o += '}';
  });
  out += ",\"text\":";
  append_json_string(out, p.text);
  out += ",\"revision_applied_text\":";
  append_json_string(out, p.revision_applied_text);
  out += ",\"text_direction\":";
  if (p.text_direction) {
    out += '"';
    out += op::text_direction_name(*p.text_direction);
    out += '"';
  } else {
    out += "null";
  }
  out += ",\"indent\":";
  if (p.indent) {
    indentation(out, *p.indent);
  } else {
    out += "null";
  }
  out += ",\"with_in_table\":";
  out += p.with_in_table ? "true" : "false";
  out += ",\"numbering_text\":";
  append_json_string(out, p.numbering_text);
  out += ",\"accepted_numbering_text\":";
  append_json_string(out, p.accepted_numbering_text);
  out += ",\"numbering_detection\":";
  if (p.numbering_detection) {
    detection(out, *p.numbering_detection);
  } else {
    out += "null";
  }
  out += ",\"list_value\":";
  optional_number(out, p.list_value);
  out += ",\"list_level_number\":";
  optional_number(out, p.list_level_number);
  out += ",\"start\":";
  number(out, p.start);
  out += ",\"end\":";
  number(out, p.end);
  out += ",\"hidden_ranges\":";
  array(out, p.hidden_ranges, range);
  out += ",\"numbering_scope\":{\"id\":";
  append_json_string(out, p.numbering_scope.id);
  out += ",\"kind\":";
  append_json_string(out, p.numbering_scope.kind);
  out += ",\"title\":";
  append_json_string(out, p.numbering_scope.title);
  out += ",\"index\":";
  optional_number(out, p.numbering_scope.index);
  out += "}}";
}

// Bytes of a paragraph's fixed members and escapes, to size the text once.
constexpr size_t kParagraphBytes = 480;

}  // namespace

std::string parse_ooxml_response(const op::OoxmlDocument& doc) {
  size_t size = 64;
  for (const op::OoxmlParagraph& p : doc.paragraphs) {
    size += kParagraphBytes + p.text.size() + p.revision_applied_text.size() +
            p.numbering_text.size() + p.accepted_numbering_text.size();
  }
  Envelope envelope(Status::kSuccess);
  std::string& out = envelope.member("result");
  out.reserve(out.size() + size);
  out += "{\"paragraphs\":";
  array(out, doc.paragraphs, paragraph);
  out += ",\"toc_ranges\":";
  array(out, doc.toc_ranges, range);
  out += ",\"indent_groups\":";
  array(out, doc.indent_groups, [](std::string& o, const op::IndentGroup& g) {
    o += "{\"numbering_type\":\"";
    o += op::numbering_type_name(g.numbering_type);
    o += "\",\"indent\":";
    indentation(o, g.indent);
    o += '}';
  });
  out += '}';
  return std::move(envelope).finish(std::nullopt);
}

}  // namespace api_types
