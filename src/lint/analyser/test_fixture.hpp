// A small MeCab-format dictionary for the analyser's tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "lint/analyser/compiler.hpp"

namespace analyser::testing {

inline constexpr std::string_view kCharDef =
    "# categories\n"
    "DEFAULT 0 1 0\n"
    "SPACE 0 1 0\n"
    "KANJI 0 0 2\n"
    "KATAKANA 1 1 2\n"
    "HIRAGANA 0 1 2\n"
    "0x0020 SPACE\n"
    "0x3041..0x309F HIRAGANA\n"
    "0x30A1..0x30FF KATAKANA\n"
    "0x4E00..0x9FFF KANJI\n"
    "0x20000..0x2FFFF KANJI\n";

inline constexpr std::string_view kUnkDef =
    "DEFAULT,0,0,1000,記号,一般,*,*,*,*,*\n"
    "SPACE,0,0,1000,記号,空白,*,*,*,*,*\n"
    "KANJI,1,1,800,名詞,一般,*,*,*,*,*\n"
    "KATAKANA,1,1,700,名詞,固有名詞,*,*,*,*,*\n"
    "HIRAGANA,2,2,900,名詞,一般,*,*,*,*,*\n";

// Six ids, as the appended horizontal bar (ids 5) needs; only 0 to 2 are used.
inline constexpr std::string_view kMatrix =
    "6 6\n"
    "0 0 0\n0 1 0\n0 2 0\n"
    "1 0 0\n1 1 10\n1 2 5\n"
    "2 0 0\n2 1 5\n2 2 100\n";

inline constexpr std::string_view kLexicon =
    "東京,1,1,100,名詞,固有名詞,地域,一般,*,*,東京,トウキョウ,トーキョー\n"
    "東,1,1,300,名詞,一般,*,*,*,*,東,ヒガシ,ヒガシ\n"
    "京都,1,1,400,名詞,固有名詞,地域,一般,*,*,京都,キョウト,キョート\n"
    "京,1,1,400,名詞,一般,*,*,*,*,京,キョウ,キョー\n"
    "都,1,1,500,名詞,一般,*,*,*,*,都,ト,ト\n"
    "すもも,2,2,100,名詞,一般,*,*,*,*,すもも,スモモ,スモモ\n"
    "もも,2,2,100,名詞,一般,*,*,*,*,もも,モモ,モモ\n"
    "も,1,1,80,助詞,係助詞,*,*,*,*,も,モ,モ\n"
    "の,1,1,30,助詞,連体化,*,*,*,*,の,ノ,ノ\n"
    "うち,2,2,100,名詞,非自立,副詞可能,*,*,*,うち,ウチ,ウチ\n";

// Pads the lexicon past the bucket limit so the trie tables are used.
inline std::string large_lexicon() {
  std::string s(kLexicon);
  for (int i = 0; i < 30; ++i) s += "x" + std::to_string(i) + ",0,0,100,名詞,数,*,*,*,*,*,*,*\n";
  return s;
}

inline Dictionary compile_fixture(std::string_view lexicon = kLexicon) {
  auto d = compile_raw_dictionary(lexicon, kMatrix, kCharDef, kUnkDef);
  if (!d) throw std::runtime_error(error_name(d.error()));
  return std::move(*d);
}

}  // namespace analyser::testing
