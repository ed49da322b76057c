/*
 * Writes tokens, links and paragraphs as compact JSON by appending to one string, without building
 * a tree first. Braces follow the lifetime of small writer objects, so the nesting of scopes in
 * the code is the nesting of the output. Tokens and links write each other in turn, since a token
 * may hold a link and a link holds a list of tokens. A paragraph can be written from a const
 * reference and left intact, or taken, in which case its links are released along the way.
 */
#include "legal/kirto_core/json_form.hpp"

#include <nlohmann/json.hpp>
#include <type_traits>

#include "base/json.hpp"
#include "base/utf.hpp"

namespace kirto_core {

namespace {

using Json = nlohmann::ordered_json;

// Appends the members of one object, each after its name, commas between them.
class Object {
 public:
  // The string is held by reference and must outlive the writer. Until the destructor adds the
  // closing brace, whatever is appended lands inside this object, so a nested writer has to end
  // before its parent writes on.
  explicit Object(std::string& out) : out_(out) { out_.push_back('{'); }
  ~Object() { out_.push_back('}'); }
  // A copy would add a second closing brace when it is destroyed.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The member's name written; the caller appends its value.
  std::string& key(std::string_view name) {
    // The comma goes before each name but the first, so no trailing comma has to be removed at the
    // end.
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    // The name is not escaped, so it must contain no quote, backslash or control character.
    out_ += name;
    out_ += "\":";
    return out_;
  }
  void text(std::string_view name, std::string_view v) { write_text(key(name), v); }
  void number(std::string_view name, uint64_t v) { base::json::append_unsigned(key(name), v); }
  void signed_number(std::string_view name, int64_t v) { base::json::append_signed(key(name), v); }
  void boolean(std::string_view name, bool v) { key(name) += v ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }
  // An absent value is written as null and not left out, so readers find the same member names
  // every time.
  template <class E>
  void variant(std::string_view name, const std::optional<E>& v) {
    if (v) {
      text(name, variant_name(*v));
    } else {
      null(name);
    }
  }
  void optional_text(std::string_view name, const std::optional<std::string>& v) {
    if (v) {
      text(name, *v);
    } else {
      null(name);
    }
  }

  // A text as the JSON library writes it, an invalid UTF-8 sequence replaced.
  static void write_text(std::string& out, std::string_view v) {
    if (base::utf::valid(v)) {
      base::json::append_string(out, v);
    } else {
      // A default dump throws on invalid UTF-8; the replace handler puts U+FFFD in place of the
      // bad bytes instead. The other arguments keep the output compact and leave non-ASCII
      // characters unescaped, as Japanese text needs.
      out += Json(std::string(v)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// An empty list gives [] and the callback writes just the item, as commas are set here.
template <class T, class F>
void write_list(std::string& out, const std::vector<T>& items, F&& write) {
  out.push_back('[');
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out.push_back(',');
    write(out, items[k]);
  }
  out.push_back(']');
}

void write_texts(std::string& out, const std::vector<std::string>& texts) {
  write_list(out, texts, [](std::string& o, const std::string& t) { Object::write_text(o, t); });
}

// Zero numbers are written as well, so an unused level appears as 0.
void write_hss(std::string& out, const tamsu::BexoPosKeyDetailHss& d) {
  Object o(out);
  o.number("hen_oya", d.hen_oya);
  o.number("hen_eda1", d.hen_eda1);
  o.number("hen_eda2", d.hen_eda2);
  o.number("syou_oya", d.syou_oya);
  o.number("syou_eda1", d.syou_eda1);
  o.number("syou_eda2", d.syou_eda2);
  o.number("setsu_oya", d.setsu_oya);
  o.number("setsu_eda1", d.setsu_eda1);
  o.number("setsu_eda2", d.setsu_eda2);
  o.number("kan_oya", d.kan_oya);
  o.number("kan_eda", d.kan_eda);
  o.number("moku_oya", d.moku_oya);
  o.number("moku_eda", d.moku_eda);
}

void write_jkg(std::string& out, const tamsu::BexoPosKeyDetailJkgEx& d) {
  Object o(out);
  {
    // The block ends the inner writer before the labels are written. Without it the output would
    // still be well formed, but gou_saibun1 and the members after it would end up inside "jkg".
    const auto& j = d.jkg;
    Object inner(o.key("jkg"));
    inner.number("jou_oya", j.jou_oya);
    inner.number("jou_eda1", j.jou_eda1);
    inner.number("jou_eda2", j.jou_eda2);
    inner.number("jou_eda3", j.jou_eda3);
    inner.number("kou_oya", j.kou_oya);
    inner.number("kou_eda", j.kou_eda);
    inner.number("gou_oya", j.gou_oya);
    inner.number("gou_eda1", j.gou_eda1);
    inner.number("gou_eda2", j.gou_eda2);
  }
  o.number("gou_saibun1", d.gou_saibun1);
  o.number("gou_saibun2", d.gou_saibun2);
  o.number("gou_saibun3", d.gou_saibun3);
  o.number("gou_saibun4", d.gou_saibun4);
  o.boolean("separator_dot", d.separator_dot);
}

// The first two kinds are bare strings, the others an object whose single member names the kind,
// as in {"Sento":{"text":"..."}}.
void write_detail(std::string& out, const tamsu::BexoPosKeyDetail& d) {
  if (std::holds_alternative<tamsu::poskey_detail::None>(d)) {
    out += "\"None\"";
  } else if (std::holds_alternative<tamsu::poskey_detail::Unknown>(d)) {
    out += "\"Unknown\"";
  } else if (const auto* h = std::get_if<tamsu::BexoPosKeyDetailHss>(&d)) {
    // The temporary writer lives until the end of the full expression, so its closing brace comes
    // only after write_hss has returned.
    write_hss(Object(out).key("Hss"), *h);
  } else if (const auto* j = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&d)) {
    write_jkg(Object(out).key("Jkg"), *j);
  } else {
    Object o(out);
    // std::get throws when the variant holds some other kind, so a newly added kind needs its own
    // branch above.
    Object(o.key("Sento")).text("text", std::get<tamsu::BexoPosKeyDetailSento>(d).text);
  }
}

// The lists of a paragraph taken (not const) let each link go once written.
template <class Links>
void write_links(std::string& out, Links& links) {
  out.push_back('[');
  for (size_t k = 0; k < links.size(); ++k) {
    if (k > 0) out.push_back(',');
    append_json(out, links[k]);
    // Overwriting the element releases its strings and tokens at once while the list keeps its
    // size, so the loop index stays valid. For const lists the assignment is dropped at compile
    // time, as it could not compile.
    if constexpr (!std::is_const_v<Links>) links[k] = Link();
  }
  out.push_back(']');
}

template <class Text>
void write_text_paragraph(std::string& out, Text& t) {
  // Locals are destroyed in reverse order, so the inner object closes before the outer one.
  Object outer(out);
  Object o(outer.key("Text"));
  o.text("poskey", t.poskey);
  o.text("text", t.text);
  write_links(o.key("link_info_list"), t.link_info_list);
  o.number("offset", t.offset);
}

template <class Group>
void write_cell_group(std::string& out, Group& g) {
  Object outer(out);
  Object o(outer.key("CellGroup"));
  o.text("poskey", g.poskey);
  // The reference keeps the constness of the group, which is how write_links learns whether it may
  // release the links.
  auto& rows = g.tr_list;
  // Refers to the same string as out; the separate names only mark the level being written.
  std::string& rows_out = o.key("tr_list");
  rows_out.push_back('[');
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) rows_out.push_back(',');
    // Destroyed at the end of each pass, so a row's closing brace is in place before the next
    // comma.
    Object row(rows_out);
    row.text("cell_type", variant_name(rows[r].cell_type));
    auto& cells = rows[r].cell_list;
    std::string& cells_out = row.key("cell_list");
    cells_out.push_back('[');
    for (size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) cells_out.push_back(',');
      // Closes within the pass too, ahead of the comma for the next cell.
      Object cell(cells_out);
      cell.text("text", cells[k].text);
      write_links(cell.key("link_info_list"), cells[k].link_info_list);
      cell.number("offset", cells[k].offset);
      cell.number("column_no", cells[k].column_no);
      cell.number("rowspan", cells[k].rowspan);
      cell.number("colspan", cells[k].colspan);
    }
    cells_out.push_back(']');
  }
  rows_out.push_back(']');
}

template <class P>
void write_paragraph(std::string& out, P& p) {
  if (auto* t = std::get_if<TextParagraph>(&p)) {
    write_text_paragraph(out, *t);
  } else {
    // Throws if a paragraph is neither of the two kinds.
    write_cell_group(out, std::get<CellGroup>(p));
  }
}

}  // namespace

void append_json(std::string& out, const JbnTextToken& t) {
  Object o(out);
  o.number("offset", t.offset);
  o.number("length", t.length);
  o.number("linked_length", t.linked_length);
  o.text("token_type", t.token_type);
  o.text("process_type", t.process_type);
  o.number("relative_pos_count", t.relative_pos_count);
  if (t.hou_link) {
    // The link writes its own token list in turn, so the depth of the recursion is that of the
    // data.
    append_json(o.key("hou_link"), *t.hou_link);
  } else {
    o.null("hou_link");
  }
  if (t.douhou) {
    Object d(o.key("douhou"));
    d.text("linked_text", t.douhou->linked_text);
    write_texts(d.key("format"), t.douhou->format);
    write_texts(d.key("title"), t.douhou->title);
  } else {
    o.null("douhou");
  }
  if (t.poskey_detail) {
    write_detail(o.key("poskey_detail"), *t.poskey_detail);
  } else {
    o.null("poskey_detail");
  }
  o.variant("poskey_use_kbn", t.poskey_use_kbn);
  o.variant("poskey_soz_bunrui", t.poskey_soz_bunrui);
  o.variant("jkg_level", t.jkg_level);
  o.variant("hss_level", t.hss_level);
  o.number("index", t.index);
  // A negative index means that no earlier token is referred to, so the sign must survive; written
  // as unsigned 64-bit, -1 would become 18446744073709551615.
  o.signed_number("keisyou_token_index", t.keisyou_token_index);
  if (t.setsuzokugo_conf) {
    Object c(o.key("setsuzokugo_conf"));
    c.text("setsuzokugo", t.setsuzokugo_conf->setsuzokugo);
    c.optional_text("group", t.setsuzokugo_conf->group);
    c.optional_text("attribute", t.setsuzokugo_conf->attribute);
  } else {
    o.null("setsuzokugo_conf");
  }
}

void append_json(std::string& out, const Link& l) {
  Object o(out);
  o.text("link_type", variant_name(l.link_type));
  o.number("offset", l.offset);
  o.number("length", l.length);
  o.text("jtt_cd", l.jtt_cd);
  o.text("hou_cd", l.hou_cd);
  o.text("hou_sbt_name", l.hou_sbt_name);
  o.text("hou_name", l.hou_name);
  o.text("poskey_from", l.poskey_from);
  o.text("poskey_to", l.poskey_to);
  o.boolean("delete_flg", l.delete_flg);
  o.text("futekikaku", variant_name(l.futekikaku));
  o.boolean("hyo_keisyo", l.hyo_keisyo);
  o.number("index", l.index);
  // Absence is null and not 0, because 0 would read as a real index.
  if (l.keisyo_link_index) {
    o.number("keisyo_link_index", *l.keisyo_link_index);
  } else {
    o.null("keisyo_link_index");
  }
  // append_json is overloaded, so its bare name could not be passed to the template; the lambda
  // picks the token version.
  write_list(o.key("comp_token_list"), l.comp_token_list,
             [](std::string& t_out, const JbnTextToken& t) { append_json(t_out, t); });
  o.text("inyou_sys_kbn", l.inyou_sys_kbn);
  if (l.error_info) {
    Object e(o.key("error_info"));
    e.text("error_cd", l.error_info->error_cd);
    e.text("error_message", l.error_info->error_message);
  } else {
    o.null("error_info");
  }
}

// The const reference selects the templates that leave the links in place.
void append_json(std::string& out, const Paragraph& p) { write_paragraph(out, p); }

void append_json_taken(std::string& out, Paragraph& p) {
  write_paragraph(out, p);
  // The swap hands the remaining content to a temporary that dies at the end of the statement, so
  // texts and lists are freed here and the caller is left with a default-constructed paragraph.
  Paragraph().swap(p);
}

// Goes through the written text, so the tree cannot differ in shape from append_json. Parsing into
// the ordered type keeps the members in the order written.
Json to_json(const Paragraph& paragraph) {
  std::string out;
  append_json(out, paragraph);
  return Json::parse(out);
}

}  // namespace kirto_core
