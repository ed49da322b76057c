#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string_view>

#include "base/siphash.hpp"
#include "lint/analyser/binary_format.hpp"
#include "lint/analyser/lattice.hpp"
#include "lint/mecab_tokenizer/dict_cache.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "platform/platform.hpp"

namespace mecab_tokenizer {
namespace {

namespace fs = std::filesystem;

// The figures the dictionary built from IPADIC 2.7.0 must reproduce.
TEST(ShippedDictionary, ReproducesTheIpadicFigures) {
  auto mapped = platform::MappedFile::open(testing::shipped_dictionary());
  ASSERT_TRUE(mapped);
  const std::string_view image = mapped->bytes();
  EXPECT_EQ(image.size(), 89352677u);
  EXPECT_EQ(image.substr(0, 8), "SVTDIC02");
  auto d = analyser::decode_binary_dictionary(image, false);
  ASSERT_TRUE(d) << analyser::error_name(d.error());
  EXPECT_EQ(d->entry_count(), 392127u);
  EXPECT_EQ(d->unknown_entries.size(), 40u);
  EXPECT_EQ(d->char_definition.ranges.size(), 85u);
  EXPECT_EQ(d->matrix.left_count, 1316u);
  EXPECT_EQ(d->matrix.right_count, 1316u);
  EXPECT_EQ(d->trie.nodes.size(), 1029423u);
  EXPECT_EQ(d->trie.edges.size(), 1029422u);
  EXPECT_EQ(d->trie.candidates.size(), 392127u);
  EXPECT_EQ(d->trie.pruned.size(), 378916u);
  EXPECT_EQ(d->pair_table.size(), 65536u);
  EXPECT_EQ(d->code_point_table.size(), 65536u);
  EXPECT_EQ(d->triple_table.size(), 0u);
  EXPECT_EQ(d->double_array.base.size(), 1029423u);
  EXPECT_EQ(d->double_array.check.size(), 524288u);
  EXPECT_EQ(d->double_array.next.size(), 524288u);

  struct Category {
    const char* name;
    bool invoke, group;
    uint64_t length;
  };
  const Category want[] = {{"DEFAULT", 0, 1, 0},  {"SPACE", 0, 1, 0},    {"KANJI", 0, 0, 2},
                           {"SYMBOL", 1, 1, 0},   {"NUMERIC", 1, 1, 0},  {"ALPHA", 1, 1, 0},
                           {"HIRAGANA", 0, 1, 2}, {"KATAKANA", 1, 1, 2}, {"KANJINUMERIC", 1, 1, 0},
                           {"GREEK", 1, 1, 0},    {"CYRILLIC", 1, 1, 0}};
  const auto& cats = d->char_definition.categories;
  ASSERT_EQ(cats.size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(cats[i].name, want[i].name);
    EXPECT_EQ(cats[i].invoke, want[i].invoke) << want[i].name;
    EXPECT_EQ(cats[i].group, want[i].group) << want[i].name;
    EXPECT_EQ(cats[i].length, want[i].length) << want[i].name;
  }
  // U+4E00 is KANJINUMERIC by the later one-character range, which also decides invoke.
  const auto& u4e00 = d->char_definition.ranges[d->char_definition.range_table[0x4E00]];
  EXPECT_EQ(cats[u4e00.categories[0]].name, "KANJINUMERIC");
  EXPECT_EQ(d->char_definition.invoke_table[0x4E00], 1);
  EXPECT_EQ(d->entry_text.data(), image.data());
}

TEST(ShippedDictionary, Segments) {
  auto mapped = platform::MappedFile::open(testing::shipped_dictionary());
  ASSERT_TRUE(mapped);
  auto d = analyser::decode_binary_dictionary(mapped->bytes(), false);
  ASSERT_TRUE(d);
  analyser::Lattice lattice(*d, {});
  const std::string text = "すもももももももものうち";
  ASSERT_TRUE(lattice.analyse(text));
  std::vector<std::string> surfaces;
  for (const auto& t : lattice.tokens())
    surfaces.emplace_back(text.substr(t.start, t.end - t.start));
  EXPECT_EQ(surfaces,
            (std::vector<std::string>{"すもも", "も", "もも", "も", "もも", "の", "うち"}));
  EXPECT_EQ(d->feature_of(lattice.tokens()[0].id), "名詞,一般,*,*,*,*,すもも,スモモ,スモモ");
  EXPECT_EQ(*lattice.count(text), 7u);
}

// Tokens with their ids and path costs.
std::vector<analyser::TokenRecord> analysed(const analyser::Dictionary& d, const std::string& text,
                                            analyser::Window window) {
  analyser::Lattice lattice(d, {}, window);
  if (!lattice.analyse(text)) return {};
  return lattice.tokens();
}

bool same(const std::vector<analyser::TokenRecord>& a,
          const std::vector<analyser::TokenRecord>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
           return x.start == y.start && x.end == y.end && x.id == y.id && x.cost == y.cost;
         });
}

TEST(ShippedDictionary, LongTextsAnalyseAsInOneLattice) {
  // Long lines of ordinary text, of runs of punctuation and of kanji numerals: the lattice the
  // analysis holds by default, compacted over and over, gives what one that is never compacted
  // gives. (Only text whose paths disagree for very long, one kana repeated, is cut.)
  auto mapped = platform::MappedFile::open(testing::shipped_dictionary());
  ASSERT_TRUE(mapped);
  auto d = analyser::decode_binary_dictionary(mapped->bytes(), false);
  ASSERT_TRUE(d);
  const analyser::Window whole{1u << 22, size_t{1} << 40, size_t{1} << 40};
  const std::string sentence =
      "第十二条（契約の解除）甲又は乙は、相手方が本契約に違反し、相当の期間を定めて催告した"
      "にもかかわらず是正されないときは、書面により通知して本契約を解除することができる。"
      "前項の規定は、損害賠償の請求を妨げない。Section 3.1 applies; 「別紙一」参照、";
#if defined(__SANITIZE_ADDRESS__)
  // A quarter of each text under the sanitizers: the default lattice still compacts on each.
  constexpr size_t kShare = 4;
#else
  constexpr size_t kShare = 1;
#endif
  std::string ordinary, punctuation, numerals;
  while (ordinary.size() < (size_t{3} << 20) / kShare) ordinary += sentence;
  for (int i = 0; punctuation.size() < (size_t{1} << 20) / kShare; ++i) {
    punctuation += i % 5 ? "。、「（" : "あ。";
  }
  for (int i = 0; numerals.size() < (size_t{1} << 20) / kShare; ++i) {
    numerals += "一二三四五六七八九十百千万億〇"[(i * 7 % 15) * 3];
    numerals += "一二三四五六七八九十百千万億〇"[(i * 7 % 15) * 3 + 1];
    numerals += "一二三四五六七八九十百千万億〇"[(i * 7 % 15) * 3 + 2];
  }
  for (const std::string* text : {&ordinary, &punctuation, &numerals}) {
    const auto expected = analysed(*d, *text, whole);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(same(analysed(*d, *text, {64, 1000, size_t{1} << 40}), expected))
        << text->substr(0, 30);
    if (text != &numerals) {
      EXPECT_TRUE(same(analysed(*d, *text, {}), expected));
    }
  }
  // A megabyte of kanji numerals is one grouped unknown word's run: its path from the start
  // stays open to the end, so the default lattice cuts it. The tokens still cover the text.
  const auto cut = analysed(*d, numerals, {});
  ASSERT_FALSE(cut.empty());
  uint32_t at = 0;
  for (const auto& t : cut) {
    ASSERT_EQ(t.start, at);
    ASSERT_GT(t.end, t.start);
    at = t.end;
  }
  EXPECT_EQ(at, numerals.size());
}

TEST(ShippedDictionary, GoldenLinesAnalyseAlikeOnBothRoads) {
  // Every line of the golden text on the flat road, which short lines take by default, on the
  // compacting road from its start with a ring of a few bytes and a compaction every few nodes,
  // and switching from one to the other after a hundred nodes: the same tokens and costs.
  auto mapped = platform::MappedFile::open(testing::shipped_dictionary());
  ASSERT_TRUE(mapped);
  auto d = analyser::decode_binary_dictionary(mapped->bytes(), false);
  ASSERT_TRUE(d);
  constexpr size_t kAll = size_t{1} << 40;
  const analyser::Window flat{1u << 12, kAll, kAll, kAll, kAll};
  std::ifstream in(testing::analyser_testdata("golden_text.txt"), std::ios::binary);
  ASSERT_TRUE(in);
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    const auto expected = analysed(*d, line, flat);
    ASSERT_EQ(expected.empty(), line.empty()) << line;
    for (const analyser::Window& w : {analyser::Window{}, analyser::Window{64, 16, kAll, 0, 0},
                                      analyser::Window{1u << 12, 64, kAll, kAll, 100}}) {
      ASSERT_TRUE(same(analysed(*d, line, w), expected))
          << line << "\nflat " << w.flat_nodes << " compact " << w.compact_nodes;
    }
  }
  EXPECT_GT(lines, 1000u);
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run the same tests at the same time.
    root = fs::temp_directory_path() /
           ("tavu_dict_cache_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(CacheTest, FirstStartWritesThenReuses) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(base::siphash13(embedded_dictionary())));
  auto p = materialize_dictionary_cache();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, root / "Tavu" / "dict-cache" / (std::string("ipadic-") + hex + ".dic"));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(p->parent_path())) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  // The file and its digest, no temporary file.
  EXPECT_EQ(files,
            (std::vector<std::string>{p->filename().string(), p->filename().string() + ".xxh3"}));
  const auto written = fs::last_write_time(*p);
  auto again = materialize_dictionary_cache();
  ASSERT_TRUE(again);
  EXPECT_EQ(fs::last_write_time(*again), written);
}

TEST_F(CacheTest, DamagedFileIsWrittenAgain) {
  auto p = materialize_dictionary_cache();
  ASSERT_TRUE(p);
  const auto size = fs::file_size(*p);
  fs::resize_file(*p, 1000);
  auto again = materialize_dictionary_cache();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fs::file_size(*p), size);
  {
    std::FILE* f = std::fopen(p->c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("SVTDIC99", f);
    std::fclose(f);
  }
  auto third = materialize_dictionary_cache();
  ASSERT_TRUE(third) << third.error();
  auto mapped = platform::MappedFile::open(*p);
  EXPECT_EQ(mapped->bytes().substr(0, 8), "SVTDIC02");
}

// The standard library's hash: compiled once, optimised and outside the sanitizers, where a
// pass of the tree's own over the 89 MB file costs seconds.
std::string digest_of(const fs::path& p) {
  auto mapped = platform::MappedFile::open(p);
  return mapped ? std::to_string(std::hash<std::string_view>{}(mapped->bytes())) : mapped.error();
}

// Damage anywhere in the file, or in the digest beside it, is found at start and the file
// written again before anyone maps it.
TEST_F(CacheTest, DamageDeepInsideIsFoundAndWrittenAgain) {
  auto p = materialize_dictionary_cache();
  ASSERT_TRUE(p) << p.error();
  const fs::path digest_file = p->string() + ".xxh3";
  const std::string good = digest_of(*p), good_digest = digest_of(digest_file);
  const size_t size = fs::file_size(*p);
  struct Damage {
    size_t offset, length;
    bool digest_file;
  };
  const Damage cases[] = {{40u << 20, 256u << 10, false},
                          {80u << 20, 256u << 10, false},
                          {size - 1, 1, false},
                          {0, 1, true}};
  for (const Damage& d : cases) {
    const fs::path target = d.digest_file ? digest_file : *p;
    {
      std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
      ASSERT_TRUE(f);
      f.seekp(static_cast<std::streamoff>(d.offset));
      f << std::string(d.length, 'z');
    }
    ASSERT_NE(digest_of(target), d.digest_file ? good_digest : good);
    auto again = materialize_dictionary_cache();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *p);
    EXPECT_EQ(digest_of(*p), good) << "damage at " << d.offset;
    EXPECT_EQ(digest_of(digest_file), good_digest) << "damage at " << d.offset;
  }
}

TEST_F(CacheTest, StaleTemporaryFilesAreRemoved) {
  const fs::path folder = root / "Tavu" / "dict-cache";
  fs::create_directories(folder);
  const fs::path stale = folder / (dictionary_cache_file_name() + ".0123456789abcdef.tmp");
  const fs::path live = folder / (dictionary_cache_file_name() + ".fedcba9876543210.tmp");
  const fs::path other = folder / "notes.txt";
  for (const fs::path& f : {stale, live, other}) std::ofstream(f) << "partial";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(materialize_dictionary_cache());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));  // a writer may still be busy with it
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(CacheTest, FolderInTheWayIsAnError) {
  fs::create_directories(root / "Tavu" / "dict-cache" / dictionary_cache_file_name() / "x");
  EXPECT_FALSE(materialize_dictionary_cache());
}

}  // namespace
}  // namespace mecab_tokenizer
