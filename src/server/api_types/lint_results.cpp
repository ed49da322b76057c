#include "server/api_types/lint_results.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/utf.hpp"
#include "server/api_types/envelopes.hpp"

namespace api_types {
namespace {

namespace core = zarvi_lint_core;

// Each maximal ill-formed part becomes one U+FFFD: a sequence cut short counts once, a byte that
// begins none counts alone.
std::string replace_ill_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    size_t need = 0;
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
    i += k;
  }
  return out;
}

void text(std::string& out, std::string_view s) {
  if (base::utf::valid(s)) {
    append_json_string(out, s);
  } else {
    append_json_string(out, replace_ill_formed(s));
  }
}

void number(std::string& out, uint64_t n) {
  char buf[20];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

template <class T, class Write>
void array(std::string& out, std::span<const T> items, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void span(std::string& out, const core::Span& s) {
  out += "{\"block\":";
  number(out, s.block);
  out += ",\"end\":";
  number(out, s.end);
  out += ",\"start\":";
  number(out, s.start);
  out += '}';
}

template <class T, class Write>
void member(std::string& out, std::string_view key, const std::optional<T>& v, Write write) {
  out += key;
  if (v) {
    write(out, *v);
  } else {
    out += "null";
  }
}

void spans(std::string& out, std::span<const core::Span> list) { array(out, list, span); }

void lint(std::string& out, const core::Lint& l) {
  out += "{\"level\":";
  text(out, core::level_name(l.level));
  out += ",\"message\":";
  text(out, l.message);
  out += ",\"name\":";
  text(out, l.name);
  out += ",\"span\":";
  span(out, l.span);
  out += ",\"word\":";
  text(out, l.word);
  out += '}';
}

void lints(std::string& out, std::span<const core::Lint> list) {
  out += "{\"lints\":";
  array(out, list, lint);
  out += '}';
}

void inconsistency(std::string& out, const core::InconsistencyOutput& o) {
  out += "{\"inconsisitencies\":";
  array(out, std::span(o.inconsisitencies), [](std::string& out, const core::Inconsistency& inc) {
    out += "{\"items\":";
    array(out, std::span(inc.items), [](std::string& out, const core::InconsistentItem& item) {
      out += "{\"count\":";
      number(out, item.count);
      out += ",\"spans\":";
      spans(out, item.spans);
      out += ",\"text\":";
      text(out, item.text);
      out += '}';
    });
    out += ",\"key\":";
    text(out, inc.key);
    out += '}';
  });
  out += '}';
}

void law_name(std::string& out, const core::LawNameOutput& o) {
  out += "{\"suggestions\":";
  array(out, std::span(o.suggestions), [](std::string& out, const core::LawNameSuggestion& s) {
    out += "{\"message\":";
    text(out, s.message);
    out += ",\"original\":";
    text(out, s.original);
    out += ",\"span\":";
    span(out, s.span);
    out += ",\"suggestion\":";
    text(out, s.suggestion);
    out += '}';
  });
  out += '}';
}

void text_span(std::string& out, const std::string& t, const core::Span& s) {
  out += "{\"span\":";
  span(out, s);
  out += ",\"text\":";
  text(out, t);
  out += '}';
}

void document(std::string& out, const core::Document& d) {
  out += "{\"blocks\":";
  array(out, std::span(d.blocks), [](std::string& out, const core::DocumentBlock& block) {
    out += "{\"lines\":";
    array(out, std::span(block.lines), [](std::string& out, const core::DocumentLine& line) {
      out += "{\"tokens\":";
      array(out, std::span(line.tokens), [](std::string& out, const core::DocumentToken& token) {
        out += "{\"features\":";
        array(out, std::span(token.features), text);
        out += ",\"surface\":";
        text(out, token.surface);
        out += '}';
      });
      out += '}';
    });
    out += '}';
  });
  out += '}';
}

void reference_resolver(std::string& out, const core::ReferenceResolverOutput& o) {
  out += "{\"definitions\":";
  array(out, std::span(o.definitions), [](std::string& out, const core::Definition& d) {
    out += "{\"referee\":";
    text_span(out, d.referee.text, d.referee.span);
    out += ",\"referee_occurrence\":";
    spans(out, d.referee_occurrence);
    out += ",\"referrer\":";
    text_span(out, d.referrer.text, d.referrer.span);
    out += ",\"referrer_occurrence\":";
    spans(out, d.referrer_occurrence);
    out += '}';
  });
  out += ",\"undefined_referrers\":";
  array(out, std::span(o.undefined_referrers),
        [](std::string& out, const core::UndefinedReferrer& u) { text_span(out, u.text, u.span); });
  out += '}';
}

void notation_unify_matches(std::string& out, std::span<const core::NotationUnifyMatch> list) {
  array(out, list, [](std::string& out, const core::NotationUnifyMatch& m) {
    out += "{\"from\":";
    text(out, m.from);
    member(out, ",\"id\":", m.id, text);
    out += ",\"message\":";
    text(out, m.message);
    out += ",\"span\":";
    span(out, m.span);
    out += ",\"to\":";
    text(out, m.to);
    out += '}';
  });
}

}  // namespace

std::string check_output_json(const zarvi_lint::CheckOutput& o) {
  auto lint_list = [](std::string& out, const auto& v) { lints(out, v.lints); };
  std::string out;
  out.reserve(4096);
  member(out, "{\"active_voice\":", o.active_voice, lint_list);
  member(out, ",\"document\":", o.document, document);
  member(out, ",\"law_name\":", o.law_name, law_name);
  member(out, ",\"ng_word\":", o.ng_word, lint_list);
  member(out, ",\"notation_unify\":", o.notation_unify,
         [](std::string& out, const core::NotationUnifyOutput& v) {
           out += "{\"matches\":";
           notation_unify_matches(out, v.matches);
           out += '}';
         });
  member(out, ",\"oversight\":", o.oversight, inconsistency);
  member(out, ",\"passive_voice\":", o.passive_voice, lint_list);
  member(out, ",\"reference_resolver\":", o.reference_resolver, reference_resolver);
  member(out, ",\"unamiously\":", o.unamiously, inconsistency);
  member(out, ",\"youjiyougo\":", o.youjiyougo, lint_list);
  out += '}';
  return out;
}

std::string reference_resolver_json(const core::ReferenceResolverOutput& output) {
  std::string out;
  reference_resolver(out, output);
  return out;
}

std::string notation_unify_result(std::span<const core::NotationUnifyMatch> matches,
                                  std::string_view server_session_id) {
  std::string out = "{\"notation_unify\":{\"matches\":";
  notation_unify_matches(out, matches);
  out += ",\"serverSessionId\":";
  text(out, server_session_id);
  out += "}}";
  return out;
}

std::string prh_result(std::span<const PrhFinding> findings) {
  std::string out = "{\"lints\":";
  array(out, findings, [](std::string& out, const PrhFinding& f) {
    out += "{\"level\":";
    text(out, core::level_name(f.level));
    member(out, ",\"message\":", f.message, text);
    out += ",\"name\":";
    text(out, f.name);
    out += ",\"span\":";
    span(out, f.span);
    out += ",\"word\":";
    text(out, f.word);
    out += '}';
  });
  out += '}';
  return out;
}

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace api_types
