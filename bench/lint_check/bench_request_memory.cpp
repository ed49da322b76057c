// Peak heap of one request on the routes that read texts, for texts that strain the analysers:
// one kana repeated, random hiragana, one katakana repeated, the contract run together into one
// line, characters the dictionary does not know, nested brackets, long runs of digits and of
// kanji numerals (also with 条 and 項 now and then), ASCII letters without a space, and very many
// short lines. Each request goes through the route's steps in process: the JSON body read into
// its payload, the engine call, the answer written. The peak counts the body, which the server
// holds while the request runs:
//   body + (peak heap during the request - heap before it)
// and the bound is 10 × body + 32 MB. Per route and text it prints
//   "<route> <text> <MB> MB peak per body byte: <x>" and "... left after: <MB> MB"
// (heap still in use after the answer is dropped, against before, caches included), and exits 1
// with --check when a request passes the bound. The route parse-ooxml-docx reads the text's
// document part from a .docx file that its body names: its body bounds nothing, so its bound is
// taken over the document part (10 × part + 32 MB), and it prints its peak per part byte and per
// file byte beside the one per body byte.
//   bench_request_memory [--mb 8] [--seed 1] [--routes a,b] [--texts a,b] [--check]
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_setup.hpp"
#include "heap_accounting.hpp"
#include "legal/numbering_matcher/lib.hpp"
#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/mecab_tokenizer/dict_cache.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/lint_results.hpp"
#include "server/api_types/numbering_results.hpp"
#include "server/api_types/ooxml_results.hpp"
#include "server/tavu_server/lint_state.hpp"
#include "word/docx_chunker/docx_chunker.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace {

constexpr size_t kMB = size_t{1} << 20;

void append_utf8(std::string& s, char32_t c) {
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
std::string text_of(size_t bytes, const std::function<char32_t()>& pick) {
  std::string s;
  s.reserve(bytes + 4);
  while (s.size() < bytes) append_utf8(s, pick());
  return s;
}

struct TextKind {
  const char* name;
  std::function<std::string(size_t, std::mt19937_64&)> make;
};

std::vector<TextKind> text_kinds(const std::vector<std::string>& contract) {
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
  };
}

std::string xml_document(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      escaped += "&lt;";
    } else if (c == '&') {
      escaped += "&amp;";
    } else {
      escaped += c;
    }
  }
  return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body><w:p><w:r><w:t>" +
         escaped + "</w:t></w:r></w:p></w:body></w:document>";
}

// A route: its body for one text, and its steps from body to answer (empty when it failed).
// A route whose body names a file sets `file` to what it wrote.
struct WrittenFile {
  size_t part_bytes = 0;
  size_t file_bytes = 0;
};
struct Route {
  const char* name;
  std::function<std::string(const std::string&)> body;
  std::function<std::string(const std::string&)> run;
  WrittenFile* file = nullptr;
};

// Writes a .docx package holding `document` as its deflated document part; false on failure.
bool write_docx(const std::filesystem::path& path, const std::string& document) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) return false;
  zip_source_t* s = zip_source_buffer(za, document.data(), document.size(), 0);
  if (s == nullptr || zip_file_add(za, "word/document.xml", s, ZIP_FL_OVERWRITE) < 0) {
    if (s != nullptr) zip_source_free(s);
    zip_discard(za);
    return false;
  }
  return zip_close(za) == 0;
}

std::filesystem::path scratch_docx() {
  return std::filesystem::temp_directory_path() /
         ("bench_request_memory_" + std::to_string(getpid()) + ".docx");
}

std::string texts_body(const char* extra, const std::string& text) {
  nlohmann::json j = {{"texts", {text}}};
  if (extra != nullptr) j["lintId"] = extra;
  return j.dump();
}

template <class T>
std::optional<T> read(const std::string& body) {
  auto r = api_types::read_body<T>("application/json", body);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Not a route: a tokenizer alone on the texts' lines, the share of /lint/check's peak that its
// tokens (and the lattice) take.
std::function<std::string(const std::string&)> tokenize_lines(tokenizer::Tokenizer& t) {
  return [&t](const std::string& body) -> std::string {
    auto r = read<api_types::LintCheckRequest>(body);
    if (!r) return {};
    size_t tokens = 0;
    for (const std::string& text : r->texts) {
      size_t from = 0;
      while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        auto line = t.tokenize(std::string_view(text).substr(from, end - from));
        if (!line) return {};
        tokens += line->size();
        from = end + 1;
      }
    }
    return std::to_string(tokens);
  };
}

std::vector<Route> routes(tavu_server::LintState& lint, const base::CancelFlag& flag,
                          tokenizer::Tokenizer& japanese, tokenizer::Tokenizer& english,
                          WrittenFile& docx) {
  using api_types::Status;
  auto lint_body = [](const std::string& text) { return texts_body("memory", text); };
  return {
      {"ja-tokenizer", lint_body, tokenize_lines(japanese)},
      {"en-tokenizer", lint_body, tokenize_lines(english)},
      {"lint/check", lint_body,
       [&](const std::string& body) -> std::string {
         auto r = read<api_types::LintCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_taken(std::move(r->texts), flag);
         return out ? api_types::check_response(**out) : std::string();
       }},
      {"lint/youjiyougo", lint_body,
       [&](const std::string& body) -> std::string {
         auto r = read<api_types::LintCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_youjiyougo_taken(std::move(r->texts), flag);
         return out ? api_types::check_response(**out) : std::string();
       }},
      {"lint/law-name", lint_body,
       [&](const std::string& body) -> std::string {
         auto r = read<api_types::LawNameCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_law_name(r->texts, flag);
         return out ? api_types::check_response(**out) : std::string();
       }},
      {"lint/passive-voice", [](const std::string& text) { return texts_body(nullptr, text); },
       [&](const std::string& body) -> std::string {
         auto r = read<api_types::PassiveVoiceCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_passive_voice(r->texts);
         return out ? api_types::check_response(**out) : std::string();
       }},
      {"lint/notation-unify", lint_body,
       [&](const std::string& body) -> std::string {
         auto r = read<api_types::NotationUnifyCheckRequest>(body);
         if (!r) return {};
         auto out = lint.check_notation_unify(r->texts, std::nullopt, flag);
         if (!out) return {};
         return api_types::result_response(
             Status::kSuccess,
             api_types::notation_unify_result(out->matches, out->server_session_id.text()),
             std::nullopt);
       }},
      {"parse-ooxml",
       [](const std::string& text) {
         return nlohmann::json{{"xml", xml_document(text)}}.dump();
       },
       [](const std::string& body) -> std::string {
         auto r = read<api_types::ParseRequest>(body);
         if (!r || !r->xml) return {};
         auto doc = ooxml_parser::parse_flat_opc_taken(std::move(*r->xml));
         return doc ? api_types::parse_ooxml_response(*doc) : std::string();
       }},
      {"parse-ooxml-docx",
       [&docx](const std::string& text) {
         const std::string part = xml_document(text);
         const auto path = scratch_docx();
         if (!write_docx(path, part)) return std::string();
         docx = {part.size(), static_cast<size_t>(std::filesystem::file_size(path))};
         return nlohmann::json{{"file_path", path.string()}}.dump();
       },
       [](const std::string& body) -> std::string {
         auto r = read<api_types::ParseRequest>(body);
         if (!r || !r->file_path) return {};
         auto doc = ooxml_parser::parse_docx(*r->file_path);
         return doc ? api_types::parse_ooxml_response(*doc) : std::string();
       },
       &docx},
      {"chunk",
       [](const std::string& text) {
         return nlohmann::json{{"xml", xml_document(text)}}.dump();
       },
       [](const std::string& body) -> std::string {
         auto r = read<api_types::ChunkRequest>(body);
         if (!r) return {};
         auto found = docx_chunker::chunk_docx_xml(r->xml, r->disable_table_splitting,
                                                   r->enable_branch_splitting);
         if (!found) return {};
         std::vector<api_types::WordChunk> chunks;
         for (auto& c : *found) chunks.push_back({c.para_id, std::move(c.text)});
         return api_types::chunk_response(Status::kSuccess, chunks, std::nullopt);
       }},
      {"find-numberings",
       [](const std::string& text) {
         return nlohmann::json{{"paragraphs", {{{"id", "p1"}, {"text", text}}}}}.dump();
       },
       [](const std::string& body) -> std::string {
         auto r = read<numbering_matcher::FindNumberingsRequest>(body);
         if (!r) return {};
         return api_types::find_numberings_response(numbering_matcher::find_numberings(*r));
       }},
  };
}

bool listed(const std::string& list, std::string_view name) {
  if (list.empty()) return true;
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    if (std::string_view(list).substr(from, comma - from) == name) return true;
    from = comma + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  double mb = 8;
  uint64_t seed = 1;
  bool check = false;
  std::string only_routes, only_texts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--check") {
      check = true;
    } else if (i + 1 < argc && a == "--mb") {
      mb = std::atof(argv[++i]);
    } else if (i + 1 < argc && a == "--seed") {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && a == "--routes") {
      only_routes = argv[++i];
    } else if (i + 1 < argc && a == "--texts") {
      only_texts = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const auto contract = bench_lint::read_contract(TAVU_BENCH_CONTRACT);
  const auto state = bench_lint::lint_state();
  const auto flag = base::CancelFlag::make();
  auto dictionary = mecab_tokenizer::materialize_dictionary_cache();
  if (!dictionary) return 1;
  auto japanese = mecab_tokenizer::MecabTokenizer::from_path(dictionary->string());
  if (!japanese) return 1;
  english_tokenizer::EnglishTokenizer english(false, true);
  std::mt19937_64 rng(seed);
  int failures = 0;
  WrittenFile docx;
  for (const Route& route : routes(*state, flag, **japanese, english, docx)) {
    if (!listed(only_routes, route.name)) continue;
    // The engines a route starts lazily are built by a first small request.
    if (route.run(route.body("甲は乙に対し、本契約を締結する。")).empty()) {
      std::fprintf(stderr, "%s: the small request failed\n", route.name);
      return 1;
    }
    for (const TextKind& kind : text_kinds(contract)) {
      if (!listed(only_texts, kind.name)) continue;
      // The text's size is drawn around the one asked for.
      const size_t bytes =
          static_cast<size_t>(mb * static_cast<double>(kMB) * (0.75 + 0.5 * (rng() % 1000) / 1e3));
      std::string body = route.body(kind.make(bytes, rng));
      const size_t body_bytes = body.size(), body_block = body.capacity() + 1;
      const size_t before = bench_heap::in_use();
      bench_heap::reset_peak();
      std::string answer = route.run(body);
      std::string().swap(body);  // "= {}" would keep the block
      const bool ok = !answer.empty();
      const size_t answer_bytes = answer.size();
      std::string().swap(answer);
      const size_t peak = body_bytes + (bench_heap::peak() - before);
      const size_t after = bench_heap::in_use();
      const double left = (static_cast<double>(after) - static_cast<double>(before - body_block)) /
                          static_cast<double>(kMB);
      const size_t basis = route.file ? route.file->part_bytes : body_bytes;
      const size_t bound = 10 * basis + 32 * kMB;
      // What is left after is printed, not checked: the block and line caches keep a long text's
      // tokens (bounded at 256 MB and 64 MB).
      const bool within = peak <= bound;
      std::printf("%s %s %.1f MB peak: %.1f MB\n", route.name, kind.name,
                  static_cast<double>(body_bytes) / kMB, static_cast<double>(peak) / kMB);
      std::printf("%s %s %.1f MB peak per body byte: %.2f%s\n", route.name, kind.name,
                  static_cast<double>(body_bytes) / kMB,
                  static_cast<double>(peak) / static_cast<double>(body_bytes),
                  within || route.file ? "" : "  OVER THE BOUND");
      if (route.file) {
        std::printf("%s %s %.1f MB peak per part byte: %.2f (part %.1f MB)%s\n", route.name,
                    kind.name, static_cast<double>(body_bytes) / kMB,
                    static_cast<double>(peak) / static_cast<double>(basis),
                    static_cast<double>(basis) / kMB, within ? "" : "  OVER THE BOUND");
        std::printf("%s %s %.1f MB peak per file byte: %.2f (file %.2f MB)\n", route.name,
                    kind.name, static_cast<double>(body_bytes) / kMB,
                    static_cast<double>(peak) / static_cast<double>(route.file->file_bytes),
                    static_cast<double>(route.file->file_bytes) / kMB);
      }
      std::printf("%s %s %.1f MB left after: %.1f MB (answer %.1f MB)%s\n", route.name, kind.name,
                  static_cast<double>(body_bytes) / kMB, left,
                  static_cast<double>(answer_bytes) / kMB, ok ? "" : "  (failed)");
      std::fflush(stdout);
      if (!within) ++failures;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(scratch_docx(), ignored);
  return check && failures > 0 ? 1 : 0;
}
