#include "server/api_types/lint_results.hpp"

#include <nlohmann/json.hpp>

namespace api_types {
namespace {

using nlohmann::json;
namespace core = zarvi_lint_core;

json span_json(const core::Span& s) {
  return json{{"block", s.block}, {"start", s.start}, {"end", s.end}};
}

json spans_json(const std::vector<core::Span>& spans) {
  json out = json::array();
  for (const auto& s : spans) out.push_back(span_json(s));
  return out;
}

json lint_json(const core::Lint& l) {
  return json{{"name", l.name},
              {"span", span_json(l.span)},
              {"level", core::level_name(l.level)},
              {"message", l.message},
              {"word", l.word}};
}

json lints_json(const std::vector<core::Lint>& lints) {
  json list = json::array();
  for (const auto& l : lints) list.push_back(lint_json(l));
  return json{{"lints", std::move(list)}};
}

json inconsistency_json(const core::InconsistencyOutput& out) {
  json list = json::array();
  for (const auto& inc : out.inconsisitencies) {
    json items = json::array();
    for (const auto& item : inc.items) {
      items.push_back(
          json{{"text", item.text}, {"spans", spans_json(item.spans)}, {"count", item.count}});
    }
    list.push_back(json{{"key", inc.key}, {"items", std::move(items)}});
  }
  return json{{"inconsisitencies", std::move(list)}};
}

json law_name_json(const core::LawNameOutput& out) {
  json list = json::array();
  for (const auto& s : out.suggestions) {
    list.push_back(json{{"span", span_json(s.span)},
                        {"original", s.original},
                        {"suggestion", s.suggestion},
                        {"message", s.message}});
  }
  return json{{"suggestions", std::move(list)}};
}

json text_span_json(const std::string& text, const core::Span& span) {
  return json{{"text", text}, {"span", span_json(span)}};
}

template <class T, class F>
json or_null(const std::optional<T>& v, F&& write) {
  return v ? write(*v) : json(nullptr);
}

}  // namespace

json document_to_json(const core::Document& document) {
  json blocks = json::array();
  for (const auto& block : document.blocks) {
    json lines = json::array();
    for (const auto& line : block.lines) {
      json tokens = json::array();
      for (const auto& token : line.tokens) {
        tokens.push_back(json{{"surface", token.surface}, {"features", token.features}});
      }
      lines.push_back(json{{"tokens", std::move(tokens)}});
    }
    blocks.push_back(json{{"lines", std::move(lines)}});
  }
  return json{{"blocks", std::move(blocks)}};
}

json reference_resolver_to_json(const core::ReferenceResolverOutput& output) {
  json definitions = json::array();
  for (const auto& d : output.definitions) {
    definitions.push_back(json{{"referrer", text_span_json(d.referrer.text, d.referrer.span)},
                               {"referee", text_span_json(d.referee.text, d.referee.span)},
                               {"referrer_occurrence", spans_json(d.referrer_occurrence)},
                               {"referee_occurrence", spans_json(d.referee_occurrence)}});
  }
  json undefined = json::array();
  for (const auto& u : output.undefined_referrers)
    undefined.push_back(text_span_json(u.text, u.span));
  return json{{"definitions", std::move(definitions)},
              {"undefined_referrers", std::move(undefined)}};
}

json notation_unify_matches_to_json(std::span<const core::NotationUnifyMatch> matches) {
  json list = json::array();
  for (const auto& m : matches) {
    list.push_back(json{{"id", m.id ? json(*m.id) : json(nullptr)},
                        {"span", span_json(m.span)},
                        {"from", m.from},
                        {"to", m.to},
                        {"message", m.message}});
  }
  return list;
}

json lints_to_json(std::span<const PrhFinding> findings) {
  json list = json::array();
  for (const auto& f : findings) {
    list.push_back(json{{"level", core::level_name(f.level)},
                        {"message", f.message ? json(*f.message) : json(nullptr)},
                        {"name", f.name},
                        {"span", span_json(f.span)},
                        {"word", f.word}});
  }
  return list;
}

json check_output_to_json(const zarvi_lint::CheckOutput& o) {
  return json{
      {"document", or_null(o.document, document_to_json)},
      {"ng_word", or_null(o.ng_word, [](const auto& v) { return lints_json(v.lints); })},
      {"unamiously", or_null(o.unamiously, inconsistency_json)},
      {"oversight", or_null(o.oversight, inconsistency_json)},
      {"reference_resolver", or_null(o.reference_resolver, reference_resolver_to_json)},
      {"youjiyougo", or_null(o.youjiyougo, [](const auto& v) { return lints_json(v.lints); })},
      {"notation_unify",
       or_null(o.notation_unify,
               [](const auto& v) {
                 return json{{"matches", notation_unify_matches_to_json(v.matches)}};
               })},
      {"passive_voice",
       or_null(o.passive_voice, [](const auto& v) { return lints_json(v.lints); })},
      {"active_voice", or_null(o.active_voice, [](const auto& v) { return lints_json(v.lints); })},
      {"law_name", or_null(o.law_name, law_name_json)},
  };
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace api_types
