/*
 * Compares the built-in term lists with their expected contents, then runs the reader over small
 * texts that are malformed or oddly spaced.
 */
#include "legal/numbering_matcher/dictionary.hpp"

#include <gtest/gtest.h>

namespace numbering_matcher::dictionary {
namespace {

using Terms = std::vector<std::string_view>;

TEST(DictionaryTest, BuiltInLists) {
  // Sizes count bytes, including the CRLF line ends and each UTF-8 byte of the Japanese terms, so
  // an edit to a list must update them.
  EXPECT_EQ(kJaTerms.size(), 242u);
  EXPECT_EQ(kEnTerms.size(), 183u);
  EXPECT_EQ(JA_SELF_REFERENCE_TERMS(), (Terms{"本契約", "本書", "本規約", "本規程", "本合意書",
                                              "本覚書", "この法律", "本法"}));
  EXPECT_EQ(JA_EXTERNAL_DOCUMENT_TERMS(),
            (Terms{"覚書", "合意書", "ガイドライン", "方針", "ポリシー"}));
  EXPECT_EQ(load_terms(kEnTerms, "en.external_document", "terms"),
            (Terms{"Agreement", "Policy", "Bylaws", "Certificate", "Instrument"}));
  EXPECT_EQ(load_terms(kEnTerms, "en.self_reference", "terms"),
            (Terms{"of this Agreement", "hereof", "herein", "hereunder"}));
  // A missing table and a missing key both give an empty list, which callers cannot tell apart.
  EXPECT_TRUE(load_terms(kJaTerms, "ja.missing", "terms").empty());
  EXPECT_TRUE(load_terms(kJaTerms, "ja.self_reference", "words").empty());
}

TEST(DictionaryTest, ReaderEdgeCases) {
  // Each text is read for table "t" and key "terms". The second one also has no final newline, so
  // its last line runs to the end of the text.
  const std::pair<std::string_view, Terms> cases[] = {
      {"[ t ]\nterms = [\"a\"]\n", {}},                               // blanks inside the brackets
      {"  [t]  \n  terms = [\"a\", \"b\"]  ", {"a", "b"}},            // surrounding blanks trimmed
      {"[t]\nterms= [\"a\"]\n", {}},                                  // no blank before "="
      {"[t]\nterms = \"a\"]\nterms = [\"b\"]\n", {}},                 // first key line is malformed
      {"[t]\nterms = [\"a\"]\nterms = [\"b\"]\n", {"a"}},             // second key line never read
      {"[t]\nterms = [\"a\", \"b]\n", {"a"}},                         // unclosed last term dropped
      {"terms = [\"a\"]\n[t]\nx = 1\r\n[u]\nterms = [\"b\"]\n", {}},  // key outside the table
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(load_terms(text, "t", "terms"), want) << text;
}

}  // namespace
}  // namespace numbering_matcher::dictionary
