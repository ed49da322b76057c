// The steps of the routes that read texts, from JSON body to answer, run in process, and texts
// that strain the analysers; shared by the request memory bench and test. A route's `run` gives
// the answer, or nothing when a step failed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "legal/numbering_matcher/lib.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/lint_results.hpp"
#include "server/api_types/numbering_results.hpp"
#include "server/api_types/ooxml_results.hpp"
#include "server/tavu_server/lint_state.hpp"
#include "word/docx_chunker/docx_chunker.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace request_routes {

inline void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Characters drawn from `pick` until the text holds `bytes` bytes.
inline std::string text_of(size_t bytes, const std::function<char32_t()>& pick) {
  std::string s;
  s.reserve(bytes + 4);
  while (s.size() < bytes) append_utf8(s, pick());
  return s;
}

// Lines of one to `longest` characters drawn from `set` until the text holds `bytes` bytes.
inline std::string short_lines_of(size_t bytes, std::u32string_view set, size_t longest,
                                  std::mt19937_64& rng) {
  size_t left_in_line = 1 + rng() % longest;
  return text_of(bytes, [&] {
    if (left_in_line-- == 0) {
      left_in_line = 1 + rng() % longest;
      return U'\n';
    }
    return set[rng() % set.size()];
  });
}

// Pieces `piece(i)` for i = 0, 1, … until the text holds `bytes` bytes, each followed by
// `separator`.
inline std::string pieces_of(size_t bytes, std::string_view separator,
                             const std::function<std::string(size_t)>& piece) {
  std::string s;
  s.reserve(bytes + 128);
  for (size_t i = 0; s.size() < bytes; ++i) {
    s += piece(i);
    s += separator;
  }
  return s;
}

// A term of its own, defined and then used:
// 部品N（以下「本件部品N」という。）は、本件部品Nの甲について
inline std::string own_definition(size_t i) {
  const std::string n = std::to_string(i);
  return "部品" + n + "（以下「本件部品" + n + "」という。）は、本件部品" + n + "の甲について";
}

// Two quoted terms of their own and a quoted party.
inline std::string quotes(size_t i) {
  const std::string n = std::to_string(i);
  return "「本件" + n + "」及び「物件" + n + "」を「甲」が";
}

// References to articles, paragraphs and items as statutes write them, with 同条 and 前条.
inline std::string article_references(size_t i) {
  const std::string n = std::to_string(1 + i % 997), m = std::to_string(2 + i % 7);
  switch (i % 4) {
    case 0:
      return "第" + n + "条";
    case 1:
      return "第" + n + "条第" + m + "項";
    case 2:
      return "同条第" + m + "項第" + n + "号";
    default:
      return "前条及び第" + n + "条の" + m;
  }
}

struct TextKind {
  const char* name;
  std::function<std::string(size_t, std::mt19937_64&)> make;
  bool one_text_per_line = false;  // each line of what `make` gives is a text of its own
};

// The texts a request of `kind` sends for `text`, which `kind` made.
inline std::vector<std::string> texts_of(const TextKind& kind, const std::string& text) {
  if (!kind.one_text_per_line) return {text};
  std::vector<std::string> texts;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    texts.emplace_back(text, from, end - from);
    from = end + 1;
  }
  return texts;
}

// One kana repeated, random hiragana, one katakana repeated, the contract's lines run together
// into one line, characters the dictionary does not know, nested brackets, digits, kanji
// numerals (also with 条 and 項 now and then), ASCII letters without a space, very many short
// lines, lines of one to six characters among them the parties 甲 and 乙, lines that each define
// a term and use it (the same party again and again, or a term of their own), lines that each
// define a term of their own and the same definitions on one line, quoted terms and references to
// articles, paragraphs and items on one line and on many, the parties on one line, and texts of
// one to eight characters, each a text of its own (a document sent a paragraph a text), distinct
// or one text again and again. `contract` must outlive the kinds.
inline std::vector<TextKind> text_kinds(const std::vector<std::string>& contract) {
  auto from = [](std::u32string_view set) {
    return [set](size_t bytes, std::mt19937_64& rng) {
      return text_of(bytes, [&] { return set[rng() % set.size()]; });
    };
  };
  return {
      {"kana", from(U"あ")},
      {"hiragana",
       [](size_t bytes, std::mt19937_64& rng) {
         return text_of(bytes, [&] { return static_cast<char32_t>(0x3041 + rng() % 83); });
       }},
      {"katakana", from(U"ア")},
      {"one-line",
       [&contract](size_t bytes, std::mt19937_64&) {
         std::string s;
         while (s.size() < bytes) {
           for (const auto& l : contract) s += l;
         }
         size_t cut = bytes;
         while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
         s.resize(cut);
         return s;
       }},
      {"unknown",
       [](size_t bytes, std::mt19937_64& rng) {
         // Private use, Hangul syllables, emoji: none in the dictionary.
         return text_of(bytes, [&]() -> char32_t {
           switch (rng() % 3) {
             case 0:
               return 0xE000 + rng() % 0x1900;
             case 1:
               return 0xAC00 + rng() % 11172;
             default:
               return 0x1F300 + rng() % 0x300;
           }
         });
       }},
      {"brackets",
       [](size_t bytes, std::mt19937_64& rng) {
         static constexpr std::u32string_view open = U"（「『【〔(", close = U"）」』】〕)";
         std::string s;
         std::vector<size_t> stack;
         while (s.size() < bytes / 2) {
           stack.push_back(rng() % open.size());
           append_utf8(s, open[stack.back()]);
           if (rng() % 8 == 0) append_utf8(s, U'甲');
         }
         while (!stack.empty() && s.size() < bytes) {
           append_utf8(s, close[stack.back()]);
           stack.pop_back();
         }
         return s;
       }},
      {"digits", from(U"0123456789")},
      {"kanji-numerals", from(U"〇一二三四五六七八九十百千万億")},
      {"kanji-articles",
       [](size_t bytes, std::mt19937_64& rng) {
         // Kanji numerals with now and then 条 or 項, as in article numbers run together.
         static constexpr std::u32string_view digits = U"〇一二三四五六七八九十百千万";
         return text_of(bytes, [&] {
           if (rng() % 50 == 0) return rng() % 2 ? U'条' : U'項';
           return digits[rng() % digits.size()];
         });
       }},
      {"ascii",
       [](size_t bytes, std::mt19937_64& rng) {
         return text_of(bytes, [&] { return static_cast<char32_t>('a' + rng() % 26); });
       }},
      {"short-lines",
       [](size_t bytes, std::mt19937_64& rng) {
         static constexpr std::u32string_view set = U"あア一1（）。\n";
         return text_of(bytes, [&] { return set[rng() % set.size()]; });
       }},
      {"party-lines",
       [](size_t bytes, std::mt19937_64& rng) {
         // Lines of one to six characters with the parties' 甲 and 乙 among them: a defined-term
         // use every few characters, an answer that grows with the text.
         return short_lines_of(bytes, U"あア一1（）。甲乙", 6, rng);
       }},
      {"definitions",
       [](size_t bytes, std::mt19937_64&) {
         // Each line defines a term and uses it: every other line the same party again, the
         // others a term of their own.
         std::string s;
         s.reserve(bytes + 128);
         for (size_t i = 0; s.size() < bytes; ++i) {
           if (i % 2 == 0) {
             s += "株式会社A（以下「甲」という。）と乙は、甲の製品について\n";
           } else {
             s += own_definition(i) + "\n";
           }
         }
         return s;
       }},
      {"distinct-definitions",
       [](size_t bytes, std::mt19937_64&) { return pieces_of(bytes, "\n", own_definition); }},
      {"definitions-line",
       [](size_t bytes, std::mt19937_64&) { return pieces_of(bytes, "。", own_definition); }},
      {"quotes-line",
       [](size_t bytes, std::mt19937_64&) { return pieces_of(bytes, "、", quotes); }},
      {"quotes-lines",
       [](size_t bytes, std::mt19937_64&) { return pieces_of(bytes, "。\n", quotes); }},
      {"articles-line",
       [](size_t bytes, std::mt19937_64&) { return pieces_of(bytes, "、", article_references); }},
      {"articles-lines",
       [](size_t bytes, std::mt19937_64&) {
         return pieces_of(bytes, "の規定により\n", article_references);
       }},
      {"parties-line",
       [](size_t bytes, std::mt19937_64&) {
         return pieces_of(bytes, "", [](size_t i) {
           return i % 2 ? std::string("甲は乙に対し、") : std::string("乙及び丙は、甲の");
         });
       }},
      {"many-texts",
       [](size_t bytes, std::mt19937_64& rng) {
         return short_lines_of(bytes, U"あいうえアイ一二甲乙。", 8, rng);
       },
       true},
      {"copies",
       [](size_t bytes, std::mt19937_64&) {
         std::string s;
         s.reserve(bytes + 16);
         while (s.size() < bytes) s += "あいうえ\n";
         return s;
       },
       true},
  };
}

// A document part holding each text as the one run of a paragraph of its own.
inline std::string xml_document(const std::vector<std::string>& texts) {
  std::string out =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>";
  for (const std::string& text : texts) {
    out += "<w:p><w:r><w:t>";
    for (char c : text) {
      if (c == '<') {
        out += "&lt;";
      } else if (c == '&') {
        out += "&amp;";
      } else {
        out += c;
      }
    }
    out += "</w:t></w:r></w:p>";
  }
  return out + "</w:body></w:document>";
}

// {"texts": texts}, with "lintId" when `lint_id` is given.
inline std::string texts_body(const char* lint_id, const std::vector<std::string>& texts) {
  nlohmann::json j = {{"texts", texts}};
  if (lint_id != nullptr) j["lintId"] = lint_id;
  return j.dump();
}

template <class T>
std::optional<T> read(const std::string& body) {
  auto r = api_types::read_body<T>("application/json", body);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// As the routes read their payload: the body's bytes go once the payload holds the texts.
template <class T>
std::optional<T> read_and_drop(std::string& body) {
  auto r = read<T>(body);
  std::string().swap(body);
  return r;
}

// A route: its body for some texts, and its steps from body to answer (empty when it failed). The
// steps own the body and hold it as long as the server does: until the payload is read.
struct Route {
  const char* name;
  std::function<std::string(const std::vector<std::string>&)> body;
  std::function<std::string(std::string)> run;
};

// Proofreading rules that find something in most of the kinds: a party, a quoted term, an article
// number, a kana spelling.
inline constexpr std::string_view kPrhRules =
    R"({"rules":[{"expected":"ください","pattern":"下さい"},)"
    R"({"expected":"当該","pattern":"本件","message":"当該と書く"},)"
    R"({"expected":"第$1条","pattern":"/第([0-9]+)條/"},)"
    R"({"expected":"甲","patterns":["乙","丙"]},)"
    R"({"expected":"あア","pattern":"/あ+ア/"},)"
    R"({"expected":"Ａ","pattern":"/[a-z]{8}/"}]})";

// Installs kPrhRules as `lint`'s proofreading rules, read from a file of their own; the error text
// on failure.
inline std::optional<std::string> install_prh_rules(tavu_server::LintState& lint) {
  std::string path =
      (std::filesystem::temp_directory_path() / "request_routes_prh_XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return "no rules file";
  const bool written =
      ::write(fd, kPrhRules.data(), kPrhRules.size()) == static_cast<ssize_t>(kPrhRules.size());
  ::close(fd);
  auto installed = written ? lint.initialize_prh(path)
                           : base::expected<void, std::string>(base::unexpected("not written"));
  ::unlink(path.c_str());
  if (!installed) return installed.error();
  return std::nullopt;
}

// Every lint route (/prh/check with kPrhRules, which the caller installs), /parse-ooxml with the
// document in its body, /chunk and /find-numberings. `lint` and `flag` must outlive the routes.
inline std::vector<Route> text_routes(tavu_server::LintState& lint, const base::CancelFlag& flag) {
  using api_types::Status;
  using Texts = std::vector<std::string>;
  auto lint_body = [](const Texts& texts) { return texts_body("memory", texts); };
  auto xml_body = [](const Texts& texts) {
    return nlohmann::json{{"xml", xml_document(texts)}}.dump();
  };
  return {
      {"lint/check", lint_body,
       [&](std::string body) -> std::string {
         auto r = read_and_drop<api_types::LintCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_taken(std::move(r->texts), flag);
         return out ? api_types::check_response(**out) : std::string();
       }},
      {"lint/youjiyougo", lint_body,
       [&](std::string body) -> std::string {
         auto r = read_and_drop<api_types::LintCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_youjiyougo_taken(std::move(r->texts), flag);
         if (!out) return {};
         if (!api_types::answer_in_pieces(**out)) return api_types::check_response(**out);
         // As the server sends it: piece by piece, each dropped once written. The bytes
         // written, or nothing when they are not the size announced.
         api_types::CheckAnswer answer(*out);
         size_t sent = 0;
         for (std::string piece; answer.next(piece, size_t{1} << 20); piece.clear()) {
           sent += piece.size();
         }
         return sent == answer.size() ? std::to_string(sent) : std::string();
       }},
      {"lint/law-name", lint_body,
       [&](std::string body) -> std::string {
         auto r = read_and_drop<api_types::LawNameCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_law_name(std::move(r->texts), flag);
         return out ? api_types::check_response(**out) : std::string();
       }},
      {"lint/passive-voice", [](const Texts& texts) { return texts_body(nullptr, texts); },
       [&](std::string body) -> std::string {
         auto r = read_and_drop<api_types::PassiveVoiceCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_passive_voice(std::move(r->texts));
         return out ? api_types::check_response(**out) : std::string();
       }},
      {"lint/notation-unify", lint_body,
       [&](std::string body) -> std::string {
         auto r = read_and_drop<api_types::NotationUnifyCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_notation_unify(std::move(r->texts), std::nullopt, flag);
         if (!out) return {};
         return api_types::result_response(
             Status::kSuccess,
             api_types::notation_unify_result(out->matches, out->server_session_id.text()),
             std::nullopt);
       }},
      {"prh/check", lint_body,
       [&](std::string body) -> std::string {
         auto r = read_and_drop<api_types::PrhCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_prh(std::move(r->texts), flag);
         if (!out) return {};
         return api_types::prh_response(*out);
       }},
      {"parse-ooxml", xml_body,
       [](std::string body) -> std::string {
         auto r = read_and_drop<api_types::ParseRequest>(body);
         if (!r || !r->xml) return {};
         auto doc = ooxml_parser::parse_flat_opc_taken(std::move(*r->xml));
         return doc ? api_types::parse_ooxml_response(*doc) : std::string();
       }},
      {"chunk", xml_body,
       [](std::string body) -> std::string {
         auto r = read_and_drop<api_types::ChunkRequest>(body);
         if (!r) return {};
         auto found = docx_chunker::chunk_docx_xml(std::move(r->xml), r->disable_table_splitting,
                                                   r->enable_branch_splitting);
         if (!found) return {};
         std::vector<api_types::WordChunk> chunks;
         for (auto& c : *found) chunks.push_back({c.para_id, std::move(c.text)});
         return api_types::chunk_response(Status::kSuccess, chunks, std::nullopt);
       }},
      {"find-numberings",
       [](const Texts& texts) {
         nlohmann::json paragraphs = nlohmann::json::array();
         for (const std::string& text : texts) {
           paragraphs.push_back(
               {{"id", "p" + std::to_string(paragraphs.size() + 1)}, {"text", text}});
         }
         return nlohmann::json{{"paragraphs", std::move(paragraphs)}}.dump();
       },
       [](std::string body) -> std::string {
         auto r = read_and_drop<numbering_matcher::FindNumberingsRequest>(body);
         if (!r) return {};
         return api_types::find_numberings_answer(*r);
       }},
  };
}

}  // namespace request_routes
