// The segmentation over a varied text (testdata/analyser/golden_text.txt, made by
// bench/analyser/japanese_text.py) must stay what golden_tokens.txt records: for every line a
// digest of the tokenizer's tokens with their features, of the analyser's own tokens and of the
// count-only analysis. TAVU_WRITE_GOLDEN=1 writes the record instead of comparing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/siphash.hpp"
#include "base/utf.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"

namespace mecab_tokenizer {
namespace {

using testing::analyser_testdata;

// The 0x1F after each field keeps neighbours apart in the digest: without it, fields "1" and "23"
// would give the same bytes as "12" and "3".
void put(std::string& out, std::string_view field) {
  out += field;
  out += '\x1f';
}

void put(std::string& out, uint64_t n) { put(out, std::to_string(n)); }

// Everything a caller can read of one line's analysis, one field after another.
std::string describe(MecabTokenizer& tok, analyser::Worker* worker, std::string_view line) {
  std::string out;
  // A failure here or in the worker comes back as text, so it changes the line's digest and shows
  // up as a mismatch instead of ending the run.
  auto tokens = tok.tokenize(line);
  if (!tokens) return "tokenize failed: " + tokens.error().message();
  for (size_t i = 0; i < tokens->size(); ++i) {
    const tokenizer::Token& t = (*tokens)[i];
    put(out, t.surface_text());
    for (const std::string& f : *t.features) put(out, f);
    put(out, t.word_id());
    put(out, t.unknown());
    put(out, i);
    // Derived from the byte offset: a token that starts at byte 6, after two three-byte kana, gets
    // 2.
    put(out, base::utf::count_code_points(line.substr(0, t.byte_start)));
    put(out, t.byte_start);
    put(out, t.byte_end);
    out += '\n';
  }
  out += "--\n";
  // The worker is given the line as it stands, whereas the tokenizer takes ASCII whitespace out
  // first, so the two sections can differ in offsets and tokens.
  if (analyser::worker_tokenize(worker, line.data(), line.size()) != 0) {
    return out + analyser::analyser_last_error();
  }
  for (uint64_t i = 0; i < analyser::worker_token_count(worker); ++i) {
    put(out, analyser::worker_token_start(worker, i));
    put(out, analyser::worker_token_end(worker, i));
    put(out, analyser::worker_token_id(worker, i));
    put(out,
        {analyser::worker_token_feature(worker, i), analyser::worker_token_feature_len(worker, i)});
    out += '\n';
  }
  out += "--\n" + std::to_string(analyser::worker_count_tokens(worker, line.data(), line.size()));
  return out;
}

TEST(GoldenSegmentation, EveryLineAsRecorded) {
  std::ifstream in(analyser_testdata("golden_text.txt"), std::ios::binary);
  ASSERT_TRUE(in) << analyser_testdata("golden_text.txt");
  std::vector<std::string> lines;
  // Binary mode leaves a CR before the LF in the line, so the same bytes are analysed on every
  // platform.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GT(lines.size(), 2000u);

  auto dict = NativeDictionary::load_file(testing::shipped_dictionary());
  ASSERT_TRUE(dict) << dict.error().message();
  analyser::Worker* worker = analyser::worker_new(dict->handle());
  auto tok = MecabTokenizer::from_path(testing::shipped_dictionary().string());
  ASSERT_TRUE(tok) << tok.error().message();

  std::vector<std::string> digests;
  // One tokenizer and one worker serve all lines in turn, so the tokenizer's word caches fill up
  // as it goes; a digest that depended on earlier lines would be caught here too.
  for (const std::string& l : lines) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(base::siphash13(describe(**tok, worker, l))));
    digests.emplace_back(hex);
  }

  const std::string record = analyser_testdata("golden_tokens.txt");
  // Only the variable's presence counts: a value of 0 also overwrites the record.
  if (std::getenv("TAVU_WRITE_GOLDEN") != nullptr) {
    std::ofstream out(record, std::ios::binary);
    for (const std::string& d : digests) out << d << '\n';
    ASSERT_TRUE(out.good());
  } else {
    std::ifstream want_in(record, std::ios::binary);
    ASSERT_TRUE(want_in) << record;
    std::vector<std::string> want;
    for (std::string d; std::getline(want_in, d);) want.push_back(d);
    // Stops the test on a different line count, since the loop below indexes both lists by the
    // same i.
    ASSERT_EQ(want.size(), digests.size());
    int shown = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (want[i] == digests[i]) continue;
      // The record holds digests only, so the message can show the present analysis, made afresh,
      // but not the recorded one.
      ADD_FAILURE() << "line " << i + 1 << ": " << lines[i] << "\n"
                    << describe(**tok, worker, lines[i]);
      if (++shown == 5) break;
    }
  }
  analyser::worker_free(worker);
}

}  // namespace
}  // namespace mecab_tokenizer
